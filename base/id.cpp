/*
 * User identities.
 */
#include "base/id.h"

#include "base/panic.h"

#include <cerrno>
#include <unistd.h>

// Sets the real, effective and saved user ids in one call, so that no old id remains to switch
// back to; Id_SetUid leaves failure to its caller.
void
Id_EndSuperUser(uid_t uid)
{
   uid_t real, effective, saved;
   if (getresuid(&real, &effective, &saved) == 0 && real == uid &&
       effective == uid && saved == uid) {
      return;
   }
   if (setresuid(uid, uid, uid) != 0) {
      Panic("Id_EndSuperUser: unable to become user %u (errno=%d)\n",
            (unsigned)uid, errno);
   }
}

int
Id_SetUid(uid_t uid)
{
   return setresuid(uid, uid, uid);
}
