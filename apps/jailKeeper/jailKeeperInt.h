/*
 * The daemon's state record, written only by the daemon's own files.
 */
#pragma once

#include "apps/jailKeeper/jailKeeper.h"

extern JailKeeperState gJailKeeper;
