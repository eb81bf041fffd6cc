/* The host's record builder under its older name. */
#pragma once

#include "tools/hostpeer/hostPeerRecords.h"

namespace surfrec = hostrec;
