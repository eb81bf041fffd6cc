/*
 * The query, predication and stream-output commands of the replay: DX
 * queries and their begin and end, the predicate of the current DX
 * context, stream-output declarations, targets and offsets, and the
 * structure counts of UA views. Every id, type, offset and size from the
 * guest is checked before anything is inserted, read or written. The
 * handler contract is that of replayFifo.h.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "role/replay/replayFence.h"

struct QSVGADXContext;
struct QSVGADXQuery;
struct QSVGADXStreamOutput;

uint32 ReplayFifo_CmdDefineDXQuery(const void *payload, uint32 bytes);                   /* 16 */
uint32 ReplayFifo_CmdDestroyDXQuery(const void *payload, uint32 bytes);                  /* 17 */
uint32 ReplayFifo_CmdSetSOState(const void *payload, uint32 bytes);                      /* 18 */
uint32 ReplayFifo_CmdDXSetSOTargets(const void *payload, uint32 bytes);                  /* 22 */
uint32 ReplayFifo_CmdDXDefineStreamOutputWithMob(const void *payload, uint32 bytes);     /* 30 */
uint32 ReplayFifo_CmdSandboxDXGetSOState(const void *payload, uint32 bytes);             /* 66 */
uint32 ReplayFifo_CmdSandboxDXReadbackStructureCount(const void *payload, uint32 bytes); /* 75 */
uint32 ReplayFifo_CmdDXBeginQuery(const void *payload, uint32 bytes);                    /* 1169 */
uint32 ReplayFifo_CmdDXEndQuery(const void *payload, uint32 bytes);                      /* 1170 */
uint32 ReplayFifo_CmdDXSetPredication(const void *payload, uint32 bytes);                /* 1172 */
uint32 ReplayFifo_CmdDXDefineStreamOutput(const void *payload, uint32 bytes);            /* 1204 */
uint32 ReplayFifo_CmdDXDestroyStreamOutput(const void *payload, uint32 bytes);           /* 1205 */
uint32 ReplayFifo_CmdDXSetStreamOutput(const void *payload, uint32 bytes);               /* 1206 */
uint32 ReplayFifo_CmdDXCopyStructureCount(const void *payload, uint32 bytes);            /* 1249 */
uint32 ReplayFifo_CmdDXSetStructureCount(const void *payload, uint32 bytes);             /* 1258 */

/* The query of an id or NULL, without a report; a query found is loaded. */
QSVGADXQuery *ReplayFifo_FindQuery(uint32 queryId);
/* The query, or NULL after "QELReplay Cmd Error" naming cmdId. */
QSVGADXQuery *ReplayFifo_GetQuery(uint32 cmdId, uint32 queryId);
/* The stream-output declaration of an id or NULL; one found is loaded. */
QSVGADXStreamOutput *ReplayFifo_FindStreamOutput(uint32 soid);
/* "QELReplay Cmd Error" naming cmdId, for a missing declaration. */
void ReplayFifo_ReportMissingStreamOutput(uint32 cmdId, uint32 soid);

/* What the fence queues' query entries deliver: the DX queries' results. */
extern const ReplayFenceQueryOps ReplayFifo_DXQueryFenceOps;

/*
 * The steps of the reload after a backend switch (load every declaration
 * and query; rewrite a context's stream-output and predicate slots from its
 * guest ids) and of the teardown.
 */
void ReplayFifo_ReloadDXQueries(void);
void ReplayFifo_RebindDXQueries(QSVGADXContext *context);
void ReplayFifo_DestroyDXQueries(void);
