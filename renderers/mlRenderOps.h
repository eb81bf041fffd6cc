/*
 * The machine-learning slots of the Vulkan renderer's table. No caller in
 * this system reaches them; each stops the process at its own position.
 */
#pragma once

#include "base/vm_basic_types.h"

void MLRenderOps_DefineTensorView(const void *cmd, uint32 bytes);
void MLRenderOps_DestroyTensorView(const void *cmd, uint32 bytes);
void MLRenderOps_DefineGraph(const void *cmd, uint32 bytes);
void MLRenderOps_DestroyGraph(const void *cmd, uint32 bytes);
void MLRenderOps_RunGraph(const void *cmd, uint32 bytes);
