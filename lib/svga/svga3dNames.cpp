/*
 * Names of commands and query types, and the result sizes of the queries.
 */
#include "public/svga3d_util.h"

/* The SVGA3D commands, from SVGA3D_CMD_FIRST on. */
const char *const SVGA3dCommandNameTable[SVGA3D_CMD_COUNT] = {
   "DefineSurface", /* 1040 */
   "DestroySurface", /* 1041 */
   "SurfaceCopy", /* 1042 */
   "SurfaceStretchBlt", /* 1043 */
   "SurfaceDMA", /* 1044 */
   "DefineContext", /* 1045 */
   "DestroyContext", /* 1046 */
   "SetTransform", /* 1047 */
   "SetZRange", /* 1048 */
   "SetRenderState", /* 1049 */
   "SetRenderTarget", /* 1050 */
   "SetTextureState", /* 1051 */
   "SetMaterial", /* 1052 */
   "SetLightData", /* 1053 */
   "SetLightEnabled", /* 1054 */
   "SetViewport", /* 1055 */
   "SetClipPlane", /* 1056 */
   "Clear", /* 1057 */
   "Present", /* 1058 */
   "DefineShader", /* 1059 */
   "DestroyShader", /* 1060 */
   "SetShader", /* 1061 */
   "SetShaderConst", /* 1062 */
   "DrawPrimitives", /* 1063 */
   "SetScissorRect", /* 1064 */
   "BeginQuery", /* 1065 */
   "EndQuery", /* 1066 */
   "WaitForQuery", /* 1067 */
   "PresentReadback", /* 1068 */
   "BlitSurfaceToScreen", /* 1069 */
   "DefineSurface_v2", /* 1070 */
   "GenerateMipmaps", /* 1071 */
   "Dead4", /* 1072 */
   "Dead5", /* 1073 */
   "Dead6", /* 1074 */
   "Dead7", /* 1075 */
   "Dead8", /* 1076 */
   "Dead9", /* 1077 */
   "Dead10", /* 1078 */
   "Dead11", /* 1079 */
   "ActivateSurface", /* 1080 */
   "DeactivateSurface", /* 1081 */
   "ScreenDMA", /* 1082 */
   "Dead1", /* 1083 */
   "Dead2", /* 1084 */
   "Dead12", /* 1085 */
   "Dead13", /* 1086 */
   "Dead14", /* 1087 */
   "Dead15", /* 1088 */
   "Dead16", /* 1089 */
   "Dead17", /* 1090 */
   "SetOTableBase", /* 1091 */
   "ReadbackOTable", /* 1092 */
   "DefineGBMob", /* 1093 */
   "DestroyGBMob", /* 1094 */
   "Dead3", /* 1095 */
   "UpdateGBMobMapping", /* 1096 */
   "DefineGBSurface", /* 1097 */
   "DestroyGBSurface", /* 1098 */
   "BindGBSurface", /* 1099 */
   "CondBindGBSurface", /* 1100 */
   "UpdateGBImage", /* 1101 */
   "UpdateGBSurface", /* 1102 */
   "ReadbackGBImage", /* 1103 */
   "ReadbackGBSurface", /* 1104 */
   "InvalidateGBImage", /* 1105 */
   "InvalidateGBSurface", /* 1106 */
   "DefineGBContext", /* 1107 */
   "DestroyGBContext", /* 1108 */
   "BindGBContext", /* 1109 */
   "ReadbackGBContext", /* 1110 */
   "InvalidateGBContext", /* 1111 */
   "DefineGBShader", /* 1112 */
   "DestroyGBShader", /* 1113 */
   "BindGBShader", /* 1114 */
   "SetOTableBase64", /* 1115 */
   "BeginGBQuery", /* 1116 */
   "EndGBQuery", /* 1117 */
   "WaitForGBQuery", /* 1118 */
   "Nop", /* 1119 */
   "EnableGart", /* 1120 */
   "DisableGart", /* 1121 */
   "MapMobIntoGart", /* 1122 */
   "UnmapGartRange", /* 1123 */
   "DefineGBScreenTarget", /* 1124 */
   "DestroyGBScreenTarget", /* 1125 */
   "BindGBScreenTarget", /* 1126 */
   "UpdateGBScreenTarget", /* 1127 */
   "ReadbackGBImagePartial", /* 1128 */
   "InvalidateGBImagePartial", /* 1129 */
   "SetGBShaderConstsInline", /* 1130 */
   "GBScreenDMA", /* 1131 */
   "BindGBSurfaceWithPitch", /* 1132 */
   "GBMobFence", /* 1133 */
   "DefineGBSurface_v2", /* 1134 */
   "DefineGBMob64", /* 1135 */
   "RedefineGBMob64", /* 1136 */
   "NopError", /* 1137 */
   "SetVertexStreams", /* 1138 */
   "SetVertexDecls", /* 1139 */
   "SetVertexDivisors", /* 1140 */
   "Draw", /* 1141 */
   "DrawIndexed", /* 1142 */
   "DXDefineContext", /* 1143 */
   "DXDestroyContext", /* 1144 */
   "DXBindContext", /* 1145 */
   "DXReadbackContext", /* 1146 */
   "DXInvalidateContext", /* 1147 */
   "DXSetSingleConstantBuffer", /* 1148 */
   "DXSetShaderResources", /* 1149 */
   "DXSetShader", /* 1150 */
   "DXSetSamplers", /* 1151 */
   "DXDraw", /* 1152 */
   "DXDrawIndexed", /* 1153 */
   "DXDrawInstanced", /* 1154 */
   "DXDrawIndexedInstanced", /* 1155 */
   "DXDrawAuto", /* 1156 */
   "DXSetInputLayout", /* 1157 */
   "DXSetVertexBuffers", /* 1158 */
   "DXSetIndexBuffer", /* 1159 */
   "DXSetTopology", /* 1160 */
   "DXSetRenderTargets", /* 1161 */
   "DXSetBlendState", /* 1162 */
   "DXSetDepthStencilState", /* 1163 */
   "DXSetRasterizerState", /* 1164 */
   "DXDefineQuery", /* 1165 */
   "DXDestroyQuery", /* 1166 */
   "DXBindQuery", /* 1167 */
   "DXSetQueryOffset", /* 1168 */
   "DXBeginQuery", /* 1169 */
   "DXEndQuery", /* 1170 */
   "DXReadbackQuery", /* 1171 */
   "DXSetPredication", /* 1172 */
   "DXSetSOTargets", /* 1173 */
   "DXSetViewports", /* 1174 */
   "DXSetScissorRects", /* 1175 */
   "DXClearRenderTargetView", /* 1176 */
   "DXClearDepthStencilView", /* 1177 */
   "DXPredCopyRegion", /* 1178 */
   "DXPredCopy", /* 1179 */
   "DXPresentBlt", /* 1180 */
   "DXGenMips", /* 1181 */
   "DXUpdateSubResource", /* 1182 */
   "DXReadbackSubResource", /* 1183 */
   "DXInvalidateSubResource", /* 1184 */
   "DXDefineShaderResourceView", /* 1185 */
   "DXDestroyShaderResourceView", /* 1186 */
   "DXDefineRenderTargetView", /* 1187 */
   "DXDestroyRenderTargetView", /* 1188 */
   "DXDefineDepthStencilView", /* 1189 */
   "DXDestroyDepthStencilView", /* 1190 */
   "DXDefineElementLayout", /* 1191 */
   "DXDestroyElementLayout", /* 1192 */
   "DXDefineBlendState", /* 1193 */
   "DXDestroyBlendState", /* 1194 */
   "DXDefineDepthStencilState", /* 1195 */
   "DXDestroyDepthStencilState", /* 1196 */
   "DXDefineRasterizerState", /* 1197 */
   "DXDestroyRasterizerState", /* 1198 */
   "DXDefineSamplerState", /* 1199 */
   "DXDestroySamplerState", /* 1200 */
   "DXDefineShader", /* 1201 */
   "DXDestroyShader", /* 1202 */
   "DXBindShader", /* 1203 */
   "DXDefineStreamOutput", /* 1204 */
   "DXDestroyStreamOutput", /* 1205 */
   "DXSetStreamOutput", /* 1206 */
   "DXSetCOTable", /* 1207 */
   "DXReadbackCOTable", /* 1208 */
   "DXBufferCopy", /* 1209 */
   "DXTransferFromBuffer", /* 1210 */
   "DXSurfaceCopyAndReadback", /* 1211 */
   "DXMoveQuery", /* 1212 */
   "DXBindAllQuery", /* 1213 */
   "DXReadbackAllQuery", /* 1214 */
   "DXPredTransferFromBuffer", /* 1215 */
   "DXMobFence64", /* 1216 */
   "DXBindAllShader", /* 1217 */
   "DXHint", /* 1218 */
   "DXBufferUpdate", /* 1219 */
   "DXSetVSConstantBufferOffset", /* 1220 */
   "DXSetPSConstantBufferOffset", /* 1221 */
   "DXSetGSConstantBufferOffset", /* 1222 */
   "DXSetHSConstantBufferOffset", /* 1223 */
   "DXSetDSConstantBufferOffset", /* 1224 */
   "DXSetCSConstantBufferOffset", /* 1225 */
   "DXCondBindAllShader", /* 1226 */
   "ScreenCopy", /* 1227 */
   "VideoDefineDecoder", /* 1228 */
   "VideoDestroyDecoder", /* 1229 */
   "VideoDefineProcessor", /* 1230 */
   "VideoDestroyProcessor", /* 1231 */
   "VideoDecodeFrame", /* 1232 */
   "VideoProcessFrame", /* 1233 */
   "VideoBindDecoderMob", /* 1234 */
   "VideoReadbackDecoderMob", /* 1235 */
   "GrowOTable", /* 1236 */
   "GrowCOTable", /* 1237 */
   "IntraSurfaceCopy", /* 1238 */
   "DefineGBSurface_v3", /* 1239 */
   "DXResolveCopy", /* 1240 */
   "DXPredResolveCopy", /* 1241 */
   "DXPredConvertRegion", /* 1242 */
   "DXPredConvert", /* 1243 */
   "WholeSurfaceCopy", /* 1244 */
   "DXDefineUAView", /* 1245 */
   "DXDestroyUAView", /* 1246 */
   "DXClearUAViewUint", /* 1247 */
   "DXClearUAViewFloat", /* 1248 */
   "DXCopyStructureCount", /* 1249 */
   "DXSetUAViews", /* 1250 */
   "DXDrawIndexedInstancedIndirect", /* 1251 */
   "DXDrawInstancedIndirect", /* 1252 */
   "DXDispatch", /* 1253 */
   "DXDispatchIndirect", /* 1254 */
   "WriteZeroSurface", /* 1255 */
   "UpdateZeroSurface", /* 1256 */
   "DXTransferToBuffer", /* 1257 */
   "DXSetStructureCount", /* 1258 */
   "LogicOpsBitBlt", /* 1259 */
   "LogicOpsTransBlt", /* 1260 */
   "LogicOpsStretchBlt", /* 1261 */
   "LogicOpsColorFill", /* 1262 */
   "LogicOpsAlphaBlend", /* 1263 */
   "LogicOpsClearTypeBlend", /* 1264 */
   "DXCopyCOTableIntoMob", /* 1265 */
   "UpdateGBScreenTarget_v2", /* 1266 */
   "DefineGBSurface_v4", /* 1267 */
   "DXSetCSUAViews", /* 1268 */
   "DXSetMinLOD", /* 1269 */
   "DXClearRenderTargetViewBox", /* 1270 */
   "DXClearUAViewBox", /* 1271 */
   "DXDefineDepthStencilView_v2", /* 1272 */
   "DXDefineStreamOutputWithMob", /* 1273 */
   "DXSetShaderIface", /* 1274 */
   "DXBindStreamOutput", /* 1275 */
   "SurfaceStretchBltNonMSToMS", /* 1276 */
   "DXBindShaderIface", /* 1277 */
   "UpdateGBScreenTargetMove", /* 1278 */
   "Reserved9", /* 1279 */
   "MobCmdProcessingFence", /* 1280 */
   "DXPredStagingCopy", /* 1281 */
   "DXStagingCopy", /* 1282 */
   "DXPredStagingCopyRegion", /* 1283 */
   "DXSetVertexBuffers_v2", /* 1284 */
   "DXSetIndexBuffer_v2", /* 1285 */
   "DXSetVertexBuffersOffsetAndSize", /* 1286 */
   "DXSetIndexBufferOffsetAndSize", /* 1287 */
   "DXDefineRasterizerState_v2", /* 1288 */
   "DXPredStagingConvertRegion", /* 1289 */
   "DXPredStagingConvert", /* 1290 */
   "DXStagingBufferCopy", /* 1291 */
   "RestrictUpdate", /* 1292 */
   "SynchronizedUpdate", /* 1293 */
   "ClearVideoBox", /* 1294 */
   "VideoBlt", /* 1295 */
   "MLDefineContext", /* 1296 */
   "MLDestroyContext", /* 1297 */
   "MLDefineTensorView", /* 1298 */
   "MLDestroyTensorView", /* 1299 */
   "MLDefineGraph", /* 1300 */
   "MLDestroyGraph", /* 1301 */
   "MLRunGraph", /* 1302 */
   "DXMobFenceWithFlags", /* 1303 */
   "WriteMobCursor", /* 1304 */
};

// Holds an explicit id beside the name because the ids of the two-dimensional commands have gaps:
// the table below goes from 3 straight to 14 and from 14 to 19. A table indexed by position, like
// the one for the SVGA3D commands, would need a filler entry for each unused id.
typedef struct FifoCommandName {
   // Compared for equality by SVGA3dUtil_CommandName. It has to be below SVGA3D_CMD_FIRST, because
   // ids from there on do not reach the search of this table. The rows may stand in any order, but
   // if an id were listed twice the first row would win.
   uint32 id;
   // Points to a string literal, so it stays valid for the whole run and is not to be freed.
   const char *name;
} FifoCommandName;

/* The two-dimensional FIFO commands that have a name. */
static const FifoCommandName fifoCommandNames[] = {
   { 0, "InvalidCmd" },
   { 1, "Update" },
   { 3, "RectCopy" },
   { 14, "RectRopCopy" },
   { 19, "DefineCursor" },
   { 22, "DefineAlphaCursor" },
   { 25, "UpdateVerbose" },
   { 29, "FrontRopFill" },
   { 30, "Fence" },
   { 33, "Escape" },
   { 34, "DefineScreen" },
   { 35, "DestroyScreen" },
   { 36, "DefineGMRFB" },
   { 37, "BlitGMRFBToScreen" },
   { 38, "BlitScreenToGMRFB" },
   { 39, "AnnotationFill" },
   { 40, "AnnotationCopy" },
   { 41, "DefineGMR2" },
   { 42, "RemapGMR2" },
   { 43, "Dead" },
   { 44, "Dead2" },
   { 45, "Nop_2D" },
   { 46, "NopError_2D" },
};

// One row for each query type. The type itself is not stored: it is the position of the row in
// queryTypes, which is why this struct has no id where FifoCommandName has one.
typedef struct QueryTypeInfo {
   const char *name;
   // Result size in bytes. Types that differ only in their stream number share a size: 16 for the
   // four StreamoutputStatsStream rows and 4 for the four StreamOverflowPredicateStream rows.
   uint32 resultBytes;
} QueryTypeInfo;

// The order of the rows must follow the numeric values of the query types, starting at 0, since
// both lookups below index by type. A row inserted or moved in the middle would shift the name and
// the size of the types after it. If SVGA3D_QUERYTYPE_COUNT grew without a new row here, the array
// would still compile, with a null name and a size of 0 in the last place.
static const QueryTypeInfo queryTypes[SVGA3D_QUERYTYPE_COUNT] = {
   { "Occlusion", 4 },
   { "Timestamp", 8 },
   { "TimestampDisjoint", 12 },
   { "PipelineStats", 88 },
   { "OcclusionPredicate", 4 },
   { "StreamoutputStats", 16 },
   { "StreamOverflowPredicate", 4 },
   { "Occlusion64", 8 },
   { "StreamoutputStatsStream0", 16 },
   { "StreamoutputStatsStream1", 16 },
   { "StreamoutputStatsStream2", 16 },
   { "StreamoutputStatsStream3", 16 },
   { "StreamOverflowPredicateStream0", 4 },
   { "StreamOverflowPredicateStream1", 4 },
   { "StreamOverflowPredicateStream2", 4 },
   { "StreamOverflowPredicateStream3", 4 },
};

// Turns a command id into a name for either of the two id ranges: SVGA3D ids by direct index,
// lower ids by a search. The caller gets a pointer to static storage, so it needs no copy and must
// not free it.
const char *
SVGA3dUtil_CommandName(uint32 id)
{
   // Both bounds are inclusive. The lower one also protects the subtraction below, which is
   // unsigned and would wrap to a huge index for an id under SVGA3D_CMD_FIRST.
   if (id >= SVGA3D_CMD_FIRST && id <= SVGA3D_CMD_LAST) {
      // The table starts at SVGA3D_CMD_FIRST, so the id is rebased to 0. With the first command at
      // 1040, id 1057 gives index 17, which is "Clear". Placeholder entries such as "Dead4" must
      // stay in the table, because removing one would move the later names down by one.
      return SVGA3dCommandNameTable[id - SVGA3D_CMD_FIRST];
   }
   // Ids above SVGA3D_CMD_LAST skip the search and go straight to the fallback; only ids below the
   // SVGA3D range can be two-dimensional commands.
   if (id < SVGA3D_CMD_FIRST) {
      // A linear scan is enough for a table this short. Id 14 is found in the fourth row and gives
      // "RectRopCopy", while id 2 matches no row and drops out of the loop.
      for (const FifoCommandName &entry : fifoCommandNames) {
         if (entry.id == id) {
            return entry.name;
         }
      }
   }
   // Reached by ids in a gap of the FIFO table, by ids between the two ranges and by ids past the
   // last command. Callers can print the result without testing for null, but cannot tell these
   // cases apart by it.
   return "UnknownCommand";
}

// Unlike SVGA3dUtil_QueryResultSize, this accepts an out-of-range type without asserting, so it
// can be used to describe a value that has not been checked yet.
const char *
SVGA3dUtil_QueryTypeName(uint32 type)
{
   // The type is unsigned, so this one comparison covers every value outside the table; a negative
   // number converted to uint32 is large and lands here too.
   if (type >= SVGA3D_QUERYTYPE_COUNT) {
      return "QueryTypeUnknown";
   }
   return queryTypes[type].name;
}

// Gives the number of bytes a query of this type writes as its result, for example 12 for type 2,
// "TimestampDisjoint". A return of 0 means that the type is unknown, as no row of the table has
// that size.
uint32
SVGA3dUtil_QueryResultSize(uint32 type)
{
   // An out-of-range type is a caller's mistake here. The test after it repeats the condition so
   // that the array is not read out of bounds when assertions are disabled.
   ASSERT(type < SVGA3D_QUERYTYPE_COUNT);
   if (type >= SVGA3D_QUERYTYPE_COUNT) {
      return 0;
   }
   return queryTypes[type].resultBytes;
}
