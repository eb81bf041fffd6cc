/*
 * spirvDebug.h --
 *
 *    Validation of generated SPIR-V through the SPIRV-Tools validator, and
 *    dumps of modules into files of the working directory.
 *
 *    The validator library is not linked: it is opened the first time a
 *    validation is requested, from the path in "qel.spirv.libSPIRVTools"
 *    (callers validate only when the path is set). A library that cannot be
 *    opened or lacks one of its entry points ends the process. The binding
 *    and its validator context stay for the life of the process; the first
 *    requested SPIR-V version fixes the context's target environment.
 *
 *    Runs on the render thread.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "hostops/shim/spirvEmit.h"

/* Opens the library and creates the validator context, once. */
void SpirvDebug_LoadTools(uint32 spirvVersion);

/*
 * Validates a module. TRUE when it is valid, or when the validator reports
 * only a warning or a data-rule failure (both logged); FALSE otherwise.
 */
Bool SpirvDebug_Validate(const SpirvWords *module, uint32 spirvVersion);

/* Stage suffixes of dump files, for stages 0 (vertex) to 5 (compute). */
#define SPIRV_DEBUG_NUM_STAGES 6u

/*
 * Writes the module's words (host byte order) to
 * "<hash0>_<hash1>_ID_<id>.<stage>.spv" in the working directory, unless a
 * file of that name exists.
 */
void SpirvDebug_DumpShader(const SpirvWords *module, uint64 hash0, uint64 hash1,
                           uint32 shaderId, uint32 stage);
