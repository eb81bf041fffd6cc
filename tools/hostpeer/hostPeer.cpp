/*
 * Plays the host's side for one renderer process: it builds the shared region from a memfd,
 * answers the device requests that come over a socket, starts the child and trades bytes and
 * signals with it. Construction fills in the header, the FIFO ends, the configuration blob and the
 * caps buffer, so all of them stand before a child can be forked. Afterwards a caller starts the
 * child, walks it through the phases of the handshake, writes records to FIFO A and reads log
 * records out of FIFO B. Separate threads answer requests, drain FIFO B, collect the child's
 * output and run the host's heartbeat. What these threads gather is kept under mutex_, and callers
 * are given copies of it.
 */
#include "tools/hostpeer/hostPeer.h"

#include "public/qelSandboxDeviceProtocol.h"
#include "public/qelConfig.h"
#include "base/log.h"
#include "base/productState.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

/* A deadline of timeoutMs from now; -1 never passes. */
struct Deadline {
   // With a negative timeout only forever counts and at is not looked at. With 0 the first
   // Passed() is already true, so loops that test their condition before the deadline still get
   // one try.
   explicit Deadline(int timeoutMs)
      : forever(timeoutMs < 0),
        at(Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs)) {}
   bool Passed() const { return !forever && Clock::now() >= at; }
   bool forever;
   Clock::time_point at;
};

// Leaves -1 in the caller's variable, so closing the same one again does nothing. The destructor
// relies on this for descriptors that were handed on or closed earlier.
void
CloseFd(int &fd)
{
   if (fd >= 0) {
      close(fd);
      fd = -1;
   }
}

// Sleeps 100000 ns, a tenth of a millisecond: the step of the loops that poll shared memory or the
// child.
void
ShortPause()
{
   struct timespec ts = { 0, 100000 };
   nanosleep(&ts, NULL);
}

} // namespace

uint32
HostPeer_BuildNumber(void)
{
   return ProductState_GetBuildNumber();
}

HostPeerHeader::HostPeerHeader()
   : buildNumber(HostPeer_BuildNumber())
{
   // The bytes count up 0, 1, 2 and so on, so each default header carries the same fixed uuid.
   for (unsigned i = 0; i < QEL_REGION_UUID_SIZE; i++) {
      uuid[i] = (uint8)i;
   }
}

HostPeer::HostPeer(const HostPeerOptions &options)
   : options_(options)
{
   // The region comes first because the server thread started by CreateDevice answers with its
   // size, pieces and memfd. If either step fails, error_ tells why and nothing below writes to
   // the region.
   if (CreateRegion() && CreateDevice()) {
      WriteHostHeader(HostPeerHeader());
      QELFifo_Init(&fifoA_, region_->fifoAIndices, region_->fifoAData,
                   QEL_REGION_FIFO_A_SIZE, QELFIFO_END_WRITER);
      QELFifo_Init(&fifoB_, region_->fifoBIndices, region_->fifoBData,
                   QEL_REGION_FIFO_B_SIZE, QELFIFO_END_READER);
      // The dictionary must exist before WriteConfigBlob, which builds both the image and the text
      // from it.
      settings_ = Dictionary_Create();
      WriteConfigBlob();
      WriteCapsReplyBuffer();
      SetLocalBufferSize(options_.localBufferSize);
   }
}

// The order matters: the service and drain threads use the mapped region, so they are joined
// before it is unmapped, and descriptors are closed only after the threads polling them have
// ended.
HostPeer::~HostPeer()
{
   StopHostService();
   StopFifoBDrain();
   if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status;
      Wait(-1, &status);
   }
   // Neither the server nor the output thread reads stopFd_, so this one write keeps it readable
   // and wakes both.
   if (stopFd_ >= 0) {
      uint64 one = 1;
      (void)!write(stopFd_, &one, sizeof one);
   }
   if (server_.joinable()) {
      server_.join();
   }
   if (output_.joinable()) {
      output_.join();
   }
   if (region_ != nullptr) {
      munmap(region_, viewSize_);
   }
   CloseFd(memfd_);
   CloseFd(hostSock_);
   CloseFd(rendererFd_);
   CloseFd(toHost_);
   CloseFd(toRenderer_);
   CloseFd(stopFd_);
   if (settings_ != nullptr) {
      Dictionary_Free(settings_);
   }
}

// Lays the region out as one contiguous view whose pieces may lie anywhere in the memfd.
// pieces_[i] is the place in the file, counted in pieces, of the i-th piece of the view. With the
// list { 2, 0 } the view starts with the file's third piece and goes on with its first.
bool
HostPeer::CreateRegion()
{
   dataOffset_ = QELSharedRegion_DataOffset(options_.statsBuild);
   regionSize_ = dataOffset_ + options_.dataSize;
   // Rounds up, so a region of two and a half pieces needs 3.
   uint64 count = (regionSize_ + QEL_REGION_PIECE_SIZE - 1) / QEL_REGION_PIECE_SIZE;
   pieces_ = options_.pieceOffsets;
   if (pieces_.empty()) {
      for (uint64 i = 0; i < count; i++) {
         pieces_.push_back(i);
      }
   }
   // A longer list than needed is accepted: the extra entries are reported to the renderer but are
   // neither mapped here nor counted in the file's size. The upper bound also limits what
   // AnswerRequest copies into its reply.
   if (pieces_.size() < count || pieces_.size() > QEL_REGION_MAX_PIECES) {
      error_ = "the region needs " + std::to_string(count) + " pieces, " +
               std::to_string(pieces_.size()) + " given";
      return false;
   }

   /* The memfd covers every piece; it stays sparse. */
   uint64 fileSize = 0;
   // The file must reach the end of the furthest piece, which need not be the last one. For a
   // region of one and a half pieces with the list { 2, 0 }, the ends are 3 and 0.5 pieces, so the
   // file is 3 pieces long. Only the region's last piece may be short.
   for (uint64 i = 0; i < count; i++) {
      uint64 len = std::min<uint64>(regionSize_ - i * QEL_REGION_PIECE_SIZE, QEL_REGION_PIECE_SIZE);
      fileSize = std::max<uint64>(fileSize, (pieces_[i] << QEL_REGION_PIECE_SHIFT) + len);
   }
   memfd_ = memfd_create("qelRegion", MFD_CLOEXEC);
   if (memfd_ < 0 || ftruncate(memfd_, (off_t)fileSize) != 0) {
      error_ = std::string("memfd: ") + strerror(errno);
      return false;
   }

   viewSize_ = regionSize_;
   // Reserves the whole address range first, without access. The MAP_FIXED mappings below then
   // replace parts of this reservation only and cannot land on some other mapping of the process.
   uint8 *base = (uint8 *)mmap(NULL, viewSize_, PROT_NONE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
   if (base == MAP_FAILED) {
      error_ = std::string("reserve: ") + strerror(errno);
      return false;
   }
   // Set before the pieces are mapped, so the destructor releases the reservation even when one of
   // them fails.
   region_ = (QELSharedRegion *)base;
   for (uint64 i = 0; i < count; i++) {
      uint64 at = i * QEL_REGION_PIECE_SIZE;
      uint64 len = std::min<uint64>(regionSize_ - at, QEL_REGION_PIECE_SIZE);
      // MAP_SHARED makes the writes reach the memfd, where a process that maps the same file sees
      // them.
      if (mmap(base + at, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, memfd_,
               (off_t)(pieces_[i] << QEL_REGION_PIECE_SHIFT)) == MAP_FAILED) {
         error_ = std::string("map piece: ") + strerror(errno);
         return false;
      }
   }
   return true;
}

bool
HostPeer::CreateDevice()
{
   int sv[2];
   // SOCK_SEQPACKET keeps message borders, so one recv in AnswerRequest takes one request at most.
   if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
      error_ = std::string("socketpair: ") + strerror(errno);
      return false;
   }
   hostSock_ = sv[0];
   rendererFd_ = sv[1];
   // Non-blocking, so a read returns at once when another reader has already taken the count that
   // poll reported.
   toHost_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
   toRenderer_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
   stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
   if (toHost_ < 0 || toRenderer_ < 0 || stopFd_ < 0) {
      error_ = std::string("eventfd: ") + strerror(errno);
      return false;
   }
   /*
    * The server must be past its start-up before a child is forked: a
    * thread still setting itself up may hold the allocator's locks, and a
    * child forked then would wait on them forever.
    */
   std::promise<void> serving;
   std::future<void> started = serving.get_future();
   server_ = std::thread([this, &serving] {
      serving.set_value();
      ServeDevice();
   });
   started.wait();
   return true;
}

// Body of the server thread. It sleeps without a timeout, so the destructor has to write stopFd_
// before joining it.
void
HostPeer::ServeDevice()
{
   for (;;) {
      struct pollfd pfd[2] = { { hostSock_, POLLIN, 0 }, { stopFd_, POLLIN, 0 } };
      if (poll(pfd, 2, -1) < 0) {
         if (errno == EINTR) {
            continue;
         }
         return;
      }
      // Looked at before the socket, so a stop is not held up by requests still waiting there.
      if (pfd[1].revents != 0) {
         return;
      }
      if (pfd[0].revents & POLLIN) {
         AnswerRequest();
      } else if (pfd[0].revents != 0) {
         return;                   /* the renderer hung up */
      }
   }
}

// Takes one request and sends one reply with the same sequence number, by which the two can be
// matched.
void
HostPeer::AnswerRequest()
{
   QELSbxEmuRequest req;
   ssize_t n = recv(hostSock_, &req, sizeof req, 0);
   if (n <= 0) {
      return;
   }
   QELSbxEmuReply reply;
   // A request that is granted leaves error at 0, and fields it does not use go out as zeros.
   memset(&reply, 0, sizeof reply);
   reply.sequence = req.sequence;
   bool sendFds = false;
   {
      std::lock_guard<std::mutex> lock(mutex_);
      counts_[req.request]++;
      // A failure set through FailRequest wins over the regular answer, and a stored 0 counts as
      // no failure.
      auto it = failures_.find(req.request);
      if (n != (ssize_t)sizeof req) {
         reply.error = EINVAL;
      } else if (it != failures_.end() && it->second != 0) {
         reply.error = it->second;
      } else if (req.request == QEL_SBX_IOCTL_REGION_SIZE) {
         reply.value = regionSize_;
      } else if (req.request == QEL_SBX_IOCTL_REGION_PIECES) {
         reply.count = pieces_.size();
         for (size_t i = 0; i < pieces_.size(); i++) {
            reply.offsets[i] = pieces_[i];
         }
         sendFds = true;
      } else if (req.request == QEL_SBX_IOCTL_MEMORY_LIMIT) {
         reply.value = options_.memoryLimitKiB;
      } else {
         // ENOTTY is what an ioctl gives for a request the device does not know.
         reply.error = ENOTTY;
      }
   }

   // The reply is sent after mutex_ is released, so a send that blocks does not hold up the other
   // threads.
   struct iovec iov = { &reply, sizeof reply };
   struct msghdr msg;
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   // The union gives the byte buffer the alignment that a cmsghdr needs.
   union {
      struct cmsghdr hdr;
      char buf[CMSG_SPACE(sizeof(int) * QEL_SBX_EMU_FD_COUNT)];
   } control;
   if (sendFds) {
      memset(&control, 0, sizeof control);
      int fds[QEL_SBX_EMU_FD_COUNT];
      fds[QEL_SBX_EMU_FD_MEMFD] = memfd_;
      fds[QEL_SBX_EMU_FD_TO_HOST] = toHost_;
      fds[QEL_SBX_EMU_FD_TO_RENDERER] = toRenderer_;
      msg.msg_control = control.buf;
      msg.msg_controllen = sizeof control.buf;
      // SCM_RIGHTS installs duplicates in the receiving process, so the peer keeps and later
      // closes its own descriptors. The order within fds is given by the QEL_SBX_EMU_FD indices.
      struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof fds);
      memcpy(CMSG_DATA(c), fds, sizeof fds);
   }
   (void)sendmsg(hostSock_, &msg, MSG_NOSIGNAL);
}

void
HostPeer::WriteHostHeader(const HostPeerHeader &h)
{
   region_->magic = h.magic;
   region_->sandboxProtocolVersion = h.protocolVersion;
   region_->qelReplayVersion = h.replayVersion;
   region_->qelConfigSize = h.configSize;
   region_->buildType = h.buildType;
   region_->buildNumber = h.buildNumber;
   region_->ignoreBuildNumber = h.ignoreBuildNumber;
   region_->ignoreBuildType = h.ignoreBuildType;
   region_->ignoreProtocol = h.ignoreProtocol;
   memcpy(region_->uuid, h.uuid, sizeof h.uuid);
   // Keeps the fields above ahead of later stores by this thread, such as the phase that tells the
   // renderer to look.
   __atomic_thread_fence(__ATOMIC_RELEASE);
}

// Copies bytes into the data area and returns a handle that holds an offset, not a pointer, since
// the two processes may map the region at different addresses.
QELDataBufferHandle
HostPeer::WriteData(uint64 offset, const void *bytes, uint64 size)
{
   // Written as a subtraction so that offset + size cannot wrap around. With 100 bytes of data,
   // offset 90 and size 11 fail because 11 > 10.
   VERIFY(offset <= DataSize() && size <= DataSize() - offset);
   memcpy(DataArea() + offset, bytes, size);
   return QELDataBufferHandle_Make(QEL_DATA_BUFFER_REGION, offset);
}

// Announces bytes that WriteData has already put in place. These are plain stores, so they belong
// before the SetHostPhase that lets the renderer read them.
void
HostPeer::SetConfigBlob(QELDataBufferHandle handle, uint64 size)
{
   region_->configBlobHandle = handle;
   region_->configBlobSize = size;
}

void
HostPeer::SetCapsReply(QELDataBufferHandle handle, uint64 size)
{
   region_->rendererCapsHandle = handle;
   region_->rendererCapsSize = size;
}

void
HostPeer::SetLocalBufferSize(uint64 size)
{
   region_->localBufferSize = size;
}

// The release store publishes what this thread wrote to the region before it, for a reader that
// loads the phase with acquire.
void
HostPeer::SetHostPhase(uint32 n)
{
   __atomic_store_n(&region_->hostPhase, n, __ATOMIC_RELEASE);
}

uint32
HostPeer::RendererPhase() const
{
   return __atomic_load_n(&region_->rendererPhase, __ATOMIC_ACQUIRE);
}

// Waits for phase n or any later one. It gives up early when a started child has ended, since no
// one is left to advance the phase.
bool
HostPeer::WaitRendererPhase(uint32 n, int timeoutMs)
{
   Deadline deadline(timeoutMs);
   while (RendererPhase() < n) {
      if (deadline.Passed() || ChildEnded()) {
         // Looked at once more, because the phase may have been reached between the loop's test
         // and the child's end or the deadline.
         return RendererPhase() >= n;
      }
      ShortPause();
   }
   return true;
}

// The host leads: it sets a phase and waits for the renderer to reach the same number before it
// offers the next. The timeout holds for each of the two phases, so the whole can take twice as
// long.
bool
HostPeer::Handshake(int timeoutMs)
{
   for (uint32 phase = 1; phase <= 2; phase++) {
      SetHostPhase(phase);
      if (!WaitRendererPhase(phase, timeoutMs)) {
         return false;
      }
   }
   return true;
}

// Hands the renderer's end of the socket to the caller, who must close it. ForkChild refuses to
// start a child from then on.
int
HostPeer::TakeRendererFd()
{
   int fd = rendererFd_;
   rendererFd_ = -1;
   return fd;
}

// Makes the server answer this request with err until it is set again; an err of 0 brings the
// regular answer back.
void
HostPeer::FailRequest(uint32 request, int err)
{
   std::lock_guard<std::mutex> lock(mutex_);
   failures_[request] = err;
}

uint32
HostPeer::RequestCount(uint32 request) const
{
   std::lock_guard<std::mutex> lock(mutex_);
   auto it = counts_.find(request);
   return it == counts_.end() ? 0 : it->second;
}

// Reading an eventfd resets it, so several signals sent before the read count as one here. The
// host service reads the same descriptor, so while it runs it may take the notification first.
bool
HostPeer::TakeNotification(int timeoutMs)
{
   struct pollfd pfd = { toHost_, POLLIN, 0 };
   uint64 value;
   return poll(&pfd, 1, timeoutMs) > 0 && read(toHost_, &value, sizeof value) == sizeof value;
}

// Like TakeNotification, but tells how much was added since the last read: three signals of 1 give
// 3. A result of 0 means that nothing came in time.
uint64
HostPeer::TakeNotificationCount(int timeoutMs)
{
   struct pollfd pfd = { toHost_, POLLIN, 0 };
   uint64 value = 0;
   if (poll(&pfd, 1, timeoutMs) <= 0 || read(toHost_, &value, sizeof value) != sizeof value) {
      return 0;
   }
   return value;
}

// Takes and clears the signal bits even when the wait times out, so bits set without a wake-up are
// returned as well.
uint32
HostPeer::WaitHostSignals(int timeoutMs)
{
   TakeNotification(timeoutMs);
   return __atomic_exchange_n(&region_->hostSignals, 0u, __ATOMIC_ACQ_REL);
}

void
HostPeer::SignalRenderer(uint32 bits)
{
   // The bits are set before the eventfd is written, so a renderer woken by it finds them. The OR
   // keeps earlier bits that it has not taken yet.
   __atomic_fetch_or(&region_->sandboxSignals, bits, __ATOMIC_ACQ_REL);
   uint64 one = 1;
   (void)!write(toRenderer_, &one, sizeof one);
}

// Called after the FIFO has been written, so a renderer that wakes up finds the data there. The
// sequence number is raised before the signal, so it is already new when the signal arrives.
void
HostPeer::WakeRendererIfSleeping()
{
   if (__atomic_load_n(&region_->rendererSleeping, __ATOMIC_ACQUIRE)) {
      __atomic_fetch_add(&region_->wakeupRequestSeq, 1, __ATOMIC_ACQ_REL);
      SignalRenderer(1u << 1);
   }
}

// Writes as much as fits, then waits for the reader to make room. With 100 bytes free and n = 250,
// the first 100 go in at once and the rest follow as space appears. When it returns false, part of
// the bytes may already be in the FIFO.
bool
HostPeer::WriteFifoA(const void *bytes, uint64 n, int timeoutMs)
{
   const uint8 *p = (const uint8 *)bytes;
   Deadline deadline(timeoutMs);
   while (n > 0) {
      uint64 k = std::min<uint64>(n, QELFifo_FreeSpace(&fifoA_));
      if (k == 0) {
         if (deadline.Passed() || ChildEnded()) {
            return false;
         }
         ShortPause();
         continue;
      }
      QELFifo_Write(&fifoA_, p, k);
      // Needed after each part, not just at the end: a sleeping reader would never free the space
      // the next part waits for.
      WakeRendererIfSleeping();
      p += k;
      n -= k;
   }
   return true;
}

// The size in the header and the length written are separate, so a record can announce a size
// other than what follows. The timeout holds for each write, and a failure may leave the header in
// the FIFO without its payload.
bool
HostPeer::WriteRecord(uint32 id, uint32 size, const void *payload, uint64 length, int timeoutMs)
{
   uint32 header[2] = { id, size };
   return WriteFifoA(header, sizeof header, timeoutMs) &&
          WriteFifoA(payload, length, timeoutMs);
}

uint64
HostPeer::FifoAPending() const
{
   return QELFifo_Available(&fifoA_);
}

// True means that the renderer has taken all bytes out of the FIFO, not that it has acted on them.
bool
HostPeer::WaitFifoAEmpty(int timeoutMs)
{
   Deadline deadline(timeoutMs);
   while (FifoAPending() != 0) {
      if (deadline.Passed() || ChildEnded()) {
         return FifoAPending() == 0;
      }
      ShortPause();
   }
   return true;
}

// While a drain is running, a second call changes nothing, and its sink is dropped. The sink runs
// on the drain thread without mutex_ held, so it may call methods that take it.
void
HostPeer::StartFifoBDrain(std::function<void(const uint8 *, uint64)> sink)
{
   if (drain_.joinable()) {
      return;
   }
   sink_ = std::move(sink);
   drainStop_ = false;
   drain_ = std::thread([this] {
      std::vector<uint8> chunk(64 << 10);
      for (;;) {
         // Read before the FIFO is looked at. If the flag were read after an empty look, bytes
         // arriving between the two would be left behind.
         bool stopping = drainStop_.load();
         uint64 k = QELFifo_ReadAvailable(&fifoB_, chunk.data(), chunk.size());
         if (k != 0) {
            if (sink_) {
               sink_(chunk.data(), k);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            fifoBBytes_.insert(fifoBBytes_.end(), chunk.begin(), chunk.begin() + k);
            changed_.notify_all();
         } else if (stopping) {
            return;                /* drained once more after the stop request */
         } else {
            ShortPause();
         }
      }
   });
}

// Fills FIFO B with whole log records through a second writer end, so it must not run while the
// renderer writes there. It returns the bytes written, at most the number asked for.
uint64
HostPeer::PrefillFifoB(uint64 bytes)
{
   QELFifo writer;
   QELFifo_Init(&writer, region_->fifoBIndices, region_->fifoBData, QEL_REGION_FIFO_B_SIZE,
                QELFIFO_END_WRITER);
   static const char prefix[] = "hostpeer filler ";
   std::string message(1000, 'f');
   message.back() = '\n';
   // A record holds the header, 16 bytes of prefix and 1000 of message. Asked for 3000 bytes, the
   // loop below writes two records, as three would need more than 3048.
   std::vector<uint8> record(sizeof(QELLogRecordHeader) + sizeof prefix - 1 + message.size());
   QELLogRecordHeader h = { LOG_LEVEL_INFO, (uint16)(sizeof prefix - 1), (uint16)message.size() };
   memcpy(record.data(), &h, sizeof h);
   memcpy(record.data() + sizeof h, prefix, sizeof prefix - 1);
   memcpy(record.data() + sizeof h + sizeof prefix - 1, message.data(), message.size());

   uint64 written = 0;
   while (written + record.size() <= bytes && QELFifo_FreeSpace(&writer) >= record.size()) {
      QELFifo_Write(&writer, record.data(), record.size());
      written += record.size();
   }
   return written;
}

// Returns once the thread has found the FIFO empty after the request. The bytes gathered so far
// stay available from FifoBBytes.
void
HostPeer::StopFifoBDrain()
{
   if (drain_.joinable()) {
      drainStop_ = true;
      drain_.join();
   }
}

std::vector<uint8>
HostPeer::FifoBBytes()
{
   std::lock_guard<std::mutex> lock(mutex_);
   return fifoBBytes_;
}

void
HostPeer::CloseHostFdsInChild()
{
   /* Only the renderer's end stays: the child must not keep the host's end
    * open, or the host would never see it hang up. */
   close(hostSock_);
   // These are close-on-exec, but a child of StartFunction never calls exec, so they are closed by
   // hand. A child that needs the memfd and the eventfds gets its own through the device's pieces
   // request.
   close(stopFd_);
   close(toHost_);
   close(toRenderer_);
   close(memfd_);
}

// Takes over fd and closes it when the thread ends.
void
HostPeer::CollectOutput(int fd)
{
   output_ = std::thread([this, fd] {
      char buf[4096];
      for (;;) {
         struct pollfd pfd[2] = { { fd, POLLIN, 0 }, { stopFd_, POLLIN, 0 } };
         if (poll(pfd, 2, -1) < 0 && errno != EINTR) {
            break;
         }
         // The pipe is looked at before the stop flag, so text that is already in it is still
         // collected.
         if (pfd[0].revents != 0) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
               break;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            outputText_.append(buf, (size_t)n);
         } else if (pfd[1].revents != 0) {
            break;
         }
      }
      close(fd);
   });
}

// Forks and runs inChild in the child, which is expected not to return. The parent gives up the
// renderer's end afterwards, so a peer starts one child in its lifetime.
bool
HostPeer::ForkChild(const std::function<void()> &inChild, bool captureOutput)
{
   if (!Ok() || pid_ > 0 || rendererFd_ < 0) {
      return false;
   }
   if (output_.joinable()) {
      output_.join();
   }
   int pipeFds[2] = { -1, -1 };
   if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0) {
      return false;
   }
   // Text still buffered here would be copied into the child and printed a second time when the
   // child flushes.
   fflush(stdout);
   fflush(stderr);
   /* The peer's threads allocate under mutex_: none is inside such an
    * allocation while the child is forked. The child never takes mutex_. */
   std::unique_lock<std::mutex> forking(mutex_);
   pid_t pid = fork();
   if (pid != 0) {
      forking.unlock();
   }
   if (pid < 0) {
      CloseFd(pipeFds[0]);
      CloseFd(pipeFds[1]);
      return false;
   }
   if (pid == 0) {
      if (captureOutput) {
         // dup2 clears close-on-exec on the copies, so they survive an exec while the pipe's own
         // descriptors do not.
         dup2(pipeFds[1], STDOUT_FILENO);
         dup2(pipeFds[1], STDERR_FILENO);
      }
      inChild();
      // _exit skips the destructors and exit handlers that belong to the parent.
      _exit(127);
   }
   pid_ = pid;
   CloseFd(rendererFd_);           /* the child holds the renderer's end now */
   if (captureOutput) {
      // As long as the parent held a write end, the output thread would never see the end of the
      // pipe.
      close(pipeFds[1]);
      CollectOutput(pipeFds[0]);
   }
   return true;
}

bool
HostPeer::Start(const std::string &program, const std::vector<std::string> &extraArgs,
                bool captureOutput)
{
   // The descriptor keeps its number across fork and exec, so it can be passed as text.
   std::vector<std::string> args = { program, "--region", std::to_string(options_.regionNumber),
                                     "--tarnHandle", std::to_string(rendererFd_) };
   args.insert(args.end(), extraArgs.begin(), extraArgs.end());
   // The pointers lead into args, which must not change any more. Both are built before the fork
   // and the child only uses its copies.
   std::vector<char *> argv;
   for (auto &a : args) {
      argv.push_back(a.data());
   }
   argv.push_back(nullptr);
   int fd = rendererFd_;
   return ForkChild([&] {
      CloseHostFdsInChild();
      if (!workDir_.empty() && chdir(workDir_.c_str()) != 0) {
         // Exit status 126 stands for a working folder that cannot be entered, 127 for a program
         // that cannot be run.
         _exit(126);
      }
      for (const auto &kv : env_) {
         setenv(kv.first.c_str(), kv.second.c_str(), 1);
      }
      // The one descriptor meant to outlive the exec: the socket end that the program is told of
      // by number.
      int flags = fcntl(fd, F_GETFD);
      fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
      // execv does not search PATH, and a relative program path counts from the working folder
      // entered above.
      execv(argv[0], argv.data());
      _exit(127);
   }, captureOutput);
}

// Runs body in a forked copy of this process, without exec, and makes its result the exit status.
// The child has only the thread that forked, so none of the peer's threads run in it.
bool
HostPeer::StartFunction(const std::function<int(int)> &body)
{
   int fd = rendererFd_;
   return ForkChild([&] {
      CloseHostFdsInChild();
      int rc = body(fd);
      // _exit does not flush stdio, so the text that body printed would be lost without this.
      fflush(stdout);
      fflush(stderr);
      _exit(rc);
   }, true);
}

// Reaps the child and joins the output thread, so Output() is complete once this returns true. A
// negative timeout blocks in waitpid; any other polls until the deadline.
bool
HostPeer::Wait(int timeoutMs, int *status)
{
   // A pid_ of 0 marks a child already reaped, perhaps by ChildRunning, whose status was kept in
   // waitStatus_. A negative one gives false.
   if (pid_ <= 0) {
      if (output_.joinable()) {
         output_.join();
      }
      *status = waitStatus_;
      return pid_ == 0;
   }
   Deadline deadline(timeoutMs);
   for (;;) {
      pid_t r = waitpid(pid_, &waitStatus_, timeoutMs < 0 ? 0 : WNOHANG);
      if (r == pid_) {
         // Cleared at once, because the system may give the number to another process and Kill
         // must not reach that one.
         pid_ = 0;
         *status = waitStatus_;
         if (output_.joinable()) {
            output_.join();
         }
         return true;
      }
      if (r < 0 && errno != EINTR) {
         return false;
      }
      if (deadline.Passed()) {
         return false;
      }
      ShortPause();
   }
}

/* A child was started and is gone: waiting for it is pointless. */
bool
HostPeer::ChildEnded()
{
   // Before a start pid_ is negative and the answer is false, so waits begun before a child exists
   // go on until their deadline.
   return pid_ >= 0 && !ChildRunning();
}

// Has a side effect: a child that has exited is reaped here, and its status is kept for a later
// Wait.
bool
HostPeer::ChildRunning()
{
   if (pid_ <= 0) {
      return false;
   }
   pid_t r = waitpid(pid_, &waitStatus_, WNOHANG);
   if (r == pid_) {
      pid_ = 0;
      return false;
   }
   return true;
}

// The test keeps 0 and negative values away from kill, which would take them as process groups.
// The child is not reaped here.
void
HostPeer::Kill(int sig)
{
   if (pid_ > 0) {
      kill(pid_, sig);
   }
}

std::string
HostPeer::Output()
{
   std::lock_guard<std::mutex> lock(mutex_);
   return outputText_;
}

/* ---- Host settings and buffers ---- */

namespace {

/* The settings a configuration image is filled from (under fillMutex). */
std::mutex fillMutex;
// The callbacks below have no argument for a context, so the dictionary reaches them through this
// variable. It is set only while BuildImage holds fillMutex, which lets several peers build images
// in turn.
const Dictionary *fillSettings;

Bool
SettingBool(Bool def, const char *key)
{
   return Dict_GetBool(fillSettings, def, key);
}

// Serves for the tri-state settings as well as for the whole numbers.
int32
SettingLong(int32 def, const char *key)
{
   return Dict_GetLong(fillSettings, def, key);
}

int64
SettingInt64(int64 def, const char *key)
{
   return Dict_GetInt64(fillSettings, def, key);
}

char *
SettingString(const char *def, const char *key)
{
   return Dict_GetString(fillSettings, def, key);
}

Bool
NoUnsafeFeatures(void)
{
   return FALSE;
}

/* The host's own record: the defaults with its settings, valid, and no
 * string pointers (the renderer takes strings from the text). */
void
BuildImage(const Dictionary *settings, QELConfig *image)
{
   std::lock_guard<std::mutex> lock(fillMutex);
   fillSettings = settings;
   QELConfigSource source = {};
   source.getBool = SettingBool;
   source.getLong = SettingLong;
   source.getTriState = SettingLong;
   source.getInt64 = SettingInt64;
   source.getString = SettingString;
   source.getPathName = SettingString;
   source.configGetBool = SettingBool;
   source.configGetLong = SettingLong;
   source.allowUnsafeFeatures = NoUnsafeFeatures;
   QELConfig_FillFromSource(image, &source);
   for (const QELConfigStringField &f : QELConfigStringFields) {
      // The table gives each string field as an offset into the image. The strings are freed and
      // cleared because a pointer of this process means nothing in the renderer's.
      char **field = (char **)((uint8 *)image + f.offset);
      free(*field);
      *field = nullptr;
   }
   image->valid = 1;
   fillSettings = nullptr;
}

} // namespace

// Rebuilds the whole blob and writes it over the old one, so settings belong before the handshake
// lets the renderer read it.
void
HostPeer::SetSetting(const std::string &key, const std::string &value)
{
   VERIFY(Dict_SetString(settings_, key.c_str(), value.c_str()));
   WriteConfigBlob();
}

std::string
HostPeer::SettingsText() const
{
   char *text = Dictionary_ToText(settings_);
   std::string out = text != nullptr ? text : "";
   free(text);
   return out;
}

// Writes a head, the filled image and the settings as text, each at its fixed offset, and
// publishes the handle after the bytes are in place.
void
HostPeer::WriteConfigBlob(uint64 offset)
{
   QELConfig image;
   BuildImage(settings_, &image);
   std::string text = SettingsText();

   // The extra byte stays zero and ends the text: 20 bytes of text make the blob 21 bytes longer
   // than the text's offset.
   std::vector<uint8> blob(QEL_CONFIG_BLOB_TEXT_OFFSET + text.size() + 1, 0);
   QELConfigBlobHead head = { QEL_CONFIG_SIZE, 0 };
   memcpy(blob.data(), &head, sizeof head);
   memcpy(blob.data() + QEL_CONFIG_BLOB_IMAGE_OFFSET, &image, sizeof image);
   memcpy(blob.data() + QEL_CONFIG_BLOB_TEXT_OFFSET, text.data(), text.size());
   QELDataBufferHandle handle = WriteData(offset, blob.data(), blob.size());
   SetConfigBlob(handle, blob.size());
}

void
HostPeer::WriteCapsReplyBuffer()
{
   // The buffer has at least the full reply size, since CapsReply reads the reply's fields
   // whatever was announced. The size told to the renderer is the option's own and may be smaller.
   std::vector<uint8> zero(std::max<uint64>(options_.capsReplySize, QEL_CAPS_REPLY_SIZE), 0);
   SetCapsReply(WriteData(HOSTPEER_CAPS_REPLY_OFFSET, zero.data(), zero.size()),
                options_.capsReplySize);
}

QELDataBufferHandle
HostPeer::CapsReplyHandle() const
{
   return QELDataBufferHandle_Make(QEL_DATA_BUFFER_REGION, HOSTPEER_CAPS_REPLY_OFFSET);
}

// Copies the reply out of the region, all zeros until the renderer writes it. The copy does not
// wait, so first make sure, for example through the renderer's phase, that the reply is there.
HostPeerCapsReply
HostPeer::CapsReply() const
{
   HostPeerCapsReply reply;
   const uint8 *p = DataArea() + HOSTPEER_CAPS_REPLY_OFFSET;
   memcpy(&reply.kind, p, sizeof reply.kind);
   memcpy(reply.caps, p + QEL_CAPS_REPLY_CAPS_OFFSET, sizeof reply.caps);
   return reply;
}

// Only asks the renderer to leave; Wait is what collects its exit status.
void
HostPeer::SendExit()
{
   SignalRenderer(1u << SBXSignal_Exit);
}

/* ---- Host service ---- */

void
HostPeer::StartHostService()
{
   if (service_.joinable() || !Ok()) {
      return;
   }
   // Cleared before the thread starts, or a service started again after a stop would end at once.
   serviceStop_ = false;
   service_ = std::thread([this] { HostService(); });
}

// The service looks at the flag at least about every 50 ms, which bounds the time spent in the
// join.
void
HostPeer::StopHostService()
{
   if (service_.joinable()) {
      serviceStop_ = true;
      service_.join();
   }
}

// Stops only the counter: the service still takes notifications, and the ticks missed meanwhile
// are not made up later.
void
HostPeer::FreezeHostAlive(bool frozen)
{
   aliveFrozen_ = frozen;
}

void
HostPeer::SetAutoAckLostRenderer(bool ack)
{
   autoAck_ = ack;
}

void
HostPeer::HostService()
{
   Clock::time_point nextTick = Clock::now();
   while (!serviceStop_.load()) {
      Clock::time_point now = Clock::now();
      if (now >= nextTick) {
         if (!aliveFrozen_.load()) {
            __atomic_fetch_add(&region_->hostAlive, 1, __ATOMIC_ACQ_REL);
         }
         // Steps from the planned time, not from now, so lateness does not add up. If a tick due
         // at 10.0 s is seen at 12.5 s, the counter rises for 10, 11 and 12, and the next wait is
         // for 13.
         nextTick += std::chrono::seconds(1);
         continue;
      }
      int waitMs = (int)std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now)
                      .count();
      struct pollfd pfd = { toHost_, POLLIN, 0 };
      // The 1 makes up for the fraction lost in whole milliseconds: with 0.4 ms left, waitMs is 0
      // and poll would spin. The cap of 50 keeps serviceStop_ noticed.
      if (poll(&pfd, 1, std::min(waitMs + 1, 50)) <= 0) {
         continue;
      }
      uint64 requests = 0;
      if (read(toHost_, &requests, sizeof requests) != sizeof requests) {
         continue;
      }
      HostPeerNotification n;
      n.requests = requests;
      // Taken after the eventfd is read. A signal that lands in between gives its bits to this
      // notification, and its own wake-up may then bring one with no bits.
      n.bits = __atomic_exchange_n(&region_->hostSignals, 0u, __ATOMIC_ACQ_REL);
      if ((n.bits & (1u << HUXSignal_LostRenderer)) != 0 && autoAck_.load()) {
         // Acknowledged before the notification is recorded, so whoever sees the signal in
         // WaitForSignals can count on the answer being out.
         __atomic_store_n(&region_->lostRendererAck, 1, __ATOMIC_RELEASE);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      notifications_.push_back(n);
      seenSignals_ |= n.bits;
      changed_.notify_all();
   }
}

std::vector<HostPeerNotification>
HostPeer::Notifications()
{
   std::lock_guard<std::mutex> lock(mutex_);
   return notifications_;
}

uint32
HostPeer::SeenSignals()
{
   std::lock_guard<std::mutex> lock(mutex_);
   return seenSignals_;
}

// All bits must come in one notification: for bits 3, one with 1 and another with 2 do not count.
// Notifications from before the call count too, as the list is never emptied here.
bool
HostPeer::WaitForSignals(uint32 bits, int timeoutMs)
{
   Deadline deadline(timeoutMs);
   std::unique_lock<std::mutex> lock(mutex_);
   for (;;) {
      for (const HostPeerNotification &n : notifications_) {
         if ((n.bits & bits) == bits) {
            return true;
         }
      }
      if (deadline.Passed()) {
         return false;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(20));
   }
}

/* ---- Forwarded log ---- */

std::vector<HostPeerLogRecord>
HostPeerLogParser::Feed(const uint8 *bytes, uint64 n)
{
   std::vector<HostPeerLogRecord> out;
   // Once a header is wrong there is no telling where the next record begins, so the parser stays
   // stopped.
   if (malformed_) {
      return out;
   }
   buffer_.insert(buffer_.end(), bytes, bytes + n);
   size_t at = 0;
   while (buffer_.size() - at >= sizeof(QELLogRecordHeader)) {
      QELLogRecordHeader h;
      memcpy(&h, buffer_.data() + at, sizeof h);
      bool marker = h.level == QEL_LOG_MARKER_TRUNCATED || h.level == QEL_LOG_MARKER_LOST;
      // A marker's level lies outside the normal range and is allowed only with both lengths 0.
      // The other levels must stay within the maximum, and so must the prefix.
      if ((h.level > QEL_LOG_LEVEL_MAX && !marker) ||
          (marker && (h.prefixLength != 0 || h.messageLength != 0)) ||
          h.prefixLength > QEL_LOG_MAX_PREFIX) {
         malformed_ = true;
         break;
      }
      size_t total = sizeof h + h.prefixLength + h.messageLength;
      // The record is not complete yet and stays buffered for the next call. A prefix of 4 and a
      // message of 10 need 14 bytes after the header; with 13 there, nothing is taken.
      if (buffer_.size() - at < total) {
         break;
      }
      HostPeerLogRecord r;
      r.level = h.level;
      const char *text = (const char *)buffer_.data() + at + sizeof h;
      r.prefix.assign(text, h.prefixLength);
      r.message.assign(text + h.prefixLength, h.messageLength);
      out.push_back(std::move(r));
      at += total;
   }
   // Drops the records taken in one go and keeps the rest of the bytes.
   buffer_.erase(buffer_.begin(), buffer_.begin() + at);
   return out;
}

// Parses from the first byte with a fresh parser. Both output pointers may be null.
std::vector<HostPeerLogRecord>
HostPeer_ParseLog(const std::vector<uint8> &bytes, bool *malformed, uint64 *pending)
{
   HostPeerLogParser parser;
   std::vector<HostPeerLogRecord> records = parser.Feed(bytes.data(), bytes.size());
   if (malformed != nullptr) {
      *malformed = parser.Malformed();
   }
   if (pending != nullptr) {
      *pending = parser.Pending();
   }
   return records;
}

// Parses all that the drain has gathered so far, so without StartFifoBDrain there is nothing to
// find. A record still cut off at the end is left out.
std::vector<HostPeerLogRecord>
HostPeer::LogRecords(bool *malformed)
{
   return HostPeer_ParseLog(FifoBBytes(), malformed);
}

std::string
HostPeer::LogText()
{
   std::string all;
   for (const HostPeerLogRecord &r : LogRecords()) {
      all += r.message;
      // Adds a line end only where a message lacks one. The test for an empty string comes first
      // because back() must not be called on one.
      if (all.empty() || all.back() != '\n') {
         all += '\n';
      }
   }
   return all;
}

// Counts the records whose message holds the text, not how often it occurs. Prefixes are not
// searched, and text split over two records is not found.
size_t
HostPeer::CountLog(const std::string &text)
{
   size_t count = 0;
   for (const HostPeerLogRecord &r : LogRecords()) {
      count += r.message.find(text) != std::string::npos;
   }
   return count;
}

bool
HostPeer::WaitForLog(const std::string &text, int timeoutMs)
{
   Deadline deadline(timeoutMs);
   for (;;) {
      if (CountLog(text) != 0) {
         return true;
      }
      if (deadline.Passed()) {
         return false;
      }
      if (ChildEnded()) {
         /* What the child wrote last is still being drained. */
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         return CountLog(text) != 0;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      // The lock is free between CountLog and here, so a notification can slip by unseen; the 20
      // ms limit makes sure the log is looked at again.
      changed_.wait_for(lock, std::chrono::milliseconds(20));
   }
}

/* ---- Statistics table ---- */

const HostPeerStat *
HostPeerStatsTable::Find(const std::string &name) const
{
   // The first entry of that name wins. The pointer leads into entries and is no longer valid once
   // the table is read anew.
   for (const HostPeerStat &e : entries) {
      if (e.name == name) {
         return &e;
      }
   }
   return nullptr;
}

bool
HostPeer::ReadStatsTable(HostPeerStatsTable *table) const
{
   if (!options_.statsBuild || region_ == nullptr) {
      return false;
   }
   const QELStatsChannel *channel =
      (const QELStatsChannel *)(Bytes() + QEL_REGION_STATS_TABLE_OFFSET);
   /* A fill is complete once its generation is published: read it first. */
   table->generation = __atomic_load_n(&channel->generation, __ATOMIC_ACQUIRE);
   // Kept as found in the region, so it may exceed the number of entries copied; n caps the loop
   // at what the channel can hold.
   table->count = __atomic_load_n(&channel->count, __ATOMIC_RELAXED);
   uint32 n = std::min<uint32>(table->count, QEL_STATS_CHANNEL_ENTRIES);
   table->entries.clear();
   table->entries.reserve(n);
   for (uint32 i = 0; i < n; i++) {
      const QELStatsChannelEntry &e = channel->entries[i];
      HostPeerStat stat;
      // A name that fills its field has no terminating zero, so the length is bounded by the
      // field.
      stat.name.assign(e.name, strnlen(e.name, sizeof e.name));
      stat.kind = e.kind;
      for (uint32 v = 0; v < 3; v++) {
         stat.values[v] = __atomic_load_n(&e.values[v], __ATOMIC_RELAXED);
      }
      table->entries.push_back(std::move(stat));
   }
   return true;
}

// Overwrites the count in the shared table and nothing else. Without a statistics build there is
// no table to write to, and the call does nothing.
void
HostPeer::SetStatsCount(uint32 count)
{
   if (options_.statsBuild && region_ != nullptr) {
      QELStatsChannel *channel = (QELStatsChannel *)(Bytes() + QEL_REGION_STATS_TABLE_OFFSET);
      __atomic_store_n(&channel->count, count, __ATOMIC_RELEASE);
   }
}
