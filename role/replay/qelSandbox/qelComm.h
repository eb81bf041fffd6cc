/*
 * Mapping and checking the shared region (the parts that do not depend on
 * the channel's state).
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelSandboxProtocol.h"

/*
 * Maps a region of `length` bytes in pieces of at most 256 MiB: piece i comes
 * from descriptors[i] (an attached sandbox device) at piece offset offsets[i].
 * The region is not inherited by child processes and left out of core files.
 * Returns its address, or NULL (logged).
 */
void *QELComm_MapRegion(const int descriptors[], const uint64 offsets[], uint32 count,
                        uint64 length, Bool locked);

/* Unmaps a region, in pieces of at most 256 MiB or in one call. */
Bool QELComm_UnmapRegion(void *addr, uint64 length, Bool inPieces);

/*
 * Compares the host's header with this renderer's values; logs every
 * mismatch. TRUE when the connection may proceed.
 */
Bool QELComm_CheckHeader(const QELSharedRegion *region, uint32 expectedConfigSize,
                         Bool ignoreBuildNumber, Bool ignoreBuildType, Bool ignoreProtocol);

/* Logs the region's UUID: "QELSandbox: QEL_UUID=<text>". */
void QELComm_LogUUID(const uint8 *uuid);
