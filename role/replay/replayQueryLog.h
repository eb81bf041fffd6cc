/*
 * The log line of a query result delivered to the host, written when
 * "qelReplay.logQueries" is set.
 */
#pragma once

#include "base/vm_basic_types.h"

/* One warning line by query type (0 to 15); other types log nothing.
 * result holds the 88 result bytes. */
void ReplayFifo_LogQueryResult(uint32 queryId, uint32 type, const uint8 *result);
