/*
 * qsvgaDXQuery.h --
 *
 *    DX queries: occlusion counts, timestamps, pipeline and stream-output
 *    statistics and predicates, each in the query cache under its guest id
 *    (below 0x10000) and owned by one context, a DX context or a legacy 3D
 *    context. Two states are mirrored per query: the one the guest drove it
 *    into (begin, end, result delivered) and the one of its render-side
 *    query; a load brings the render side to the guest's state, a readback
 *    collects the result into the record, from where the replay's query
 *    fences publish it to the host.
 *
 *    A query's result is never lost: an unload reads it back and delivers
 *    it before the render-side query goes.
 *
 *    Load, Unload and Destroy need commandLoad or bulkUnload (qsvgaDX.h).
 *    Runs on the svga thread holding glLock.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

struct QSVGADXContext;

#define QSVGADX_QUERY_RESULT_BYTES 88u
#define QSVGADX_NUM_QUERY_TYPES    16u

/* Guest states. */
enum {
   QSVGADX_QUERY_IDLE = 0,
   QSVGADX_QUERY_ACTIVE = 1,
   QSVGADX_QUERY_ENDED = 2,
   QSVGADX_QUERY_DELIVERED = 3,
};

/* Render-side states. */
enum {
   QSVGADX_RQUERY_CREATED = 0,
   QSVGADX_RQUERY_BEGUN = 1,
   QSVGADX_RQUERY_ENDED = 2,
   QSVGADX_RQUERY_READ = 3,
   QSVGADX_RQUERY_NONE = 0xFF,
};

/* The only query flag: a predicate hint. */
#define QSVGADX_QUERY_FLAG_PREDICATE_HINT 0x1u

/* A definition, as the DefineDXQuery command passes it (16 bytes). */
typedef struct QSVGADXQueryDef {
   uint8 type;
   uint16 zero;
   uint8 initialState;
   uint32 flags;
   uint32 extra[2];
} __attribute__((packed)) QSVGADXQueryDef;
static_assert(sizeof(QSVGADXQueryDef) == 16);
static_assert(offsetof(QSVGADXQueryDef, initialState) == 3);

typedef struct QSVGADXQuery {
   uint32 id;
   uint32 renderId;            /* all-ones while not loaded */
   uint32 dxCid;               /* owning DX context, or all-ones */
   uint32 legacyCid;           /* owning legacy context, or all-ones */
   uint8 state;                /* guest state */
   uint8 renderState;          /* render-side state */
   uint32 type;
   uint32 flags;
   uint32 extra[2];
   uint8 result[QSVGADX_QUERY_RESULT_BYTES];
} QSVGADXQuery;
static_assert(sizeof(QSVGADXQuery) == 124);
static_assert(offsetof(QSVGADXQuery, type) == 20);
static_assert(offsetof(QSVGADXQuery, result) == 36);

/* TRUE, or FALSE after a guest error (id, type, initial state, flags, zero field). */
Bool QSVGADX_ValidateQuery(const QSVGADXQueryDef *def, uint32 id);
/*
 * The new record of a validated definition; exactly one of dxCid and
 * legacyCid names a context, the id is free and the cache has room.
 */
QSVGADXQuery *QSVGADX_DefineQuery(uint32 dxCid, uint32 legacyCid, uint32 id,
                                  const QSVGADXQueryDef *def);
/* Creates the render-side query and brings it to the guest state. */
void QSVGADX_LoadQuery(QSVGADXQuery *query);
/* Reads the result into the record; with restart an active query begins again. */
void QSVGADX_ReadbackQuery(QSVGADXQuery *query, Bool restart);
/* Readback, then the delivery of an ended query's pending result. */
void QSVGADX_ResolveQuery(QSVGADXQuery *query, Bool restart);
/* Reads the result back and delivers it, then destroys the render-side query. */
void QSVGADX_UnloadQuery(QSVGADXQuery *query);
/* Resolve, unload, detach from its context (an inactive query), remove. */
void QSVGADX_DestroyQuery(QSVGADXQuery *query, Bool detach);
void QSVGADX_UnloadAllQueries(void);
void QSVGADX_LoadAllQueries(void);
void QSVGADX_DestroyAllQueries(void);
/* The record or NULL (any id). */
QSVGADXQuery *QSVGADX_LookupQuery(uint32 id);
QSVGADXQuery *QSVGADX_FetchQuery(const QSVGADXContext *context, uint32 id);
/* The id is in the context's list of active queries. */
Bool QSVGADX_IsQueryActiveOnContext(uint32 id, const QSVGADXContext *context);
/* TRUE for the predicate types; otherwise a guest error and FALSE. */
Bool QSVGADX_IsPredicateQuery(const QSVGADXQuery *query);
/* Consistency of the record with its context (internal checks); TRUE. */
Bool QSVGADX_CheckQuery(const QSVGADXQuery *query);

/*
 * The guest's begin and end. Begin: an ended query whose result is still
 * pending is delivered first; the query becomes active and joins its DX
 * context's active list. FALSE after a guest error when the list is full.
 * End: the query leaves the list and becomes ended.
 */
Bool QSVGADX_BeginQuery(QSVGADXQuery *query);
void QSVGADX_EndQuery(QSVGADXQuery *query);

/* Some query still belongs to the DX context cid. */
Bool QSVGADX_ContextHasQueries(uint32 cid);
/* Reads back and unloads every query of the DX context cid. */
void QSVGADX_UnloadQueriesOfContext(uint32 cid);
/* The same for the legacy context cid. */
Bool QSVGADX_LegacyContextHasQueries(uint32 cid);
void QSVGADX_UnloadQueriesOfLegacyContext(uint32 cid);

/*
 * The fence side of a query entry: FALSE when no query id exists any more;
 * otherwise the ended query's result is read back, marked delivered, and
 * its type and 88 result bytes returned.
 */
Bool QSVGADX_DeliverQueryResult(uint32 id, uint32 *type, uint8 *result);
