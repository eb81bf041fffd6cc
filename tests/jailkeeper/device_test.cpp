/*
 * Opening sandbox device paths (real files and emulated devices), and the
 * manager device's two requests in both forms.
 */
#include "apps/jailKeeper/jailKeeperDevice.h"

#include "tests/jailkeeper/jkTest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace jktest;

namespace {

// Checks how a path becomes a device descriptor and which manager requests suit it. A plain path
// is opened as a file; for a socket path the code connects and returns the descriptor sent back
// over that connection. The kind of descriptor then selects the request form: ioctl for /dev/null,
// messages for a socket and none for a regular file. An emulated open waits for its answer, so
// those tests play the device on a second thread, while the manager requests run over a socket
// pair.
bool
IsSocket(int fd)
{
   struct stat st;
   return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST(JailKeeperDevice, PlainPathsOpenAsFiles)
{
   int fd = JailKeeperDevice_Open("/dev/null", O_RDWR | O_CLOEXEC, 0660);
   ASSERT_GE(fd, 0);
   // Being a character device is enough to get the ioctl form; whether the driver knows the
   // requests shows only when one is made.
   EXPECT_EQ(JailKeeperDevice_ManagerOps(fd), &JailKeeperManagerIoctlOps);
   /* /dev/null takes no manager request. */
   QELSandboxLaunchRequest request;
   // The operations return the error number itself, not -1 with errno set.
   EXPECT_EQ(JailKeeperManagerIoctlOps.nextLaunch(fd, &request), ENOTTY);
   EXPECT_EQ(JailKeeperManagerIoctlOps.setCaps(fd, "x", 1), ENOTTY);
   close(fd);

   TempDir dir;
   errno = 0;
   EXPECT_EQ(JailKeeperDevice_Open((dir / "missing").c_str(), O_RDWR, 0660), -1);
   EXPECT_EQ(errno, ENOENT);
   WriteFile(dir / "file", "x");
   fd = JailKeeperDevice_Open((dir / "file").c_str(), O_RDWR, 0660);
   ASSERT_GE(fd, 0);
   errno = 0;
   // A regular file is neither a device nor a socket, so it gets no operations.
   EXPECT_EQ(JailKeeperDevice_ManagerOps(fd), nullptr);
   EXPECT_EQ(errno, ENOTTY);
   close(fd);
}

TEST(JailKeeperDevice, EmulatedPathHandsOverTheDevice)
{
   TempDir dir;
   DeviceListener listener(dir / "sbx3");
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);

   struct {
      int flags;
      bool cloexec;
      bool nonblock;
   } cases[] = {
      { O_RDWR, false, false },
      { O_RDWR | O_NONBLOCK | O_CLOEXEC, true, true },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.flags);
      // The open blocks until the listener answers, so the answer has to come from another thread.
      std::thread peer([&] { EXPECT_TRUE(DeviceListener::HandOver(listener.Accept(2000), sv[1])); });
      int fd = JailKeeperDevice_Open(listener.Path().c_str(), c.flags, 0660);
      // Joined before the first ASSERT, because leaving the scope with a joinable thread would end
      // the program.
      peer.join();
      ASSERT_GE(fd, 0) << strerror(errno);
      EXPECT_TRUE(IsSocket(fd));
      // The pair was made with close-on-exec, yet the first case expects it off: the flags of the
      // open call decide, not those the sender had.
      EXPECT_EQ((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0, c.cloexec);
      // O_NONBLOCK belongs to the open socket, which sv[1] shares, so it outlives the close of fd;
      // close-on-exec belongs to fd alone.
      EXPECT_EQ((fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, c.nonblock);
      /* It is the device: what the test's end sends arrives. */
      ASSERT_EQ(send(sv[0], "ping", 4, 0), 4);
      char buf[8];
      EXPECT_EQ(recv(fd, buf, sizeof buf, 0), 4);
      EXPECT_EQ(JailKeeperDevice_ManagerOps(fd), &JailKeeperManagerEmuOps);
      close(fd);
   }
   close(sv[0]);
   close(sv[1]);
}

TEST(JailKeeperDevice, EmulatedOpenFailsAsTheDeviceSays)
{
   TempDir dir;
   DeviceListener listener(dir / "sbx4");
   // A refusal passes on the device's own error, and a hang-up without an answer is a reset. An
   // answer of the wrong size, or one that reports success but carries no descriptor, is a
   // protocol error.
   struct {
      const char *name;
      std::function<void(int conn)> answer;
      int err;
   } cases[] = {
      { "refused", [](int conn) { DeviceListener::Refuse(conn, ENODEV); }, ENODEV },
      { "hung up", [](int conn) { close(conn); }, ECONNRESET },
      { "short answer",
        [](int conn) {
           send(conn, "x", 1, 0);
           close(conn);
        },
        EPROTO },
      { "no descriptor",
        [](int conn) {
           QELSbxEmuOpenReply reply = { 0, 0 };
           send(conn, &reply, sizeof reply, 0);
           close(conn);
        },
        EPROTO },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::thread peer([&] {
         int conn = listener.Accept(2000);
         ASSERT_GE(conn, 0);
         c.answer(conn);
      });
      errno = 0;
      EXPECT_EQ(JailKeeperDevice_Open(listener.Path().c_str(), O_RDWR, 0660), -1);
      // Compared before the join, which could change errno.
      EXPECT_EQ(errno, c.err);
      peer.join();
   }
   /* A socket file that nobody listens on any more. */
   std::string stale = dir / "stale";
   int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
   struct sockaddr_un addr = {};
   addr.sun_family = AF_UNIX;
   snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
   ASSERT_EQ(bind(s, (struct sockaddr *)&addr, sizeof addr), 0);
   // Closing does not remove the file that bind made, so the path still looks like an emulated
   // device but refuses the connection.
   close(s);
   errno = 0;
   EXPECT_EQ(JailKeeperDevice_Open(stale.c_str(), O_RDWR, 0660), -1);
   EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(JailKeeperDevice, EmulatedManagerQueuesLaunchesAndTakesCapabilities)
{
   int sv[2];
   // Non-blocking, so that an empty queue returns EAGAIN; a blocking socket would hang the test.
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
   const JailKeeperManagerOps *ops = JailKeeperDevice_ManagerOps(sv[0]);
   ASSERT_EQ(ops, &JailKeeperManagerEmuOps);

   QELSandboxLaunchRequest request = 0;
   EXPECT_EQ(ops->nextLaunch(sv[0], &request), EAGAIN);
   // SOCK_SEQPACKET keeps message borders, so three sends stay three launches in the order sent.
   for (uint32 word : { 0x80000005u, 0x40000002u, 0x00000001u }) {
      QELSbxMgrEmuLaunch msg = { word, 0 };
      ASSERT_EQ(send(sv[1], &msg, sizeof msg, 0), (ssize_t)sizeof msg);
   }
   for (uint32 word : { 0x80000005u, 0x40000002u, 0x00000001u }) {
      ASSERT_EQ(ops->nextLaunch(sv[0], &request), 0);
      EXPECT_EQ(request, word);
   }
   EXPECT_EQ(ops->nextLaunch(sv[0], &request), EAGAIN);

   /* A message of another size is a protocol error. */
   ASSERT_EQ(send(sv[1], "abc", 3, 0), 3);
   EXPECT_EQ(ops->nextLaunch(sv[0], &request), EPROTO);
   char big[16] = {};
   ASSERT_EQ(send(sv[1], big, sizeof big, 0), (ssize_t)sizeof big);
   // A message that is too long must be refused as well; cut to size, these zero bytes would pass
   // for a launch of region 0.
   EXPECT_EQ(ops->nextLaunch(sv[0], &request), EPROTO);

   const char caps[] = "has3D 1\nlevel 10\n";
   // The length leaves out the closing NUL, so 17 bytes of text follow the header in the same
   // message.
   ASSERT_EQ(ops->setCaps(sv[0], caps, sizeof caps - 1), 0);
   char buf[64];
   ssize_t n = recv(sv[1], buf, sizeof buf, 0);
   ASSERT_EQ(n, (ssize_t)(sizeof(QELSbxMgrEmuCaps) + sizeof caps - 1));
   QELSbxMgrEmuCaps header;
   // Copied out because a char buffer need not be aligned for the header.
   memcpy(&header, buf, sizeof header);
   EXPECT_EQ(header.request, QEL_SBX_MGR_IOCTL_SET_CAPS);
   EXPECT_EQ(header.length, sizeof caps - 1);
   EXPECT_EQ(std::string(buf + sizeof header, header.length), caps);
   // The array is far shorter than this length, so the limit has to be checked before the text is
   // read.
   EXPECT_EQ(ops->setCaps(sv[0], caps, QEL_SBX_MGR_EMU_MAX_CAPS + 1), EINVAL);

   /* The driver's end is gone. */
   close(sv[1]);
   // The end of the connection is reported as ENODEV, as if the device had gone away.
   EXPECT_EQ(ops->nextLaunch(sv[0], &request), ENODEV);
   EXPECT_EQ(ops->setCaps(sv[0], caps, 3), EPIPE);
   close(sv[0]);
}

} // namespace
