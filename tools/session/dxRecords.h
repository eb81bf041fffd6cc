/*
 * Records of the DX commands as the host writes them into FIFO A, over the
 * host's record builder: contexts, shaders (the bytecode follows the
 * control record), state objects, buffers, bindings, draws. Header only,
 * for the unit tests, benchmarks and end-to-end sessions of the DX device
 * model.
 *
 * The state-object definitions are the commands' own payloads after the
 * object id; Blend(), DepthStencil(), Rasterizer() and Sampler() give one
 * valid definition of each kind.
 */
#pragma once

#include "public/svga3d_formats.h"
#include "tools/session/sm4Words.h"
#include "tools/hostpeer/hostPeerRecords.h"
#include "public/svga3d_commands.h"

#include <initializer_list>

namespace dxrec {

using hostrec::Bytes;

/* The guest's invalid id, short in the records' initialiser lists. */
constexpr uint32 kNone = SVGA3D_INVALID_ID;

/* SVGA3D ids of the DX commands these builders make. */
enum : uint32 {
   kDefineContext = 1143,
   kDestroyContext = 1144,
   kSetSingleConstantBuffer = 1148,
   kSetShaderResources = 1149,
   kSetShader = 1150,
   kSetSamplers = 1151,
   kDraw = 1152,
   kSetInputLayout = 1157,
   kSetVertexBuffers = 1158,
   kSetIndexBuffer = 1159,
   kSetTopology = 1160,
   kSetRenderTargets = 1161,
   kSetBlendState = 1162,
   kSetDepthStencilState = 1163,
   kSetRasterizerState = 1164,
   kBeginQuery = 1169,
   kEndQuery = 1170,
   kSetPredication = 1172,
   kSetViewports = 1174,
   kSetScissorRects = 1175,
   kClearRenderTargetView = 1176,
   kClearDepthStencilView = 1177,
   kDefineShaderResourceView = 1185,
   kDestroyShaderResourceView = 1186,
   kDefineRenderTargetView = 1187,
   kDestroyRenderTargetView = 1188,
   kDefineDepthStencilView = 1189,
   kDestroyDepthStencilView = 1190,
   kDefineElementLayout = 1191,
   kDestroyElementLayout = 1192,
   kDefineBlendState = 1193,
   kDestroyBlendState = 1194,
   kDefineDepthStencilState = 1195,
   kDestroyDepthStencilState = 1196,
   kDefineRasterizerState = 1197,
   kDestroyRasterizerState = 1198,
   kDefineSamplerState = 1199,
   kDestroySamplerState = 1200,
   kDefineStreamOutput = 1204,
   kDestroyStreamOutput = 1205,
   kSetStreamOutput = 1206,
   kDefineUAView = 1245,
   kDestroyUAView = 1246,
   kSetUAViews = 1250,
   kDispatch = 1253,
   kSetCSUAViews = 1268,
};

enum : uint32 { kVertex = 1, kPixel = 2, kGeometry = 3, kHull = 4, kDomain = 5, kCompute = 6 };

inline Bytes
Words(std::initializer_list<uint32> words)
{
   Bytes out(words.size() * 4);
   if (!out.empty()) {
      std::memcpy(out.data(), words.begin(), out.size());
   }
   return out;
}

/* A DX command with a payload of words. */
inline Bytes
Cmd(uint32 id, std::initializer_list<uint32> words)
{
   return hostrec::Record3D(id, Words(words));
}

/* A DX command whose payload is the object id and a definition. */
inline Bytes
Define(uint32 id, uint32 objectId, const void *definition, size_t bytes)
{
   Bytes payload = Words({ objectId });
   hostrec::Append(&payload, definition, bytes);
   payload.resize((payload.size() + 3) / 4 * 4, 0);
   return hostrec::Record3D(id, payload);
}

inline Bytes
SetGlobalContext(uint32 cid)
{
   return hostrec::Control(QELREPLAY_CONTROL_SET_GLOBAL_DXCONTEXT, cid);
}

/* DefineDXShader: the 14-byte control payload, then the bytecode. */
inline Bytes
DefineShader(uint32 shid, uint32 type, const Bytes &bytecode)
{
#pragma pack(push, 1)
   struct {
      uint32 shid, type;
      uint16 reserved;
      uint32 byteLength;
   } cmd = { shid, type, 0, (uint32)bytecode.size() };
#pragma pack(pop)
   static_assert(sizeof cmd == 14);
   return hostrec::Control(QELREPLAY_CONTROL_DEFINE_DXSHADER, cmd, bytecode);
}

/* A small valid program (a return) of the stage of a shader type 1..6. */
inline Bytes
Program(uint32 type)
{
   static const sm4::ProgramType kTypes[] = { sm4::kVS, sm4::kVS, sm4::kPS, sm4::kGS,
                                              sm4::kHS, sm4::kDS, sm4::kCS };
   sm4::Shader s(kTypes[type], type >= kHull ? 5 : 4, 0);
   if (type == kHull) {
      s.I(SM4_OPCODE_HS_DECLS).I(SM4_OPCODE_HS_FORK_PHASE);
   } else if (type == kCompute) {
      s.I(SM4_OPCODE_DCL_THREAD_GROUP, { { 1 }, { 1 }, { 1 } });
   }
   const sm4::Words words = s.I(SM4_OPCODE_RET).Build();
   Bytes out(words.size() * 4);
   std::memcpy(out.data(), words.data(), out.size());
   return out;
}

/* A buffer surface of width bytes. */
inline Bytes
Buffer(uint32 sid, uint64 flags, uint32 width)
{
   return hostrec::DefineV3(sid, SVGA3D_BUFFER, flags, 1, { width, 1, 1 });
}

/* ---- One valid definition of each state-object kind --------------------- */

/* Eight targets {blendEnable, srcBlend, destBlend, blendOp, srcBlendAlpha,
 * destBlendAlpha, blendOpAlpha, writeMask, logicOpEnable, logicOp, pad}. */
inline Bytes
Blend()
{
   Bytes out(4, 0);
   for (uint32 t = 0; t < 8; t++) {
      const uint8 target[12] = { 0, 2, 1, 1, 2, 1, 1, 15, 0, 0, 0, 0 };
      hostrec::Append(&out, target, sizeof target);
   }
   return out;
}

inline Bytes
DepthStencil()
{
   return Bytes{ 1, 1, 2, 0, 0, 0, 0xFF, 0xFF, 1, 1, 1, 8, 1, 1, 1, 8 };
}

/* Solid fill, no culling, depth clip, line width 1 (28 bytes). */
inline Bytes
Rasterizer()
{
   Bytes out(28, 0);
   out[0] = 3;
   out[1] = 1;
   out[16] = 1;
   const float width = 1.0f;
   std::memcpy(out.data() + 20, &width, 4);
   return out;
}

/* Wrap addressing, comparison "never", LODs 0 to 8 (40 bytes). */
inline Bytes
Sampler()
{
   Bytes out(40, 0);
   out[4] = out[5] = out[6] = 1;
   out[13] = 1;
   const float maxLOD = 8.0f;
   std::memcpy(out.data() + 36, &maxLOD, 4);
   return out;
}

/* One element of format R32G32B32A32_FLOAT per slot and register. */
inline Bytes
ElementLayout(uint32 id, std::initializer_list<uint32> registers)
{
   Bytes payload = Words({ id });
   for (uint32 reg : registers) {
      hostrec::Append(&payload, Words({ 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, reg }));
   }
   return hostrec::Record3D(kDefineElementLayout, payload);
}

/* A stream-output declaration of one entry (slot 0, register 0, xyzw, stream 0), stride 16. */
inline Bytes
StreamOutput(uint32 soid)
{
   std::vector<uint32> words(263, 0);
   words[0] = soid;
   words[1] = 1;
   words[2 + 2] = 0xF;
   words[258] = 16; /* strides[0], at byte 1032 */
   return hostrec::RawRecord(kDefineStreamOutput, (uint32)words.size(), words);
}

inline Bytes
DefineState(uint32 cmdId, uint32 id, const Bytes &definition)
{
   return Define(cmdId, id, definition.data(), definition.size());
}

} // namespace dxrec
