/*
 * qsvgaDXCmd.h --
 *
 *    The DX commands that bind pipeline state on the current DX context.
 *    Each body takes the command's payload (whose size the replay handler
 *    checked) and returns 256 (done) or 257 (failed). Every failed check
 *    is a sandbox error, which ends the process after the command; changes
 *    made before the failing check stay.
 *
 *    Runs on the svga thread holding glLock.
 */
#pragma once

#include "base/vm_basic_types.h"

/* DX_SET_SHADER: 0 u32 shaderId, 4 u32 type. */
typedef struct QSVGADXSetShaderCmd {
   uint32 shaderId;
   uint32 type;
} QSVGADXSetShaderCmd;
static_assert(sizeof(QSVGADXSetShaderCmd) == 8);

/* DX_SET_SHADER_IFACE: its fixed part; the instance data follows. */
typedef struct QSVGADXSetShaderIfaceCmd {
   uint32 type;
   uint32 numClassInstances;
   uint32 index;
   uint32 iface;
   uint32 instanceData;   /* the first word of the instance data */
} QSVGADXSetShaderIfaceCmd;
static_assert(sizeof(QSVGADXSetShaderIfaceCmd) == 20);

uint32 QSVGADXCmd_SetShader(const void *payload);
uint32 QSVGADXCmd_SetShaderIface(const void *payload);
