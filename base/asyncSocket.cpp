/*
 * Set-up of the asynchronous socket layer (see asyncSocket.h).
 */
#include "base/asyncSocket.h"

#include "base/poll.h"

#include <atomic>

namespace {

std::atomic<bool> asyncSocketInitialized{ false };

} // namespace

int
AsyncSocket_Init(void)
{
   if (!Poll_IsInitialized()) {
      return ASOCKERR_POLL;
   }
   asyncSocketInitialized.store(true);
   return ASOCKERR_SUCCESS;
}

Bool
AsyncSocket_IsInitialized(void)
{
   return asyncSocketInitialized.load() ? TRUE : FALSE;
}
