/*
 * The DX commands of the replay: DX contexts, shaders and state objects. Payloads are the
 * commands' own records; every handler checks its size, and every id, type
 * and length from the guest before anything is inserted or read. The
 * handler contract is that of replayFifo.h.
 */
#pragma once

#include "base/log.h"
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

uint32 ReplayFifo_CmdDXDefineElementLayout(const void *payload, uint32 bytes);       /* 1191 */
uint32 ReplayFifo_CmdDXDestroyElementLayout(const void *payload, uint32 bytes);      /* 1192 */
uint32 ReplayFifo_CmdDXDefineBlendState(const void *payload, uint32 bytes);          /* 1193 */
uint32 ReplayFifo_CmdDXDestroyBlendState(const void *payload, uint32 bytes);         /* 1194 */
uint32 ReplayFifo_CmdDXDefineDepthStencilState(const void *payload, uint32 bytes);   /* 1195 */
uint32 ReplayFifo_CmdDXDestroyDepthStencilState(const void *payload, uint32 bytes);  /* 1196 */
uint32 ReplayFifo_CmdDXDefineRasterizerState(const void *payload, uint32 bytes);     /* 1197 */
uint32 ReplayFifo_CmdDXDestroyRasterizerState(const void *payload, uint32 bytes);    /* 1198 */
uint32 ReplayFifo_CmdDXDefineSamplerState(const void *payload, uint32 bytes);        /* 1199 */
uint32 ReplayFifo_CmdDXDestroySamplerState(const void *payload, uint32 bytes);       /* 1200 */
uint32 ReplayFifo_CmdDXDefineRasterizerState_v2(const void *payload, uint32 bytes);  /* 1288 */
uint32 ReplayFifo_CmdDXSetSamplers(const void *payload, uint32 bytes);               /* 1151 */
uint32 ReplayFifo_CmdDXSetInputLayout(const void *payload, uint32 bytes);            /* 1157 */
uint32 ReplayFifo_CmdDXSetBlendState(const void *payload, uint32 bytes);             /* 1162 */
uint32 ReplayFifo_CmdDXSetDepthStencilState(const void *payload, uint32 bytes);      /* 1163 */
uint32 ReplayFifo_CmdDXSetRasterizerState(const void *payload, uint32 bytes);        /* 1164 */

uint32 ReplayFifo_CmdDXSetSingleConstantBuffer(const void *payload, uint32 bytes);     /* 1148 */
uint32 ReplayFifo_CmdDXDraw(const void *payload, uint32 bytes);                        /* 1152 */
uint32 ReplayFifo_CmdDXDrawIndexed(const void *payload, uint32 bytes);                 /* 1153 */
uint32 ReplayFifo_CmdDXDrawInstanced(const void *payload, uint32 bytes);               /* 1154 */
uint32 ReplayFifo_CmdDXDrawIndexedInstanced(const void *payload, uint32 bytes);        /* 1155 */
uint32 ReplayFifo_CmdDXDrawAuto(const void *payload, uint32 bytes);                    /* 1156 */
uint32 ReplayFifo_CmdDXSetVertexBuffers(const void *payload, uint32 bytes);            /* 1158 */
uint32 ReplayFifo_CmdDXSetIndexBuffer(const void *payload, uint32 bytes);              /* 1159 */
uint32 ReplayFifo_CmdDXSetTopology(const void *payload, uint32 bytes);                 /* 1160 */
uint32 ReplayFifo_CmdDXSetViewports(const void *payload, uint32 bytes);                /* 1174 */
uint32 ReplayFifo_CmdDXSetScissorRects(const void *payload, uint32 bytes);             /* 1175 */
uint32 ReplayFifo_CmdDXSetVSConstantBufferOffset(const void *payload, uint32 bytes);   /* 1220 */
uint32 ReplayFifo_CmdDXSetPSConstantBufferOffset(const void *payload, uint32 bytes);   /* 1221 */
uint32 ReplayFifo_CmdDXSetGSConstantBufferOffset(const void *payload, uint32 bytes);   /* 1222 */
uint32 ReplayFifo_CmdDXSetHSConstantBufferOffset(const void *payload, uint32 bytes);   /* 1223 */
uint32 ReplayFifo_CmdDXSetDSConstantBufferOffset(const void *payload, uint32 bytes);   /* 1224 */
uint32 ReplayFifo_CmdDXSetCSConstantBufferOffset(const void *payload, uint32 bytes);   /* 1225 */
uint32 ReplayFifo_CmdDXDrawIndexedInstancedIndirect(const void *payload, uint32 bytes); /* 1251 */
uint32 ReplayFifo_CmdDXDrawInstancedIndirect(const void *payload, uint32 bytes);       /* 1252 */
uint32 ReplayFifo_CmdDXDispatch(const void *payload, uint32 bytes);                    /* 1253 */
uint32 ReplayFifo_CmdDXDispatchIndirect(const void *payload, uint32 bytes);            /* 1254 */
uint32 ReplayFifo_CmdDXSetMinLOD(const void *payload, uint32 bytes);                   /* 1269 */
uint32 ReplayFifo_CmdDXSetShaderResources(const void *payload, uint32 bytes);          /* 1149 */
uint32 ReplayFifo_CmdDXSetRenderTargets(const void *payload, uint32 bytes);            /* 1161 */
uint32 ReplayFifo_CmdDXSetUAViews(const void *payload, uint32 bytes);                  /* 1250 */
uint32 ReplayFifo_CmdDXSetCSUAViews(const void *payload, uint32 bytes);                /* 1268 */

uint32 ReplayFifo_CmdDXClearRenderTargetView(const void *payload, uint32 bytes);       /* 1176 */
uint32 ReplayFifo_CmdDXClearDepthStencilView(const void *payload, uint32 bytes);       /* 1177 */
uint32 ReplayFifo_CmdDXGenMips(const void *payload, uint32 bytes);                     /* 1181 */
uint32 ReplayFifo_CmdDXClearUAViewUint(const void *payload, uint32 bytes);             /* 1247 */
uint32 ReplayFifo_CmdDXClearUAViewFloat(const void *payload, uint32 bytes);            /* 1248 */
uint32 ReplayFifo_CmdDXClearRenderTargetViewBox(const void *payload, uint32 bytes);    /* 1270 */
uint32 ReplayFifo_CmdDXClearUAViewBox(const void *payload, uint32 bytes);              /* 1271 */
uint32 ReplayFifo_CmdDXPredCopyRegion(const void *payload, uint32 bytes);              /* 1178 */
uint32 ReplayFifo_CmdDXPredCopy(const void *payload, uint32 bytes);                    /* 1179 */
uint32 ReplayFifo_CmdDXTransferFromBuffer(const void *payload, uint32 bytes);          /* 1210 */
uint32 ReplayFifo_CmdDXPredTransferFromBuffer(const void *payload, uint32 bytes);      /* 1215 */
uint32 ReplayFifo_CmdDXResolveCopy(const void *payload, uint32 bytes);                 /* 1240 */
uint32 ReplayFifo_CmdDXPredResolveCopy(const void *payload, uint32 bytes);             /* 1241 */
uint32 ReplayFifo_CmdDXPredConvertRegion(const void *payload, uint32 bytes);           /* 1242 */
uint32 ReplayFifo_CmdDXPredConvert(const void *payload, uint32 bytes);                 /* 1243 */

/* The DX context of cid, or NULL; a context found is loaded. */
QSVGADXContext *ReplayFifo_FindDXContext(uint32 cid);
/* The DX shader of shid, or NULL; a shader found is loaded. */
QSVGADXShader *ReplayFifo_FindDXShader(uint32 shid);

/* The replay's teardown of every DX object. */
void ReplayFifo_DestroyDXObjects(void);
/* The reload of every DX object and the rebinding of every DX context. */
void ReplayFifo_ReloadDXObjects(void);

/*
 * The object a context binds by a guest id, during the reload: found, or
 * NULL for none. A bound id whose object is gone binds nothing, with a
 * warning: the guest's next draw then meets the missing object.
 */
template <typename T>
T *
ReplayFifo_BoundObject(uint32 id, T *found)
{
   if (id != 0xFFFFFFFFu && found == nullptr) {
      Warning("ReplayFifo: Unable to find bound object during reload: id=%d\n", (int)id);
   }
   return found;
}
