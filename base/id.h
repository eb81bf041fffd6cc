/*
 * User identities.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <sys/types.h>

/*
 * Gives up any elevated identity: when the real, effective or saved user id
 * differs from uid, all three become uid. A failure panics (running on with
 * privileges that were meant to be dropped is not safe).
 */
void Id_EndSuperUser(uid_t uid);
/* Sets real, effective and saved user id; 0 or -1 with errno. */
int Id_SetUid(uid_t uid);
