/*
 * The guest RPC channel: the replaceable table and the stand-in endpoint.
 */
#include "base/backdoor.h"

#include "base/util.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

/* The stand-in's one channel. */
struct StandInState {
   // Held by StandInCall for the whole of each call; it protects all the other fields.
   std::mutex lock;
   bool open = false;
   uint32 cookie1 = 0;
   uint32 cookie2 = 0;
   uint32 expected = 0;       /* request length announced */
   std::string request;
   std::string reply;
   // Index of the next reply byte to hand out.
   size_t replyPos = 0;
};

StandInState gStandIn;
// Atomic, so the table can be swapped while other threads make calls.
std::atomic<const BackdoorOps *> gOps{&BackdoorStandInOps};

// Exactly two characters long: SimpleGuestRPC_Log accepts this prefix and panics on any text after
// it.
const std::string kStandInReply = "1 ";
const uint16 kStandInChannel = 1;

/* The request is complete: "deliver" it and prepare the answer. */
void
Deliver(StandInState &s)
{
   std::string line = "Backdoor: " + s.request;
   // The prefix makes the line non-empty, so back() is valid even for an empty request. A newline
   // is added only when the request lacks one.
   if (line.back() != '\n') {
      line += '\n';
   }
   Util_WriteAll(STDERR_FILENO, line.data(), line.size());
   s.reply = kStandInReply;
   s.replyPos = 0;
   s.request.clear();
}

// Plays the hypervisor's side of the message protocol. Status starts at 0 and is set to success
// only where a step is accepted, so each early return reports a failure to the caller.
void
StandInCall(BackdoorProto *bp)
{
   std::lock_guard<std::mutex> guard(gStandIn.lock);
   StandInState &s = gStandIn;
   bp->status = 0;
   bp->value = 0;
   bp->type = 0;
   if (bp->command == BDOOR_MSG_OPEN) {
      /* A new open replaces a channel that was left open. */
      if (bp->argument != BDOOR_RPC_PROTOCOL) {
         return;
      }
      s.open = true;
      // Each open yields new cookies, so calls that still carry those of an earlier channel are
      // refused. The first open gives 0x9E3779B9 and its complement 0x61C88646.
      s.cookie1 += 0x9E3779B9u;
      s.cookie2 = ~s.cookie1;
      s.request.clear();
      s.reply.clear();
      s.expected = 0;
      bp->channel = kStandInChannel;
      bp->cookie1 = s.cookie1;
      bp->cookie2 = s.cookie2;
      bp->status = BDOOR_STATUS_SUCCESS;
      return;
   }
   if (!s.open || bp->channel != kStandInChannel || bp->cookie1 != s.cookie1 ||
       bp->cookie2 != s.cookie2) {
      return;
   }
   switch (bp->command) {
   case BDOOR_MSG_SENDSIZE:
      s.expected = bp->argument;
      s.request.clear();
      s.reply.clear();
      // No payload call follows an announced length of 0, so the request is delivered at once.
      if (s.expected == 0) {
         Deliver(s);
      }
      bp->status = BDOOR_STATUS_SUCCESS;
      break;
   case BDOOR_MSG_SENDPAYLOAD: {
      // The loop below adds no more than left bytes, so the request cannot outgrow the announced
      // length and this subtraction does not wrap.
      size_t left = s.expected - s.request.size();
      if (left == 0) {
         return;
      }
      // Takes the low byte first, matching PackWord. With 2 bytes left, the upper half of the word
      // is ignored.
      for (size_t i = 0; i < 4 && i < left; i++) {
         s.request += (char)((bp->argument >> (8 * i)) & 0xFF);
      }
      if (s.request.size() == s.expected) {
         Deliver(s);
      }
      bp->status = BDOOR_STATUS_SUCCESS;
      break;
   }
   case BDOOR_MSG_RECVSIZE:
      bp->status = BDOOR_STATUS_SUCCESS;
      // Without a pending reply the status is plain success, which ReceiveReply takes as an empty
      // answer.
      if (!s.reply.empty()) {
         bp->status |= BDOOR_STATUS_DATA;
         bp->value = (uint32)s.reply.size();
      }
      break;
   case BDOOR_MSG_RECVPAYLOAD: {
      if (bp->argument != 1 || s.replyPos >= s.reply.size()) {
         return;
      }
      uint32 word = 0;
      for (size_t i = 0; i < 4 && s.replyPos < s.reply.size(); i++, s.replyPos++) {
         // Going through uint8 keeps a character above 0x7F from being sign-extended over the
         // other bytes. The reply "1 " gives 0x2031.
         word |= (uint32)(uint8)s.reply[s.replyPos] << (8 * i);
      }
      bp->value = word;
      bp->type = BDOOR_REPLY_TYPE_DATA;
      bp->status = BDOOR_STATUS_SUCCESS;
      break;
   }
   case BDOOR_MSG_RECVSTATUS:
      if (bp->argument != 1) {
         return;
      }
      // The acknowledgement discards the reply, so asking for its size again finds no data.
      s.reply.clear();
      s.replyPos = 0;
      bp->status = BDOOR_STATUS_SUCCESS;
      break;
   case BDOOR_MSG_CLOSE:
      // The cookies are kept, because the next open derives its own from them.
      s.open = false;
      bp->status = BDOOR_STATUS_SUCCESS;
      break;
   default:
      break;
   }
}

/* The stand-in never offers high bandwidth. */
void
StandInHbOut(BackdoorProto *bp, const uint8 *data, uint32 size)
{
   (void)data;
   (void)size;
   // Status 0 has neither the success nor the checkpoint bit, so SendRequest would treat it as
   // final and not retry.
   bp->status = 0;
}

// Fails in the same way as StandInHbOut and leaves the buffer unwritten.
void
StandInHbIn(BackdoorProto *bp, uint8 *data, uint32 size)
{
   (void)data;
   (void)size;
   bp->status = 0;
}

} // namespace

const BackdoorOps BackdoorStandInOps = {
   StandInCall,
   StandInHbOut,
   StandInHbIn,
};

const BackdoorOps *
Backdoor_SetOps(const BackdoorOps *ops)
{
   return gOps.exchange(ops != NULL ? ops : &BackdoorStandInOps);
}

void
Backdoor(BackdoorProto *bp)
{
   // The table is looked up on each call, so a swap in the middle of an exchange sends the
   // remaining steps to the new table, which may not know the channel.
   gOps.load()->call(bp);
}

void
Backdoor_HbOut(BackdoorProto *bp, const uint8 *data, uint32 size)
{
   gOps.load()->hbOut(bp, data, size);
}

void
Backdoor_HbIn(BackdoorProto *bp, uint8 *data, uint32 size)
{
   gOps.load()->hbIn(bp, data, size);
}
