/*
 * The sandbox device emulated over an AF_UNIX SOCK_SEQPACKET socket whose
 * other end the host peer holds. Setup requests are messages; the region is
 * a memfd and the two notifications are eventfds, all three handed over with
 * the reply to the pieces request.
 */
#include "role/replay/qelSandbox/qelSandboxDevice.h"

#include "base/hostinfo.h"
#include "base/util.h"
#include "public/qelSandboxDeviceProtocol.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static void
CloseFds(int *fds, unsigned n)
{
   for (unsigned i = 0; i < n; i++) {
      if (fds[i] >= 0) {
         close(fds[i]);
         fds[i] = -1;
      }
   }
}

/*
 * Sends one request and receives its reply. With wantFds, the reply must
 * carry exactly QEL_SBX_EMU_FD_COUNT descriptors, stored in fds; otherwise it
 * must carry none.
 */
static int
EmuCall(QELSandboxDev *dev, uint32 request, uint64 argument, QELSbxEmuReply *reply,
        Bool wantFds, int fds[QEL_SBX_EMU_FD_COUNT])
{
   QELSbxEmuRequest req;
   memset(&req, 0, sizeof req);
   req.request = request;
   req.sequence = ++dev->sequence;
   req.argument = argument;

   ssize_t n;
   do {
      n = send(dev->fd, &req, sizeof req, MSG_NOSIGNAL);
   } while (n < 0 && errno == EINTR);
   if (n < 0) {
      return errno;
   }
   if (n != (ssize_t)sizeof req) {
      return EPROTO;
   }

   int got[QEL_SBX_EMU_FD_COUNT] = { -1, -1, -1 };
   unsigned nGot = 0;
   Bool damaged = FALSE;
   n = Util_RecvWithFds(dev->fd, reply, sizeof *reply, TRUE, got, QEL_SBX_EMU_FD_COUNT, &nGot,
                        &damaged);
   if (n < 0) {
      return errno;
   }

   int err = 0;
   if (n == 0) {
      err = EPIPE;                 /* the host hung up */
   } else if (n != (ssize_t)sizeof *reply || damaged || reply->sequence != req.sequence ||
              reply->error < 0) {
      err = EPROTO;
   } else if (reply->error != 0) {
      err = reply->error;
   } else if (wantFds ? nGot != QEL_SBX_EMU_FD_COUNT : nGot != 0) {
      err = EPROTO;
   }
   if (err != 0 || !wantFds) {
      CloseFds(got, nGot);
      return err;
   }
   memcpy(fds, got, sizeof got);
   return 0;
}

static int
EmuGetRegionSize(QELSandboxDev *dev, uint64 *size)
{
   QELSbxEmuReply reply;
   int err = EmuCall(dev, QEL_SBX_IOCTL_REGION_SIZE, 0, &reply, FALSE, NULL);
   if (err == 0) {
      *size = reply.value;
   }
   return err;
}

static int
EmuGetRegionPieces(QELSandboxDev *dev, uint64 offsets[QEL_REGION_MAX_PIECES], uint32 *count)
{
   QELSbxEmuReply reply;
   int fds[QEL_SBX_EMU_FD_COUNT];
   int err = EmuCall(dev, QEL_SBX_IOCTL_REGION_PIECES, QEL_REGION_MAX_PIECES, &reply, TRUE, fds);
   if (err != 0) {
      return err;
   }
   struct stat st;
   if (reply.count > QEL_REGION_MAX_PIECES ||
       fstat(fds[QEL_SBX_EMU_FD_MEMFD], &st) != 0 || !S_ISREG(st.st_mode)) {
      CloseFds(fds, QEL_SBX_EMU_FD_COUNT);
      return EPROTO;
   }
   int old[3] = { dev->memfd, dev->toHost, dev->toRenderer };
   CloseFds(old, 3);
   dev->memfd = fds[QEL_SBX_EMU_FD_MEMFD];
   dev->toHost = fds[QEL_SBX_EMU_FD_TO_HOST];
   dev->toRenderer = fds[QEL_SBX_EMU_FD_TO_RENDERER];
   memcpy(offsets, reply.offsets, sizeof(uint64) * reply.count);
   *count = (uint32)reply.count;
   return 0;
}

static int
EmuMapPiece(QELSandboxDev *dev, void *at, uint64 length, uint64 pieceOffset, Bool locked)
{
   struct stat st;
   if (dev->memfd < 0) {
      return ENOTCONN;
   }
   if (pieceOffset >= (1ull << (63 - QEL_REGION_PIECE_SHIFT)) || length == 0) {
      return EINVAL;
   }
   uint64 start = pieceOffset << QEL_REGION_PIECE_SHIFT;
   /* Pages past the end of the memfd would fault on first touch. */
   if (fstat(dev->memfd, &st) != 0) {
      return errno;
   }
   if ((uint64)st.st_size < start || (uint64)st.st_size - start < length) {
      return EINVAL;
   }
   void *p = mmap(at, length, PROT_READ | PROT_WRITE,
                  MAP_SHARED | MAP_FIXED | (locked ? MAP_LOCKED : 0), dev->memfd, (off_t)start);
   return p == MAP_FAILED ? errno : 0;
}

static int
EmuSignalHost(QELSandboxDev *dev)
{
   uint64 one = 1;
   if (dev->toHost < 0) {
      return ENOTCONN;
   }
   ssize_t n;
   do {
      n = write(dev->toHost, &one, sizeof one);
   } while (n < 0 && errno == EINTR);
   return n == (ssize_t)sizeof one ? 0 : (n < 0 ? errno : EIO);
}

static int64
MonotonicMS(void)
{
   return (int64)(Hostinfo_SystemTimerNS() / 1000000);
}

/*
 * Waits up to QEL_SBX_EMU_WAIT_MS for the host's notification. A hang-up of
 * the socket is reported as ETIME, after the wait's time has passed, so the
 * caller keeps its usual pace.
 */
static int
EmuWaitForHost(QELSandboxDev *dev)
{
   if (dev->toRenderer < 0) {
      return ENOTCONN;
   }
   int64 deadline = MonotonicMS() + QEL_SBX_EMU_WAIT_MS;
   struct pollfd pfd[2];
   pfd[0].fd = dev->toRenderer;
   pfd[0].events = POLLIN;
   pfd[1].fd = dev->fd;
   pfd[1].events = 0;
   nfds_t nfds = 2;
   for (;;) {
      int64 left = deadline - MonotonicMS();
      int r = poll(pfd, nfds, left > 0 ? (int)left : 0);
      if (r < 0) {
         return errno;
      }
      if (pfd[0].revents & POLLNVAL) {
         return EBADF;
      }
      if (pfd[0].revents & POLLIN) {
         uint64 value;
         if (read(dev->toRenderer, &value, sizeof value) != (ssize_t)sizeof value) {
            return errno == EAGAIN ? ETIME : errno;
         }
         return 0;
      }
      if (r == 0 || left <= 0) {
         return ETIME;
      }
      if (nfds == 2 && pfd[1].revents != 0) {
         nfds = 1;               /* hung up: sit out the rest of the wait */
      }
   }
}

static int
EmuGetMemoryLimit(QELSandboxDev *dev, uint64 *kib)
{
   QELSbxEmuReply reply;
   int err = EmuCall(dev, QEL_SBX_IOCTL_MEMORY_LIMIT, 0, &reply, FALSE, NULL);
   if (err == 0) {
      *kib = reply.value;
   }
   return err;
}

static void
EmuDetach(QELSandboxDev *dev)
{
   int fds[3] = { dev->memfd, dev->toHost, dev->toRenderer };
   CloseFds(fds, 3);
   dev->memfd = dev->toHost = dev->toRenderer = -1;
}

const QELSandboxDeviceOps QELSandboxDeviceEmuOps = {
   "emulated",
   EmuGetRegionSize,
   EmuGetRegionPieces,
   EmuMapPiece,
   EmuSignalHost,
   EmuWaitForHost,
   EmuGetMemoryLimit,
   EmuDetach,
};
