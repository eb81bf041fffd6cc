/*
 * Opening sandbox devices and the manager device's requests, for the real
 * driver and for the emulated one.
 */
#include "apps/jailKeeper/jailKeeperDevice.h"

#include "base/posix.h"
#include "base/util.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

/*
 * Receives the answer of an emulated device on a connected socket: the
 * device's descriptor, or -1 with errno.
 */
static int
ReceiveDevice(int sock, int flags)
{
   QELSbxEmuOpenReply reply;
   int fds[4];
   unsigned count = 0;
   Bool damaged = FALSE;
   // O_CLOEXEC is passed to the receive itself, so the new descriptor need not be marked in a
   // second step; OpenEmulated adds O_NONBLOCK afterwards.
   ssize_t n = Util_RecvWithFds(sock, &reply, sizeof reply, (flags & O_CLOEXEC) != 0, fds,
                                ARRAYSIZE(fds), &count, &damaged);
   if (n < 0) {
      // The receive timeout set by OpenEmulated shows up as EAGAIN; ETIMEDOUT tells the caller
      // that the device did not answer in time.
      return errno == EAGAIN || errno == EWOULDBLOCK ? (errno = ETIMEDOUT, -1) : -1;
   }

   int err = 0;
   // Two replies are well formed: error 0 with exactly one descriptor, or a positive error with
   // none. ENOENT together with one descriptor, for example, becomes EPROTO.
   if (n == 0) {
      err = ECONNRESET;
   } else if (n != (ssize_t)sizeof reply || damaged || reply.error < 0) {
      err = EPROTO;
   } else if (reply.error != 0) {
      err = count == 0 ? reply.error : EPROTO;
   } else if (count != 1) {
      err = EPROTO;
   }
   // Descriptors that arrived with a rejected reply already belong to this process and would leak.
   // errno is set after the closes, which may change it.
   if (err != 0) {
      for (unsigned i = 0; i < count; i++) {
         close(fds[i]);
      }
      errno = err;
      return -1;
   }
   return fds[0];
}

static int
OpenEmulated(const char *path, int flags)
{
   struct sockaddr_un addr;
   memset(&addr, 0, sizeof addr);
   addr.sun_family = AF_UNIX;
   // The terminator must fit too: with Linux's 108-byte sun_path, the longest accepted path has
   // 107 characters.
   if (strlen(path) >= sizeof addr.sun_path) {
      errno = ENAMETOOLONG;
      return -1;
   }
   strcpy(addr.sun_path, path);

   int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
   if (sock < 0) {
      return -1;
   }
   struct timeval tv;
   tv.tv_sec = JAILKEEPER_DEVICE_EMU_OPEN_TIMEOUT_MS / 1000;
   tv.tv_usec = (JAILKEEPER_DEVICE_EMU_OPEN_TIMEOUT_MS % 1000) * 1000;
   int fd = -1;
   int r;
   do {
      r = connect(sock, (const struct sockaddr *)&addr, sizeof addr);
   } while (r < 0 && errno == EINTR);
   // The timeout is set once the connection stands and bounds the wait for the reply: 5000 ms
   // gives tv_sec 5 and tv_usec 0.
   if (r == 0 && setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) {
      fd = ReceiveDevice(sock, flags);
   }
   int saved = errno;
   close(sock);
   // The socket was opened in blocking mode, and the received descriptor has whatever status flags
   // its sender gave it, so O_NONBLOCK is added here. If that fails the descriptor is closed, and
   // the caller gets -1 rather than a descriptor that could block.
   if (fd >= 0 && (flags & O_NONBLOCK)) {
      int fl = fcntl(fd, F_GETFL);
      if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
         saved = errno;
         close(fd);
         fd = -1;
      }
   }
   errno = saved;
   return fd;
}

int
JailKeeperDevice_Open(const char *path, int flags, mode_t mode)
{
   int fd;
   do {
      fd = Posix_Open(path, flags, mode);
   } while (fd < 0 && errno == EINTR);
   if (fd >= 0 || errno != ENXIO) {
      return fd;
   }
   /* ENXIO: a socket (or a device without its driver); try the emulation. */
   struct stat st;
   // stat may have overwritten errno, so the ENXIO of the failed open is put back.
   if (stat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) {
      errno = ENXIO;
      return -1;
   }
   return OpenEmulated(path, flags);
}

const JailKeeperManagerOps *
JailKeeperDevice_ManagerOps(int fd)
{
   struct stat st;
   if (fstat(fd, &st) != 0) {
      return NULL;
   }
   if (S_ISCHR(st.st_mode)) {
      return &JailKeeperManagerIoctlOps;
   }
   if (S_ISSOCK(st.st_mode)) {
      return &JailKeeperManagerEmuOps;
   }
   errno = ENOTTY;
   return NULL;
}

/* ---- the real driver ---- */

static int
IoctlNextLaunch(int fd, QELSandboxLaunchRequest *request)
{
   // The request is the ioctl's return value. Since just -1 counts as failure, a request with its
   // top bit set, such as 0x80000000, still passes although r is negative.
   int r = ioctl(fd, QEL_SBX_MGR_IOCTL_NEXT_LAUNCH);
   if (r == -1) {
      return errno;
   }
   *request = (QELSandboxLaunchRequest)r;
   return 0;
}

static int
IoctlSetCaps(int fd, const char *text, uint32 length)
{
   QELSbxMgrCapsArg arg;
   memset(&arg, 0, sizeof arg);
   arg.address = (uint64)(uintptr_t)text;
   arg.length = length;
   return ioctl(fd, QEL_SBX_MGR_IOCTL_SET_CAPS, &arg) < 0 ? errno : 0;
}

const JailKeeperManagerOps JailKeeperManagerIoctlOps = {
   "ioctl",
   IoctlNextLaunch,
   IoctlSetCaps,
};

/* ---- the emulated driver ---- */

static int
EmuNextLaunch(int fd, QELSandboxLaunchRequest *request)
{
   QELSbxMgrEmuLaunch msg;
   ssize_t n;
   do {
      // MSG_TRUNC makes recv report the message's full length even when it exceeds the buffer, so
      // an oversized message fails the size check below instead of passing as a cut one.
      n = recv(fd, &msg, sizeof msg, MSG_DONTWAIT | MSG_TRUNC);
   } while (n < 0 && errno == EINTR);
   if (n < 0 && errno == EWOULDBLOCK) {
      return EAGAIN;
   }
   if (n == 0 || (n < 0 && errno == ECONNRESET)) {
      return ENODEV;             /* the driver's end is gone */
   }
   if (n < 0) {
      return errno;
   }
   if (n != (ssize_t)sizeof msg) {
      return EPROTO;
   }
   *request = msg.request;
   return 0;
}

static int
EmuSetCaps(int fd, const char *text, uint32 length)
{
   if (length > QEL_SBX_MGR_EMU_MAX_CAPS) {
      return EINVAL;
   }
   QELSbxMgrEmuCaps header;
   header.request = QEL_SBX_MGR_IOCTL_SET_CAPS;
   header.length = length;
   // Header and text go out in one sendmsg, so they arrive as a single message on a SOCK_SEQPACKET
   // socket. MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that could end the
   // daemon.
   struct iovec iov[2] = { { &header, sizeof header }, { (void *)text, length } };
   struct msghdr msg;
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = iov;
   msg.msg_iovlen = 2;
   ssize_t n;
   do {
      n = sendmsg(fd, &msg, MSG_NOSIGNAL);
   } while (n < 0 && errno == EINTR);
   if (n < 0) {
      return errno;
   }
   return n == (ssize_t)(sizeof header + length) ? 0 : EPROTO;
}

const JailKeeperManagerOps JailKeeperManagerEmuOps = {
   "emulated",
   EmuNextLaunch,
   EmuSetCaps,
};
