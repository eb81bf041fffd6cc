/*
 * Gives the daemon's tests their surroundings: files in temporary folders, Unix sockets that play
 * the device paths, and the daemon as a child process. A test listens on a socket path, accepts
 * the daemon's connection and answers with an errno value or a descriptor passed over the socket.
 * For the manager device that descriptor is one end of a socket pair; the test keeps the other
 * end, sends launch requests into it and reads capability messages from it. Failures come back as
 * return values, so a test can assert on them.
 */
#include "tests/jailkeeper/jkTest.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace jktest {

TempDir::TempDir()
{
   char tmpl[] = "/tmp/rj-jk-XXXXXX";
   char *p = mkdtemp(tmpl);
   // The fallback doubles as the mark the destructor checks, so a failed mkdtemp does not end in
   // removing /tmp itself.
   path_ = p != nullptr ? p : "/tmp";
}

TempDir::~TempDir()
{
   if (path_ != "/tmp") {
      std::string cmd = "rm -rf '" + path_ + "'";
      int r = system(cmd.c_str());
      (void)r;
   }
}

std::string
ReadFile(const std::string &path)
{
   std::ifstream f(path);
   std::stringstream ss;
   ss << f.rdbuf();
   return ss.str();
}

void
MakeDirs(const std::string &path, mode_t mode)
{
   // For /a/b/c this makes /a, /a/b and /a/b/c: the last find gives npos, substr then returns the
   // whole path and the loop ends. Folders that exist make mkdir fail, which is ignored.
   for (size_t pos = 1; pos != std::string::npos;) {
      pos = path.find('/', pos + 1);
      mkdir(path.substr(0, pos).c_str(), mode);
   }
}

void
WriteFile(const std::string &path, const std::string &text, mode_t mode)
{
   MakeDirs(path.substr(0, path.rfind('/')));
   // A new inode leaves hard links to the old file unchanged, and a program file still being
   // executed could not be opened for writing.
   unlink(path.c_str());
   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
   if (fd >= 0) {
      ssize_t n = write(fd, text.data(), text.size());
      (void)n;
      // open reduces mode by the umask, fchmod does not.
      fchmod(fd, mode);
      close(fd);
   }
}

bool
Exists(const std::string &path)
{
   struct stat st;
   // lstat does not follow links, so a dangling symbolic link counts as existing.
   return lstat(path.c_str(), &st) == 0;
}

bool
WaitFor(const std::function<bool()> &cond, int timeoutMs)
{
   auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
   for (;;) {
      // Tested before the clock, so cond runs at least once even with a timeout of 0.
      if (cond()) {
         return true;
      }
      if (std::chrono::steady_clock::now() > end) {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   }
}

std::string
BinPath(const std::string &name)
{
   const char *dir = getenv("RJ_BIN_DIR");
   return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

/* ---- devices ---- */

DeviceListener::DeviceListener(const std::string &path) : path_(path)
{
   struct sockaddr_un addr;
   memset(&addr, 0, sizeof addr);
   addr.sun_family = AF_UNIX;
   snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
   // A socket file left at the path would make bind fail.
   unlink(path.c_str());
   fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
   if (bind(fd_, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd_, 8) != 0) {
      close(fd_);
      fd_ = -1;
   }
}

DeviceListener::~DeviceListener()
{
   if (fd_ >= 0) {
      close(fd_);
      unlink(path_.c_str());
   }
}

int
DeviceListener::Accept(int timeoutMs)
{
   struct pollfd pfd = { fd_, POLLIN, 0 };
   if (fd_ < 0 || poll(&pfd, 1, timeoutMs) != 1) {
      return -1;
   }
   return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

// Closes conn whether or not the send worked, so the caller must not use it again.
static bool
Answer(int conn, int err, int fd)
{
   QELSbxEmuOpenReply reply = { err, 0 };
   struct iovec iov = { &reply, sizeof reply };
   // The union gives the byte buffer the alignment that cmsghdr needs.
   union {
      struct cmsghdr hdr;
      char buf[CMSG_SPACE(sizeof(int))];
   } control;
   struct msghdr msg;
   memset(&msg, 0, sizeof msg);
   memset(&control, 0, sizeof control);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   if (fd >= 0) {
      msg.msg_control = control.buf;
      msg.msg_controllen = sizeof control.buf;
      struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(c), &fd, sizeof fd);
   }
   // Without MSG_NOSIGNAL a peer that has gone would kill the test by SIGPIPE.
   bool ok = sendmsg(conn, &msg, MSG_NOSIGNAL) == (ssize_t)sizeof reply;
   close(conn);
   return ok;
}

bool
DeviceListener::HandOver(int conn, int fd)
{
   return conn >= 0 && Answer(conn, 0, fd);
}

bool
DeviceListener::Refuse(int conn, int err)
{
   return conn >= 0 && Answer(conn, err, -1);
}

FakeManager::FakeManager(const std::string &path) : listener_(path) {}

FakeManager::~FakeManager()
{
   HangUp();
}

bool
FakeManager::AcceptOpen(int timeoutMs)
{
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
      return false;
   }
   int conn = listener_.Accept(timeoutMs);
   bool ok = DeviceListener::HandOver(conn, sv[1]);
   // The receiver got its own duplicate. Left open, this copy would keep the pair connected after
   // the daemon closes its end.
   close(sv[1]);
   if (!ok) {
      close(sv[0]);
      return false;
   }
   end_ = sv[0];
   return true;
}

bool
FakeManager::SendLaunch(QELSandboxLaunchRequest request)
{
   QELSbxMgrEmuLaunch msg = { request, 0 };
   return send(end_, &msg, sizeof msg, MSG_NOSIGNAL) == (ssize_t)sizeof msg;
}

bool
FakeManager::ReadCaps(int timeoutMs, std::string *text)
{
   struct pollfd pfd = { end_, POLLIN, 0 };
   if (end_ < 0 || poll(&pfd, 1, timeoutMs) != 1) {
      return false;
   }
   std::vector<char> buf(QEL_SBX_MGR_EMU_MAX_CAPS + sizeof(QELSbxMgrEmuCaps));
   ssize_t n = recv(end_, buf.data(), buf.size(), 0);
   QELSbxMgrEmuCaps header;
   if (n < (ssize_t)sizeof header) {
      return false;
   }
   memcpy(&header, buf.data(), sizeof header);
   // One receive takes one whole message, so a cut text or extra bytes show up as a length that
   // does not match.
   if (header.request != QEL_SBX_MGR_IOCTL_SET_CAPS ||
       header.length != (size_t)n - sizeof header) {
      return false;
   }
   text->assign(buf.data() + sizeof header, header.length);
   return true;
}

void
FakeManager::HangUp()
{
   if (end_ >= 0) {
      close(end_);
      end_ = -1;
   }
}

/* ---- the daemon ---- */

Daemon::~Daemon()
{
   Kill();
}

bool
Daemon::Start(const std::vector<std::string> &args, const std::map<std::string, std::string> &env)
{
   std::string program = BinPath("jailKeeper");
   pid_ = fork();
   if (pid_ < 0) {
      return false;
   }
   if (pid_ == 0) {
      if (!workDir_.empty() && chdir(workDir_.c_str()) != 0) {
         _exit(126);
      }
      if (!stderrPath_.empty()) {
         int fd = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         dup2(fd, STDERR_FILENO);
         close(fd);
      }
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      close(null);
      // dup2 clears close-on-exec on the copy, so target survives the exec unless both numbers are
      // equal. A target of 0 to 2 replaces the descriptors set above.
      for (const auto &fdAt : inherited_) {
         dup2(fdAt.first, fdAt.second);
      }
      for (const auto &kv : env) {
         setenv(kv.first.c_str(), kv.second.c_str(), 1);
      }
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>(program.c_str()));
      for (const std::string &a : args) {
         argv.push_back(const_cast<char *>(a.c_str()));
      }
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // _exit skips the exit handlers and stdio buffers copied from the test. Status 127 means the
      // exec failed, 126 the chdir.
      _exit(127);
   }
   return true;
}

bool
Daemon::Wait(int timeoutMs, int *status)
{
   if (pid_ < 0) {
      return false;
   }
   bool done = WaitFor(
      [&] {
         pid_t r = waitpid(pid_, status, WNOHANG);
         return r == pid_;
      },
      timeoutMs);
   if (done) {
      // The child is reaped and its pid may be reused; forgetting it keeps Kill from signalling
      // another process.
      pid_ = -1;
   }
   return done;
}

void
Daemon::Kill()
{
   if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
      pid_ = -1;
   }
}

std::string
Daemon::Stderr() const
{
   return ReadFile(stderrPath_);
}

} // namespace jktest
