/* Temporary stand-in until the named locks land. */
#include "main/qelLocks.h"

#include <mutex>
#include <sys/mman.h>

// Implements the render lock as one mutex plus a per-thread held flag, and page protection through
// mprotect.
static std::mutex gGL;
static thread_local bool gHeld;

void QELHost_MemProtect(void *addr, size_t len, Bool protect)
{
   mprotect(addr, len, protect ? PROT_READ : PROT_READ | PROT_WRITE);
}
// Not recursive: a thread already holding the lock must not call this.
void QELGL_Lock(void) { gGL.lock(); gHeld = true; }
void QELGL_Unlock(void) { gHeld = false; gGL.unlock(); }
Bool QELGL_IsLocked(void) { return gHeld; }
