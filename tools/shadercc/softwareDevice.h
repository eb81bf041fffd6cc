/*
 * The translator's device features for the software Vulkan device of this
 * machine: its limits, with every feature it has natively.
 */
#pragma once

#include "hostops/shim/zngi2spirv.h"

#include <cstring>

/* Builds the fixed set of features and limits that the SPIR-V translator is given, filled from
   constants without querying a device. */
inline ZNGI2SpirvDeviceFeatures
ShaderCC_SoftwareDeviceFeatures()
{
   ZNGI2SpirvDeviceFeatures f;
   /* Fields not assigned below stay zero. */
   memset(&f, 0, sizeof f);
   f.float64 = 1;
   f.int64 = 1;
   f.drawParameters = 1;
   f.shaderOutputLayer = 1;
   f.shaderOutputViewportIndex = 1;
   f.vertexInputAttributes = 32;
   f.largestAttributeOffset = 2047;
   f.vertexOutputComponents = 128;
   f.fragmentOutputAttachments = 8;
   f.fragmentInputComponents = 128;
   f.geometryInputComponents = 64;
   /* At the full 128 components per vertex this total is used up after 8 vertices, long before the
      vertex limit. */
   f.geometryTotalOutputComponents = 1024;
   f.geometryOutputVertices = 1024;
   f.geometryOutputComponents = 128;
   f.geometryInstances = 32;
   f.tessellationFactor = 64;
   f.patchSize = 32;
   f.hullInputComponents = 128;
   f.hullOutputComponents = 128;
   f.hullPatchOutputComponents = 120;
   /* Equals 32 patch vertices times 128 components each. */
   f.hullTotalOutputComponents = 4096;
   f.domainInputComponents = 128;
   f.domainOutputComponents = 128;
   f.soStride = 2048;
   f.soBuffers = 4;
   f.soStreamDataSize = 512;
   f.soBufferDataSize = 512;
   f.boundsCheckConstantBuffers = 1;
   return f;
}
