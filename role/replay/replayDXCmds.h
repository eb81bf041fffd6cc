/*
 * The DX commands of the replay: DX contexts and shaders. Payloads are the
 * commands' own records; every handler checks its size, and every id, type
 * and length from the guest before anything is inserted or read. The
 * handler contract is that of replayFifo.h.
 */
#pragma once

#include "base/vm_basic_types.h"

struct QSVGADXContext;
struct QSVGADXShader;

/* DefineDXShader (control 13): its 14-byte packed payload; the bytecode follows. */
typedef struct __attribute__((packed)) QELReplayDefineDXShaderCmd {
   uint32 shid;
   uint32 type;
   uint16 reserved;
   uint32 byteLength;
} QELReplayDefineDXShaderCmd;
static_assert(sizeof(QELReplayDefineDXShaderCmd) == 14);

/* ---- Handlers ------------------------------------------------------------ */

uint32 ReplayFifo_CmdDefineDXShader(const void *payload, uint32 bytes);      /* control 13 */
uint32 ReplayFifo_CmdDestroyDXShader(const void *payload, uint32 bytes);     /* control 14 */
uint32 ReplayFifo_CmdSetGlobalDXContext(const void *payload, uint32 bytes);  /* control 15 */
uint32 ReplayFifo_CmdDXDefineContext(const void *payload, uint32 bytes);     /* 1143 */
uint32 ReplayFifo_CmdDXDestroyContext(const void *payload, uint32 bytes);    /* 1144 */
uint32 ReplayFifo_CmdDXSetShader(const void *payload, uint32 bytes);         /* 1150 */
uint32 ReplayFifo_CmdDXSetShaderIface(const void *payload, uint32 bytes);    /* 1274 */

/* The DX context of cid, or NULL; a context found is loaded. */
QSVGADXContext *ReplayFifo_FindDXContext(uint32 cid);
/* The DX shader of shid, or NULL; a shader found is loaded. */
QSVGADXShader *ReplayFifo_FindDXShader(uint32 shid);

/* The replay's teardown of every DX object. */
void ReplayFifo_DestroyDXObjects(void);
/* The reload of every DX object and the rebinding of every DX context. */
void ReplayFifo_ReloadDXObjects(void);
