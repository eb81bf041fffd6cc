/*
 * The sandbox devices as the launcher daemon opens them, and the manager
 * device's two requests.
 *
 * A device path is opened with open(2); when it names a Unix socket (an
 * emulated driver, see public/qelSandboxManagerProtocol.h) the descriptor is
 * received from the socket instead. The manager device's implementation is
 * chosen by fstat of the opened descriptor: a character device is the real
 * driver (ioctls), a socket the emulated one (messages).
 *
 * All calls return 0 on success or an errno value.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelSandboxManagerProtocol.h"

#include <sys/types.h>

/* How long an emulated open waits for the device's descriptor. */
#define JAILKEEPER_DEVICE_EMU_OPEN_TIMEOUT_MS 5000

typedef struct JailKeeperManagerOps {
   const char *name;
   /* The next launch request; EAGAIN when none is pending. */
   int (*nextLaunch)(int fd, QELSandboxLaunchRequest *request);
   /* Hands over the capability text (length bytes, no terminator needed). */
   int (*setCaps)(int fd, const char *text, uint32 length);
} JailKeeperManagerOps;

extern const JailKeeperManagerOps JailKeeperManagerIoctlOps;
extern const JailKeeperManagerOps JailKeeperManagerEmuOps;

/*
 * Opens a device path with open(2) flags (O_RDWR, O_NONBLOCK, O_CLOEXEC are
 * honoured for an emulated device too) and mode. Returns the descriptor, or
 * -1 with errno set.
 */
int JailKeeperDevice_Open(const char *path, int flags, mode_t mode);

/* The manager implementation for an opened descriptor; NULL (errno set)
 * when it is neither a character device nor a socket. */
const JailKeeperManagerOps *JailKeeperDevice_ManagerOps(int fd);
