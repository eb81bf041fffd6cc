/*
 * qsvgaDXQuery.h --
 *
 *    DX queries, as far as the DX contexts they belong to need them.
 */
#pragma once

#include "base/vm_basic_types.h"

/* Some query still belongs to the context cid. */
Bool QSVGADX_ContextHasQueries(uint32 cid);
/* Reads back and unloads every query of the context cid. */
void QSVGADX_UnloadQueriesOfContext(uint32 cid);
