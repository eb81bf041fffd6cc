/*
 * The query, predication and stream-output commands of the replay (see
 * replayDXQueryCmds.h).
 */
#include "role/replay/replayDXQueryCmds.h"

#include "base/util.h"
#include "main/qelLocks.h"
#include "public/qelRenderOps.h"
#include "public/qelReplayPayloads.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_util.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/replay/replayDXCmds.h"
#include "role/replay/replayDXViewCmds.h"
#include "role/common/replayError.h"
#include "role/replay/replayFifo.h"
#include "role/replay/replaySurfaceCmds.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaDXState.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaSurface.h"
#include "public/svga3d_commands.h"

#include <cstring>

QELSTAT_DEFINE_TIMED(StReplayFifoReloadDXQueries, "ReplayFifo_ReloadDXQueries");
QELSTAT_DEFINE_TIMED(StReplayFifoRebindDXQueries, "ReplayFifo_RebindDXQueries");
QELSTAT_DEFINE_TIMED(StReplayFifoDestroyDXQueries, "ReplayFifo_DestroyDXQueries");
// Both finder counters go up on each call, before the lookup, so misses are counted as well as
// hits.
QELSTAT_DEFINE_COUNTER(StReplayFifoFindQuery, "ReplayFifo_FindQuery");
QELSTAT_DEFINE_COUNTER(StReplayFifoFindStreamOutput, "ReplayFifo_FindStreamOutput");

namespace {

// Sizes the declaration array of the plain record and bounds the entry count the command gives, so
// the two cannot drift apart.
constexpr uint32 kMaxPlainEntries = 64;

/* DX_DEFINE_STREAMOUTPUT: at most 64 declarations. */
struct DefineStreamOutputCmd {
   uint32 soid;
   // How many entries of decl are in use. The array takes its full 64 entries in the payload
   // whatever this says, so the fields behind it stay at fixed offsets.
   uint32 numOutputStreamEntries;
   QELReplaySOEntry decl[kMaxPlainEntries];
   uint32 streamOutputStrideInBytes[4];
   uint32 rasterizedStream;
};
// The record mirrors the payload byte for byte: two words, 64 entries of 16 bytes, four strides
// and one word make 8 + 1024 + 16 + 4 = 1052, and the strides start at 8 + 1024 = 1032.
static_assert(sizeof(DefineStreamOutputCmd) == 1052);
static_assert(offsetof(DefineStreamOutputCmd, streamOutputStrideInBytes) == 1032);
// CopyEntries copies entries as raw bytes and needs this. The test covers the size alone, so a
// change to the field order of either type must be made in both by hand.
static_assert(sizeof(QELReplaySOEntry) == sizeof(QELRenderOpsStreamOutputEntry));

// Filled straight from the payload, so the order and width of the three words are the command's
// layout.
struct CopyStructureCountCmd {
   uint32 srcUAViewId;
   uint32 destSid;
   uint32 destByteOffset;
};

/*
 * The stream-output definition of both define commands: the id must be
 * new, the counts in range and the cache must have room before anything
 * is entered; then the declaration is defined and loaded at once.
 */
uint32
ReplayFifo_DefineStreamOutput(uint32 cmdId, uint32 soid, QSVGADXStreamOutputDef *def)
{
   // Stream outputs are looked up, defined and validated with SVGA3D_INVALID_ID in place of a
   // context id throughout these commands, so the duplicate test searches under the same key that
   // the definition is entered with.
   REFUSE_IF(QSVGADX_LookupStreamOutput(SVGA3D_INVALID_ID, soid) != nullptr, REPLAY, cmdId);
   // The extended command has made these two tests before its copies. They are repeated here for
   // the plain command, and before the validators walk the entries.
   REFUSE_IF(def->numEntries > QSVGADX_MAX_SO_ENTRIES, REPLAY, cmdId);
   REFUSE_IF(def->numStrides > QSVGADX_MAX_SO_STRIDES, REPLAY, cmdId);
   // Only the extended command's declaration gets this check, and failing it does not stop the
   // definition. The check that can refuse is QSVGADX_ValidateStreamOutput below.
   if (def->extended && !QSVGADX_ValidateStreamOutputDecl(SVGA3D_INVALID_ID, def->numEntries,
                                                          def->entries)) {
      REPORT(REPLAY);   /* reported, and defined */
   }
   REFUSE_IF(!QSVGADX_ValidateStreamOutput(def, soid), REPLAY, cmdId);
   // Asking for room first turns a full cache into an ordinary refusal. Past this point a null
   // from the define is a broken invariant, hence the VERIFY.
   REFUSE_IF(!SVGAObjectCache_HasRoom(QSVGADX_GetCache(QSVGADX_CACHE_STREAM_OUT)), REPLAY,
             cmdId);
   QSVGADXStreamOutput *so = QSVGADX_DefineStreamOutput(SVGA3D_INVALID_ID, soid, def);
   VERIFY(so != nullptr);
   // Lives until the function returns, so it spans both the load and the destroy that undoes a
   // failed one.
   QSVGADXLoadScope scope;
   // A declaration that will not load is taken out again before the command is refused. Left in
   // the cache, it would make a later define of the same soid fail as a duplicate, and the finder
   // would meet an entry without a render id.
   if (!QSVGADX_LoadStreamOutput(so)) {
      QSVGADX_DestroyStreamOutput(so, TRUE);
      REFUSE_IF(TRUE, REPLAY, cmdId);
   }
   return REPLAYFIFO_CMD_DONE;
}

// The caller must have bounded count already, since it becomes the copy length unchecked. Entries
// past count keep the zeros of the caller's initialised def.
void
CopyEntries(QSVGADXStreamOutputDef *def, const QELReplaySOEntry *entries, uint32 count)
{
   memcpy(def->entries, entries, count * sizeof entries[0]);
}

/* The data buffer a readback command names: at least 4 bytes, checked by the channel. */
uint32 *
ResultWord(QELDataBufferHandle handle, uint32 size)
{
   return (uint32 *)QELSandboxComm_GetDataBuffer(handle, size);
}

/* A surface's render-side id, loading it first. */
uint32
RenderSurface(QSVGASurface *s)
{
   QSVGASurface_Load(s);
   // A surface without a render id after its load is a broken invariant and not a refusal, so
   // callers hand the result to the renderer untested.
   VERIFY(s->renderId != QELRENDEROPS_INVALID_ID);
   return s->renderId;
}

/* The fence queue hands a result buffer of a region query slot. */
static_assert(QSVGADX_QUERY_RESULT_BYTES == QEL_REGION_QUERY_RESULT_SIZE);

// Runs when the fence queue reaches an id that ReplayFifo_CmdDXEndQuery inserted. The query is
// named by id and not by pointer, and result must point to a buffer of QSVGADX_QUERY_RESULT_BYTES,
// which the assertion above ties to the region slot.
Bool
FenceReadback(uint32 queryId, uint32 *type, uint8 *result)
{
   return QSVGADX_DeliverQueryResult(queryId, type, result);
}

} // namespace


const ReplayFenceQueryOps ReplayFifo_DXQueryFenceOps = { FenceReadback };


/* ---- Finders ------------------------------------------------------------------ */

QSVGADXQuery *
ReplayFifo_FindQuery(uint32 queryId)
{
   QELSTAT_INC(StReplayFifoFindQuery);
   QSVGADXQuery *q = QSVGADX_LookupQuery(queryId);
   // Defining a query loads it at once and ReplayFifo_ReloadDXQueries loads them all again, so one
   // found here is expected to have its render id. The rebind code uses the plain lookup and skips
   // this assertion.
   ASSERT(q == nullptr || q->renderId != QELRENDEROPS_INVALID_ID);
   return q;
}


// The finder plus a report of a miss under cmdId. It still returns null, so the caller has to
// refuse the command itself.
QSVGADXQuery *
ReplayFifo_GetQuery(uint32 cmdId, uint32 queryId)
{
   QSVGADXQuery *q = ReplayFifo_FindQuery(queryId);
   if (q == nullptr) {
      REPORT(REPLAY, cmdId);
   }
   return q;
}


// A miss is silent here; a caller that wants it reported calls
// ReplayFifo_ReportMissingStreamOutput. The assertion rests on ReplayFifo_DefineStreamOutput,
// which keeps no declaration that failed to load.
QSVGADXStreamOutput *
ReplayFifo_FindStreamOutput(uint32 soid)
{
   QELSTAT_INC(StReplayFifoFindStreamOutput);
   QSVGADXStreamOutput *so = QSVGADX_LookupStreamOutput(SVGA3D_INVALID_ID, soid);
   ASSERT(so == nullptr || so->renderId != QELRENDEROPS_INVALID_ID);
   return so;
}


// The report carries the command id alone; soid does not reach it.
void
ReplayFifo_ReportMissingStreamOutput(uint32 cmdId, uint32 soid)
{
   UNUSED_PARAM(soid);
   REPORT(REPLAY, cmdId);
}


/* ---- Queries ------------------------------------------------------------------ */

uint32
ReplayFifo_CmdDefineDXQuery(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplayDefineDXQueryCmd>(payload, bytes);
   /* The cid names the owner: a DX context or a legacy context, never both. */
   const bool dxOwner = ReplayFifo_FindDXContext(cmd.cid) != nullptr;
   const bool legacyOwner = ReplayFifo_FindContext(cmd.cid) != nullptr;
   // Equal answers cover both bad cases: false and false is a cid nobody owns, true and true is
   // one that names two owners.
   REFUSE_IF(dxOwner == legacyOwner, REPLAY);
   REFUSE_IF(ReplayFifo_FindQuery(cmd.queryId) != nullptr, REPLAY);
   QSVGADXQueryDef def = {};
   def.type = (uint8)cmd.type;
   def.flags = cmd.flags;
   def.extra[0] = SVGA3D_INVALID_ID;
   /* The whole u32 type is the guest's: 0x100 is not an occlusion query. */
   REFUSE_IF(cmd.type != def.type, REPLAY);
   REFUSE_IF(!QSVGADX_ValidateQuery(&def, cmd.queryId), REPLAY);
   // As with stream output, room is tested before the define so that a null result can be treated
   // as a broken invariant.
   REFUSE_IF(!SVGAObjectCache_HasRoom(QSVGADX_GetCache(QSVGADX_CACHE_QUERY)), REPLAY);
   // Exactly one of the two owner arguments is a real id. A cid of 7 gives (7, invalid) for a DX
   // context and (invalid, 7) for a legacy one.
   QSVGADXQuery *q = QSVGADX_DefineQuery(dxOwner ? cmd.cid : SVGA3D_INVALID_ID,
                                         dxOwner ? SVGA3D_INVALID_ID : cmd.cid,
                                         cmd.queryId, &def);
   VERIFY(q != nullptr);
   // The result bytes are not in the payload; they are read from the fifo after the command. Their
   // length follows from the type, so the type must be validated by now, and the length is checked
   // against the buffer before the read.
   const uint32 resultBytes = SVGA3dUtil_QueryResultSize(q->type);
   VERIFY(resultBytes <= sizeof q->result);
   ReplayFifo_CmdFifoReadBytes(q->result, resultBytes);
   QSVGADXLoadScope scope;
   // Comes after the result has been read in. Unlike a stream output's load, this one has no
   // failure path: the render side must end up in the created state.
   QSVGADX_LoadQuery(q);
   VERIFY(q->renderState == QSVGADX_RQUERY_CREATED);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDestroyDXQuery(const void *payload, uint32 bytes)
{
   uint32 queryId = ReplayFifo_ReadCmd<uint32>(payload, bytes);
   QSVGADXQuery *q = ReplayFifo_GetQuery(0, queryId);
   REFUSE_IF(q == nullptr, REPLAY);
   /* The guest ends a query before it destroys it. */
   REFUSE_IF(q->state == QSVGADX_QUERY_ACTIVE, DRIVER);
   QSVGADXLoadScope scope;
   QSVGADX_DestroyQuery(q, TRUE);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXBeginQuery(const void *payload, uint32 bytes)
{
   uint32 queryId = SVGA3D_INVALID_ID;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &queryId), REPLAY,
             SVGA_3D_CMD_DX_BEGIN_QUERY);
   QSVGADXQuery *q = ReplayFifo_GetQuery(SVGA_3D_CMD_DX_BEGIN_QUERY, queryId);
   REFUSE_IF(q == nullptr, REPLAY);
   // Refusals over a query in the wrong state or of another context are raised as DRIVER; bad ids
   // and malformed payloads are raised as REPLAY.
   REFUSE_IF(q->state == QSVGADX_QUERY_ACTIVE, DRIVER, SVGA_3D_CMD_DX_BEGIN_QUERY);
   REFUSE_IF(!QSVGADX_BeginQuery(q), REPLAY);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXEndQuery(const void *payload, uint32 bytes)
{
   uint32 queryId = SVGA3D_INVALID_ID;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &queryId), REPLAY,
             SVGA_3D_CMD_DX_END_QUERY);
   QSVGADXQuery *q = ReplayFifo_GetQuery(SVGA_3D_CMD_DX_END_QUERY, queryId);
   REFUSE_IF(q == nullptr, REPLAY);
   REFUSE_IF(q->state != QSVGADX_QUERY_ACTIVE, DRIVER);
   QSVGADX_EndQuery(q);
   // Inserted after the end, so the fence stands behind the finished query in the command order.
   // Nothing waits for the result here; it comes back later through FenceReadback under this id.
   ReplayFence_InsertQuery(queryId);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXSetPredication(const void *payload, uint32 bytes)
{
   struct {
      uint32 queryId;
      uint32 predicateValue;
   } cmd;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &cmd), REPLAY,
             SVGA_3D_CMD_DX_SET_PREDICATION);
   REFUSE_IF(cmd.predicateValue >= 2, REPLAY, SVGA_3D_CMD_DX_SET_PREDICATION);
   QSVGADXContext *c = QSVGADX_GetCurrentContext();
   REFUSE_IF(c == nullptr, REPLAY, SVGA_3D_CMD_DX_SET_PREDICATION);
   // What is stored when the command names no query. An invalid queryId with predicateValue 1
   // therefore stores value 0, though a predicateValue of 2 has already been refused above.
   uint32 renderId = QELRENDEROPS_INVALID_ID, value = 0;
   if (cmd.queryId != SVGA3D_INVALID_ID) {
      QSVGADXQuery *q = ReplayFifo_GetQuery(SVGA_3D_CMD_DX_SET_PREDICATION, cmd.queryId);
      REFUSE_IF(q == nullptr, REPLAY);
      /* A context predicates on its own queries only. */
      REFUSE_IF(q->dxCid != c->cid, DRIVER, SVGA_3D_CMD_DX_SET_PREDICATION);
      renderId = q->renderId;
      value = cmd.predicateValue;
   }
   // All refusals lie above, so a refused command leaves the old predication whole. The guest's id
   // is kept beside the render id because ReplayFifo_RebindDXQueries derives the render id from it
   // again.
   c->predicateQueryId = cmd.queryId;
   c->state.predication.queryId = renderId;
   c->state.predication.value = value;
   c->dirty.flags |= QEL3DDX_DIRTY_PREDICATION;
   c->validBits &= ~(uint32)QSVGADX_VALID_QUERY_PREDICATE;
   return REPLAYFIFO_CMD_DONE;
}


/* ---- Stream output -------------------------------------------------------------- */

uint32
ReplayFifo_CmdDXDefineStreamOutput(const void *payload, uint32 bytes)
{
   DefineStreamOutputCmd cmd;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &cmd), REPLAY,
             SVGA_3D_CMD_DX_DEFINE_STREAMOUTPUT);
   // Must precede the loop and the copy, which both index decl by this count.
   REFUSE_IF(cmd.numOutputStreamEntries > kMaxPlainEntries, REPLAY,
             SVGA_3D_CMD_DX_DEFINE_STREAMOUTPUT);
   QSVGADXStreamOutputDef def = {};
   def.numEntries = cmd.numOutputStreamEntries;
   // The plain record has no stride count, so it is derived: 1 when all entries use output slot 0,
   // otherwise 0. Slots 0, 0, 0 give 1, slots 0, 1 give 0, and an empty declaration stays at 1.
   def.numStrides = 1;
   for (uint32 i = 0; i < def.numEntries; i++) {
      if (cmd.decl[i].outputSlot != 0) {
         def.numStrides = 0;
      }
   }
   def.rasterizedStream = 0;
   memcpy(def.strides, cmd.streamOutputStrideInBytes, sizeof def.strides);
   CopyEntries(&def, cmd.decl, def.numEntries);
   return ReplayFifo_DefineStreamOutput(SVGA_3D_CMD_DX_DEFINE_STREAMOUTPUT, cmd.soid, &def);
}


uint32
ReplayFifo_CmdDXDefineStreamOutputWithMob(const void *payload, uint32 bytes)
{
   // The record is used where it lies in the command buffer and not copied to the stack, so it has
   // to fit that buffer whole, and bytes must match its size exactly.
   static_assert(sizeof(QELReplayDXDefineStreamOutputCmd) <= REPLAYFIFO_CMD_BUFFER_SIZE);
   const auto *cmd = (const QELReplayDXDefineStreamOutputCmd *)payload;
   VERIFY(bytes == sizeof *cmd);
   QSVGADXStreamOutputDef def = {};
   def.numEntries = cmd->numOutputStreamEntries;
   def.numStrides = cmd->numOutputStreamStrides;
   def.rasterizedStream = cmd->rasterizedStream;
   // Makes ReplayFifo_DefineStreamOutput run the additional declaration check, which the plain
   // command skips.
   def.extended = 1;
   // Both counts become copy lengths just below, so they are bounded here; the same tests in
   // ReplayFifo_DefineStreamOutput would come after the copies.
   REFUSE_IF(def.numEntries > QSVGADX_MAX_SO_ENTRIES, REPLAY, 0);
   REFUSE_IF(def.numStrides > QSVGADX_MAX_SO_STRIDES, REPLAY, 0);
   memcpy(def.strides, cmd->streamOutputStrideInBytes, def.numStrides * sizeof def.strides[0]);
   CopyEntries(&def, cmd->decl, def.numEntries);
   return ReplayFifo_DefineStreamOutput(0, cmd->soid, &def);
}


uint32
ReplayFifo_CmdDXDestroyStreamOutput(const void *payload, uint32 bytes)
{
   uint32 soid = SVGA3D_INVALID_ID;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &soid), REPLAY,
             SVGA_3D_CMD_DX_DESTROY_STREAMOUTPUT);
   // The plain lookup, so a destroy neither adds to the find counter nor asserts a render id.
   QSVGADXStreamOutput *so = QSVGADX_LookupStreamOutput(SVGA3D_INVALID_ID, soid);
   REFUSE_IF(so == nullptr, REPLAY, SVGA_3D_CMD_DX_DESTROY_STREAMOUTPUT);
   QSVGADXLoadScope scope;
   QSVGADX_DestroyStreamOutput(so, TRUE);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXSetStreamOutput(const void *payload, uint32 bytes)
{
   uint32 soid = SVGA3D_INVALID_ID;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &soid), REPLAY,
             SVGA_3D_CMD_DX_SET_STREAMOUTPUT);
   QSVGADXContext *c = QSVGADX_GetCurrentContext();
   REFUSE_IF(c == nullptr, REPLAY, SVGA_3D_CMD_DX_SET_STREAMOUTPUT);
   uint32 renderId = QELRENDEROPS_INVALID_ID;
   // An invalid soid is a valid request: it unbinds, leaving the render id invalid as well.
   if (soid != SVGA3D_INVALID_ID) {
      QSVGADXStreamOutput *so = ReplayFifo_FindStreamOutput(soid);
      if (so == nullptr) {
         ReplayFifo_ReportMissingStreamOutput(SVGA_3D_CMD_DX_SET_STREAMOUTPUT, soid);
      }
      REFUSE_IF(so == nullptr, REPLAY, SVGA_3D_CMD_DX_SET_STREAMOUTPUT);
      VERIFY(so->renderId != QELRENDEROPS_INVALID_ID);
      renderId = so->renderId;
   }
   // The guest's id and the render id are written together. The first lets
   // ReplayFifo_RebindDXQueries find the declaration again after a reload, the second is what the
   // renderer's state holds.
   c->streamOutputId = soid;
   c->state.streamOutput = renderId;
   c->dirty.flags |= QEL3DDX_DIRTY_STREAM_OUTPUT;
   c->validBits &= ~(uint32)QSVGADX_VALID_STREAM_OUT;
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXSetSOTargets(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplayDXSetSOTargetsCmd>(payload, bytes);
   QSVGADXContext *c = QSVGADX_GetCurrentContext();
   REFUSE_IF(c == nullptr, REPLAY, 0);
   // The command replaces the whole set of targets: a slot whose sid is invalid is cleared, not
   // left as it was.
   for (uint32 i = 0; i < QEL3DDX_NUM_SO_TARGETS; i++) {
      uint32 renderId = QELRENDEROPS_INVALID_ID;
      if (cmd.sid[i] != SVGA3D_INVALID_ID) {
         QSVGASurface *s = ReplayFifo_FindSurface(cmd.sid[i]);
         REFUSE_IF(s == nullptr, REPLAY, 0);
         REFUSE_IF((s->flags & SVGA3D_SURFACE_BIND_STREAM_OUTPUT) == 0, REPLAY, 0);
         // Set before RenderSurface, so the mark is already in place when the surface is loaded.
         // ReplayFifo_CmdSetSOState keeps the same order.
         s->streamOutputMark = 1;
         renderId = RenderSurface(s);
      }
      c->state.soTargets[i] = renderId;
      c->soTargetSid[i] = cmd.sid[i];
   }
   // The targets share their dirty flag and valid bit with the declaration bound by
   // ReplayFifo_CmdDXSetStreamOutput, so a change to either resends and invalidates both.
   c->dirty.flags |= QEL3DDX_DIRTY_STREAM_OUTPUT;
   c->validBits &= ~(uint32)QSVGADX_VALID_STREAM_OUT;
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdSetSOState(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySetSOStateCmd>(payload, bytes);
   QSVGASurface *s = ReplayFifo_FindSurface(cmd.sid);
   REFUSE_IF(s == nullptr, REPLAY);
   /* Only a stream-output buffer has a write offset. */
   REFUSE_IF((s->flags & SVGA3D_SURFACE_BIND_STREAM_OUTPUT) == 0, REPLAY, 0);
   s->streamOutputMark = 1;
   QSVGASOTarget target = { cmd.offset, cmd.size };
   // The range is checked against the buffer's width before offset and size are added up below.
   REFUSE_IF(!QSVGASurface_ValidateSOTarget(&target, s->width, FALSE), REPLAY, 0);
   // The renderer gets one write position, the end of the range: offset 256 with size 64 sets 320,
   // so further output goes behind the bytes already counted.
   QELRenderOps_GetTable()->DXSOSetOffset(RenderSurface(s), cmd.offset + cmd.size);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdSandboxDXGetSOState(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySandboxDXGetSOStateCmd>(payload, bytes);
   QSVGASurface *s = ReplayFifo_FindSurface(cmd.sid);
   REFUSE_IF(s == nullptr, REPLAY);
   REFUSE_IF(cmd.size != 4, REPLAY, 0);
   uint32 *out = ResultWord(cmd.handle, cmd.size);
   const uint32 renderId = RenderSurface(s);
   const uint32 offset = QELRenderOps_GetTable()->DXSOGetOffset(renderId);
   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(renderId);
   // The offset comes from the renderer and not from the command, so a bad one is a broken
   // invariant. It may equal the width, meaning a full buffer: with a width of 1024, 1024 passes
   // while 1022 and 1028 do not. The result word is written after this test.
   VERIFY(offset != QELRENDEROPS_SO_OFFSET_UNKNOWN && offset % 4 == 0 && desc != nullptr &&
          offset <= desc->width);
   *out = offset;
   return REPLAYFIFO_CMD_DONE;
}


/* ---- Structure counts ------------------------------------------------------------ */

uint32
ReplayFifo_CmdSandboxDXReadbackStructureCount(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySandboxDXReadbackStructureCountCmd>(payload, bytes);
   QSVGADXUAView *view = ReplayFifo_GetUAView(SVGA3D_INVALID_ID, cmd.uaViewId);
   REFUSE_IF(view == nullptr, REPLAY);
   REFUSE_IF(!QSVGADXView_UAHasCounter(view), REPLAY);
   // A larger buffer is accepted here, unlike in ReplayFifo_CmdSandboxDXGetSOState, which wants
   // exactly 4 bytes; the count still fills just the first word.
   REFUSE_IF(cmd.size < 4, REPLAY);
   uint32 *out = ResultWord(cmd.handle, cmd.size);
   *out = QELRenderOps_GetTable()->DXReadbackStructureCount(view->renderId);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXSetStructureCount(const void *payload, uint32 bytes)
{
   struct {
      uint32 uaViewId;
      uint32 structureCount;
   } cmd;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &cmd), REPLAY,
             SVGA_3D_CMD_DX_SET_STRUCTURE_COUNT);
   QSVGADXUAView *view = ReplayFifo_GetUAView(SVGA_3D_CMD_DX_SET_STRUCTURE_COUNT, cmd.uaViewId);
   REFUSE_IF(view == nullptr, REPLAY);
   /* Only append and counter views keep a count. */
   REFUSE_IF(!QSVGADXView_UAHasCounter(view), REPLAY, SVGA_3D_CMD_DX_SET_STRUCTURE_COUNT);
   // The count belongs to the view and not to a context's bindings, so no current context is
   // needed and no dirty flag is raised.
   QELRenderOps_GetTable()->DXSetStructureCount(view->renderId, cmd.structureCount);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXCopyStructureCount(const void *payload, uint32 bytes)
{
   CopyStructureCountCmd cmd;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &cmd), REPLAY,
             SVGA_3D_CMD_DX_COPY_STRUCTURE_COUNT);
   QSVGADXUAView *view = ReplayFifo_GetUAView(SVGA_3D_CMD_DX_COPY_STRUCTURE_COUNT, cmd.srcUAViewId);
   REFUSE_IF(view == nullptr, REPLAY);
   REFUSE_IF(!QSVGADXView_UAHasCounter(view), REPLAY, SVGA_3D_CMD_DX_COPY_STRUCTURE_COUNT);
   // A view that was found must still have its surface; a missing one is an error in the replay's
   // own state, not in the command.
   VERIFY(QSVGASurface_Find(view->sid) != nullptr);
   QSVGASurface *dst = ReplayFifo_FindSurface(cmd.destSid);
   REFUSE_IF(dst == nullptr, REPLAY);
   /* The count is one u32 written into a buffer at the guest's offset. */
   REFUSE_IF(dst->format != SVGA3D_BUFFER, REPLAY, SVGA_3D_CMD_DX_COPY_STRUCTURE_COUNT);
   // The word must be aligned and end within the buffer: with a width of 16, offset 12 passes, 14
   // and 16 do not. The sum is taken in 64 bits because 0xFFFFFFFC + 4 would wrap to 0 in 32 bits
   // and pass.
   REFUSE_IF(cmd.destByteOffset % 4 != 0 ||
                (uint64)cmd.destByteOffset + 4 > dst->width, REPLAY,
             SVGA_3D_CMD_DX_COPY_STRUCTURE_COUNT);
   // The count goes from view to buffer on the render side and is not read back here.
   // RenderSurface loads the destination first if needed.
   QELRenderOps_GetTable()->DXCopyStructureCount(view->renderId, RenderSurface(dst),
                                                 cmd.destByteOffset);
   return REPLAYFIFO_CMD_DONE;
}


/* ---- Reload and teardown ------------------------------------------------------------ */

void
ReplayFifo_ReloadDXQueries(void)
{
   QELSTAT_TIME_SCOPE(StReplayFifoReloadDXQueries);
   // The caller must hold the GL lock and be inside a bulk unload. Contexts still carry their old
   // render ids afterwards, until ReplayFifo_RebindDXQueries is run on them.
   ASSERT(QELGL_IsLocked());
   ASSERT(QSVGADX_IsBulkUnload());
   QSVGADX_LoadAllStreamOutput();
   QSVGADX_LoadAllQueries();
}


// Rebuilds the render ids in c->state from the guest ids kept in the context. It reads the render
// ids of the stream output and the query without loading them, so the reload has to come first. An
// object that is not found leaves an invalid render id.
void
ReplayFifo_RebindDXQueries(QSVGADXContext *c)
{
   QELSTAT_TIME_SCOPE(StReplayFifoRebindDXQueries);
   QSVGADXStreamOutput *so = ReplayFifo_BoundObject(
      c->streamOutputId, QSVGADX_LookupStreamOutput(SVGA3D_INVALID_ID, c->streamOutputId));
   c->state.streamOutput = so != nullptr ? so->renderId : QELRENDEROPS_INVALID_ID;
   for (uint32 i = 0; i < QEL3DDX_NUM_SO_TARGETS; i++) {
      c->state.soTargets[i] = ReplayFifo_GetSurfaceRenderId(c->soTargetSid[i]);
   }
   c->dirty.flags |= QEL3DDX_DIRTY_STREAM_OUTPUT;
   QSVGADXQuery *q =
      ReplayFifo_BoundObject(c->predicateQueryId, QSVGADX_LookupQuery(c->predicateQueryId));
   // Only the id is refreshed; the predicate value is still the one ReplayFifo_CmdDXSetPredication
   // stored. The dirty flag goes up even if no query is bound, so the renderer is sent the cleared
   // state too.
   c->state.predication.queryId = q != nullptr ? q->renderId : QELRENDEROPS_INVALID_ID;
   c->dirty.flags |= QEL3DDX_DIRTY_PREDICATION;
}


// Has the same preconditions as the reload. It empties both caches but touches no context, so ids
// bound in one are left as they are.
void
ReplayFifo_DestroyDXQueries(void)
{
   QELSTAT_TIME_SCOPE(StReplayFifoDestroyDXQueries);
   ASSERT(QELGL_IsLocked());
   ASSERT(QSVGADX_IsBulkUnload());
   QSVGADX_DestroyAllQueries();
   QSVGADX_DestroyAllStreamOutput();
}
