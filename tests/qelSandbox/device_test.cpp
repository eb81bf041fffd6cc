/*
 * The sandbox-device layer: the choice of implementation, the emulated
 * device's requests against the host peer, and its checks of the host's
 * replies.
 */
#include "role/replay/qelSandbox/qelSandboxDevice.h"

#include "public/qelSandboxDeviceProtocol.h"
#include "tools/hostpeer/hostPeer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Returns a number that is useful only as a difference between two calls: readdir also yields "."
// and "..", and the descriptor opendir holds is listed too. The offset is the same each time and
// cancels out.
int
OpenFdCount()
{
   int n = 0;
   DIR *d = opendir("/proc/self/fd");
   while (readdir(d) != NULL) {
      n++;
   }
   closedir(d);
   return n;
}

TEST(SandboxDevice, ImplementationChosenByDescriptorKind)
{
   int sv[2];
   // The emulated device is one end of a SOCK_SEQPACKET pair, whose message boundaries keep each
   // request and each reply whole.
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
   ASSERT_TRUE(QELSandboxDevice_Attach(sv[0]));
   EXPECT_STREQ(QELSandboxDevice_Kind(sv[0]), "emulated");
   EXPECT_EQ(QELSandboxDevice_Close(sv[0]), 0);
   EXPECT_EQ(QELSandboxDevice_Kind(sv[0]), nullptr);
   // Close released the attached end alone, so the peer end is closed by hand.
   close(sv[1]);

   /* A character device takes the real requests; /dev/null refuses them. */
   int null = open("/dev/null", O_RDWR | O_CLOEXEC);
   // Attach looks at the kind of descriptor and sends no request, so /dev/null is accepted here
   // and the refusal shows up at each call below. The calls return the error number itself.
   ASSERT_TRUE(QELSandboxDevice_Attach(null));
   EXPECT_STREQ(QELSandboxDevice_Kind(null), "ioctl");
   uint64 value;
   uint64 offsets[QEL_REGION_MAX_PIECES];
   uint32 count;
   EXPECT_EQ(QELSandboxDevice_GetRegionSize(null, &value), ENOTTY);
   EXPECT_EQ(QELSandboxDevice_GetRegionPieces(null, offsets, &count), ENOTTY);
   EXPECT_EQ(QELSandboxDevice_GetMemoryLimit(null, &value), ENOTTY);
   EXPECT_EQ(QELSandboxDevice_SignalHost(null), ENOTTY);
   EXPECT_EQ(QELSandboxDevice_WaitForHost(null), ENOTTY);
   EXPECT_EQ(QELSandboxDevice_Close(null), 0);

   /* Neither a file nor a pipe is a device. */
   int file = memfd_create("notADevice", MFD_CLOEXEC);
   int pipeFds[2];
   ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
   EXPECT_FALSE(QELSandboxDevice_Attach(file));
   EXPECT_FALSE(QELSandboxDevice_Attach(pipeFds[0]));
   EXPECT_FALSE(QELSandboxDevice_Attach(-1));
   // The memfd is still open at this point; EBADF says that the descriptor was never attached.
   EXPECT_EQ(QELSandboxDevice_GetRegionSize(file, &value), EBADF);
   close(file);
   close(pipeFds[0]);
   close(pipeFds[1]);
}

TEST(SandboxDevice, EmulatedRequestsAnsweredByTheHostPeer)
{
   HostPeerOptions options;
   options.dataSize = 128ull << 20;
   // Piece offsets count units of 1 << 28 bytes, so 3 stands for byte 805306368 of the host's
   // memfd.
   options.pieceOffsets = { 3 };
   options.memoryLimitKiB = 123456;
   HostPeer peer(options);
   ASSERT_TRUE(peer.Ok()) << peer.Error();
   int fd = peer.TakeRendererFd();
   ASSERT_TRUE(QELSandboxDevice_Attach(fd));

   uint64 size = 0, kib = 0;
   uint64 offsets[QEL_REGION_MAX_PIECES];
   uint32 count = 0;
   EXPECT_EQ(QELSandboxDevice_GetRegionSize(fd, &size), 0);
   EXPECT_EQ(size, QEL_REGION_DATA_OFFSET + (128ull << 20));
   EXPECT_EQ(QELSandboxDevice_GetMemoryLimit(fd, &kib), 0);
   EXPECT_EQ(kib, 123456u);

   /* No notification path before the pieces request handed over the fds. */
   EXPECT_EQ(QELSandboxDevice_SignalHost(fd), ENOTCONN);
   EXPECT_EQ(QELSandboxDevice_WaitForHost(fd), ENOTCONN);

   // Besides filling offsets and count, this call keeps the received descriptors, which MapPiece,
   // SignalHost and WaitForHost need from here on.
   EXPECT_EQ(QELSandboxDevice_GetRegionPieces(fd, offsets, &count), 0);
   ASSERT_EQ(count, 1u);
   EXPECT_EQ(offsets[0], 3u);

   /* The piece maps the host's memfd at offset 3 << 28. */
   uint64 len = QEL_REGION_DATA_OFFSET + (128ull << 20);
   // Reserves address space without access rights. MapPiece then places the piece over it, and the
   // one munmap below removes the whole range.
   void *at = mmap(NULL, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
   ASSERT_NE(at, MAP_FAILED);
   ASSERT_EQ(QELSandboxDevice_MapPiece(fd, at, len, 3, FALSE), 0);
   // Written through the host's mapping and read through the renderer's, which shows that both
   // share the same pages.
   peer.DataArea()[77] = 0x5A;
   EXPECT_EQ(((uint8 *)at)[QEL_REGION_DATA_OFFSET + 77], 0x5A);
   /* Beyond the memfd is refused rather than mapped to fault later. */
   EXPECT_EQ(QELSandboxDevice_MapPiece(fd, at, len, 4, FALSE), EINVAL);
   munmap(at, len);

   /* Signals both ways. */
   EXPECT_EQ(QELSandboxDevice_WaitForHost(fd), ETIME);
   peer.SignalRenderer(1u << 3);
   EXPECT_EQ(QELSandboxDevice_WaitForHost(fd), 0);
   // WaitForHost consumes the notification and leaves the signal word alone: bit 3 is still set
   // here, although the next wait times out again.
   EXPECT_EQ(peer.Region()->sandboxSignals, 1u << 3);
   EXPECT_EQ(QELSandboxDevice_WaitForHost(fd), ETIME);
   // A zero timeout just polls. It proves that nothing so far has notified the host, so the
   // notification taken below comes from SignalHost.
   EXPECT_FALSE(peer.TakeNotification(0));
   EXPECT_EQ(QELSandboxDevice_SignalHost(fd), 0);
   EXPECT_TRUE(peer.TakeNotification(1000));

   /* A failing request reports the host's error number. */
   peer.FailRequest(QEL_SBX_IOCTL_REGION_SIZE, EIO);
   EXPECT_EQ(QELSandboxDevice_GetRegionSize(fd, &size), EIO);
   // The count is 2 because the successful call at the start and the failed one both reached the
   // host. Pieces stays at 1 although MapPiece ran twice, since mapping uses the descriptors
   // already kept.
   EXPECT_EQ(peer.RequestCount(QEL_SBX_IOCTL_REGION_SIZE), 2u);
   EXPECT_EQ(peer.RequestCount(QEL_SBX_IOCTL_REGION_PIECES), 1u);
   EXPECT_EQ(QELSandboxDevice_Close(fd), 0);
}

TEST(SandboxDevice, HungUpHostTimesOutWaitsAndFailsRequests)
{
   // Declared outside the block so that the renderer's end outlives the peer, whose destruction at
   // the closing brace is the hang-up under test.
   int fd;
   {
      HostPeer peer;
      ASSERT_TRUE(peer.Ok());
      fd = peer.TakeRendererFd();
      ASSERT_TRUE(QELSandboxDevice_Attach(fd));
      uint64 offsets[QEL_REGION_MAX_PIECES];
      uint32 count;
      // Without this request the waits below would return ENOTCONN instead of exercising the
      // hang-up.
      ASSERT_EQ(QELSandboxDevice_GetRegionPieces(fd, offsets, &count), 0);
   }
   // A hang-up must not be mistaken for a signal. The second wait checks that the state stays the
   // same after the first.
   EXPECT_EQ(QELSandboxDevice_WaitForHost(fd), ETIME);
   EXPECT_EQ(QELSandboxDevice_WaitForHost(fd), ETIME);
   uint64 size;
   int err = QELSandboxDevice_GetRegionSize(fd, &size);
   // Which of the two a closed socket reports depends on whether sending or receiving notices it
   // first.
   EXPECT_TRUE(err == EPIPE || err == ECONNRESET) << err;
   EXPECT_EQ(QELSandboxDevice_Close(fd), 0);
}

/* A host that answers with a scripted reply. */
struct ReplyCase {
   const char *name;
   // Selects the call the test makes; any request other than the pieces one goes to GetRegionSize.
   uint32 request;
   // Runs on a reply that is already valid, so a case states just its deviation.
   std::function<void(QELSbxEmuReply &)> edit;
   int fdsSent;             /* descriptors attached to the reply */
   bool pipeAsMemfd;        /* first descriptor is not a regular file */
   size_t replyBytes;
   int expected;
};

// GoogleTest finds this through argument-dependent lookup and prints the case name instead of the
// raw bytes of the struct.
void
PrintTo(const ReplyCase &c, std::ostream *os)
{
   *os << c.name;
}

// Plays the host for a single request and then returns. If the request does not arrive whole it
// sends nothing.
void
AnswerOnce(int sock, const ReplyCase &c)
{
   QELSbxEmuRequest req;
   if (recv(sock, &req, sizeof req, 0) != (ssize_t)sizeof req) {
      return;
   }
   QELSbxEmuReply reply;
   memset(&reply, 0, sizeof reply);
   // The device matches a reply to its request by this number; the wrongSequence case raises it by
   // one to be refused.
   reply.sequence = req.sequence;
   reply.value = 1 << 20;
   reply.count = 1;
   c.edit(reply);

   int fds[4];
   int memfd = memfd_create("piece", MFD_CLOEXEC);
   int pipeFds[2];
   pipe2(pipeFds, O_CLOEXEC);
   // The first descriptor is the one to be mapped and has to be a regular file; swapping in a pipe
   // end gives the memfdNotAFile case. The fourth entry goes out only when four are sent.
   fds[0] = c.pipeAsMemfd ? pipeFds[0] : memfd;
   fds[1] = pipeFds[1];
   fds[2] = memfd;
   fds[3] = memfd;

   struct iovec iov = { &reply, c.replyBytes };
   struct msghdr msg;
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   char control[CMSG_SPACE(sizeof fds)];
   memset(control, 0, sizeof control);
   if (c.fdsSent > 0) {
      msg.msg_control = control;
      // The buffer has room for four descriptors, but the length covers just those sent.
      // CMSG_SPACE includes the trailing padding and CMSG_LEN does not: for three on 64-bit Linux,
      // 32 and 28 bytes.
      msg.msg_controllen = CMSG_SPACE(sizeof(int) * c.fdsSent);
      struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_RIGHTS;
      cm->cmsg_len = CMSG_LEN(sizeof(int) * c.fdsSent);
      memcpy(CMSG_DATA(cm), fds, sizeof(int) * c.fdsSent);
   }
   // MSG_NOSIGNAL turns a closed receiver into an error return; otherwise SIGPIPE would end the
   // whole test program.
   sendmsg(sock, &msg, MSG_NOSIGNAL);
   // SCM_RIGHTS gives the receiver its own duplicates, so closing these does not affect what was
   // sent.
   close(memfd);
   close(pipeFds[0]);
   close(pipeFds[1]);
}

class SandboxDeviceReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SandboxDeviceReplyTest, HostRepliesAreChecked)
{
   const ReplyCase &c = GetParam();
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
   ASSERT_TRUE(QELSandboxDevice_Attach(sv[0]));
   // Taken after Attach, so both socket ends are part of the baseline.
   int before = OpenFdCount();

   // The host needs its own thread because the request below blocks until the reply arrives.
   std::thread host([&] { AnswerOnce(sv[1], c); });
   uint64 value = 0;
   uint64 offsets[QEL_REGION_MAX_PIECES];
   uint32 count = 0;
   int err = c.request == QEL_SBX_IOCTL_REGION_PIECES
                ? QELSandboxDevice_GetRegionPieces(sv[0], offsets, &count)
                : QELSandboxDevice_GetRegionSize(sv[0], &value);
   // AnswerOnce opens descriptors in this same process, so it must have finished before they are
   // counted.
   host.join();
   EXPECT_EQ(err, c.expected);
   if (err == 0 && c.request == QEL_SBX_IOCTL_REGION_PIECES) {
      EXPECT_EQ(OpenFdCount(), before + 3);   /* kept until detach */
   } else {
      EXPECT_EQ(OpenFdCount(), before);       /* nothing leaked */
   }
   QELSandboxDevice_Close(sv[0]);
   close(sv[1]);
   // Both socket ends are gone, and so are the three descriptors a successful pieces request had
   // kept.
   EXPECT_EQ(OpenFdCount(), before - 2);
}

const size_t kFull = sizeof(QELSbxEmuReply);
auto noEdit = [](QELSbxEmuReply &) {};

// The refused cases that carry descriptors, hostError among them, also check that these get
// closed. The last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(Replies, SandboxDeviceReplyTest, ::testing::Values(
   ReplyCase{ "piecesOk", QEL_SBX_IOCTL_REGION_PIECES, noEdit, 3, false, kFull, 0 },
   ReplyCase{ "sizeOk", QEL_SBX_IOCTL_REGION_SIZE, noEdit, 0, false, kFull, 0 },
   ReplyCase{ "wrongSequence", QEL_SBX_IOCTL_REGION_PIECES,
              [](QELSbxEmuReply &r) { r.sequence++; }, 3, false, kFull, EPROTO },
   ReplyCase{ "shortReply", QEL_SBX_IOCTL_REGION_SIZE, noEdit, 0, false, kFull - 8, EPROTO },
   ReplyCase{ "negativeError", QEL_SBX_IOCTL_REGION_SIZE,
              [](QELSbxEmuReply &r) { r.error = -5; }, 0, false, kFull, EPROTO },
   ReplyCase{ "hostError", QEL_SBX_IOCTL_REGION_PIECES,
              [](QELSbxEmuReply &r) { r.error = ENOMEM; }, 3, false, kFull, ENOMEM },
   ReplyCase{ "tooManyPieces", QEL_SBX_IOCTL_REGION_PIECES,
              [](QELSbxEmuReply &r) { r.count = QEL_REGION_MAX_PIECES + 1; }, 3, false, kFull,
              EPROTO },
   ReplyCase{ "twoDescriptors", QEL_SBX_IOCTL_REGION_PIECES, noEdit, 2, false, kFull, EPROTO },
   ReplyCase{ "fourDescriptors", QEL_SBX_IOCTL_REGION_PIECES, noEdit, 4, false, kFull, EPROTO },
   ReplyCase{ "memfdNotAFile", QEL_SBX_IOCTL_REGION_PIECES, noEdit, 3, true, kFull, EPROTO },
   ReplyCase{ "descriptorsWithSize", QEL_SBX_IOCTL_REGION_SIZE, noEdit, 3, false, kFull,
              EPROTO }),
   [](const ::testing::TestParamInfo<ReplyCase> &info) { return std::string(info.param.name); });

} // namespace
