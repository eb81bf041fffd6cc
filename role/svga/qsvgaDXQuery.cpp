/*
 * qsvgaDXQuery.cpp --
 *
 *    DX queries (see qsvgaDXQuery.h).
 */
#include "role/svga/qsvgaDXQuery.h"

#include "base/util.h"
#include "role/svga/qsvgaDX.h"

namespace {

/* No command defines a DX query yet: the query cache stays empty. */
void
CheckNoQueries(void)
{
   VERIFY(!QSVGADX_IsInitialized() ||
          QSVGADX_GetCache(QSVGADX_CACHE_QUERY)->table.liveEntries == 0);
}

} // namespace


Bool
QSVGADX_ContextHasQueries(uint32 cid)
{
   UNUSED_PARAM(cid);
   CheckNoQueries();
   return FALSE;
}


void
QSVGADX_UnloadQueriesOfContext(uint32 cid)
{
   UNUSED_PARAM(cid);
   CheckNoQueries();
}
