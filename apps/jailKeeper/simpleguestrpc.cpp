/*
 * One guest RPC request per log line: open a channel, send the request,
 * receive and acknowledge the reply, close, then check the reply.
 */
#include "apps/jailKeeper/simpleguestrpc.h"

#include "base/backdoor.h"
#include "base/util.h"

#include <cstdlib>
#include <cstring>

namespace {

// Carries one log line to the hypervisor as a complete request and reply over a channel of its
// own. SimpleGuestRPC_Log opens the channel, then runs SendRequest and, if that succeeds,
// ReceiveReply, restarting a phase from its beginning when a checkpoint interrupted it. Both build
// their steps on Call, which stamps each message with the channel's id and two cookies. Once the
// channel is open it is closed whatever the outcome, and only an exchange that completed has its
// reply checked.
struct Channel {
   uint16 id;
   uint32 cookie1;
   uint32 cookie2;
};

/* One message call on the open channel; returns the status flags. */
uint32
Call(const Channel &ch, uint32 command, uint32 argument, BackdoorProto *bp)
{
   // Clears what the previous call returned, so callers must read value and type before they reuse
   // the same structure.
   memset(bp, 0, sizeof *bp);
   bp->command = command;
   bp->argument = argument;
   bp->channel = ch.id;
   bp->cookie1 = ch.cookie1;
   bp->cookie2 = ch.cookie2;
   Backdoor(bp);
   return bp->status;
}

// Puts the first byte in the low bits: "log " becomes 0x20676F6C. With n below 4 the upper bytes
// stay zero.
uint32
PackWord(const uint8 *p, uint32 n)
{
   uint32 word = 0;
   for (uint32 i = 0; i < n && i < 4; i++) {
      word |= (uint32)p[i] << (8 * i);
   }
   return word;
}

// The reverse of PackWord. It writes just n bytes, which keeps the last, partial word of a reply
// inside the buffer.
void
UnpackWord(uint32 word, uint8 *p, uint32 n)
{
   for (uint32 i = 0; i < n && i < 4; i++) {
      p[i] = (uint8)(word >> (8 * i));
   }
}

// kRetry asks the caller to run the whole phase again; kFailed gives the exchange up.
enum Result { kDone, kRetry, kFailed };

Result
FailureOf(uint32 status)
{
   return (status & BDOOR_STATUS_CHECKPOINT) ? kRetry : kFailed;
}

/* Steps 2 and 3: the length, then the bytes. */
Result
SendRequest(const Channel &ch, const uint8 *request, uint32 length)
{
   BackdoorProto bp;
   uint32 status = Call(ch, BDOOR_MSG_SENDSIZE, length, &bp);
   if (!(status & BDOOR_STATUS_SUCCESS)) {
      return kFailed;
   }
   // An empty request is complete once its length is announced, so no payload follows.
   if (length == 0) {
      return kDone;
   }
   // The endpoint offers the high-bandwidth path in this flag; the bytes then go in one transfer
   // instead of a word at a time.
   if (status & BDOOR_STATUS_HB) {
      memset(&bp, 0, sizeof bp);
      bp.command = BDOOR_HB_MESSAGE;
      bp.channel = ch.id;
      bp.cookie1 = ch.cookie1;
      bp.cookie2 = ch.cookie2;
      Backdoor_HbOut(&bp, request, length);
      return (bp.status & BDOOR_STATUS_SUCCESS) ? kDone : FailureOf(bp.status);
   }
   for (uint32 pos = 0; pos < length; pos += 4) {
      // A request of 10 bytes goes out as 4, 4 and 2.
      uint32 n = length - pos < 4 ? length - pos : 4;
      status = Call(ch, BDOOR_MSG_SENDPAYLOAD, PackWord(request + pos, n), &bp);
      if (!(status & BDOOR_STATUS_SUCCESS)) {
         return FailureOf(status);
      }
   }
   return kDone;
}

/*
 * Steps 4 to 6: the reply's length, its bytes and the acknowledgement. On
 * kDone *reply is the reply (NUL-terminated, malloc'd) or NULL when empty.
 */
Result
ReceiveReply(const Channel &ch, char **reply, uint32 *replyLength)
{
   BackdoorProto bp;
   *reply = NULL;
   *replyLength = 0;
   uint32 status = Call(ch, BDOOR_MSG_RECVSIZE, 0, &bp);
   if (!(status & BDOOR_STATUS_SUCCESS)) {
      return kFailed;
   }
   // No data flag means an empty reply: the phase is done, with *reply still NULL.
   if (!(status & BDOOR_STATUS_DATA)) {
      return kDone;
   }
   uint32 length = bp.value;
   // The length comes from the other side, so it is bounded before it sizes the allocation.
   if (length > SIMPLEGUESTRPC_MAX_REPLY) {
      return kFailed;
   }
   uint8 *buf = (uint8 *)malloc((size_t)length + 1);
   VERIFY(buf != NULL);
   if (status & BDOOR_STATUS_HB) {
      memset(&bp, 0, sizeof bp);
      bp.command = BDOOR_HB_MESSAGE;
      bp.channel = ch.id;
      bp.cookie1 = ch.cookie1;
      bp.cookie2 = ch.cookie2;
      Backdoor_HbIn(&bp, buf, length);
      if (!(bp.status & BDOOR_STATUS_SUCCESS)) {
         free(buf);
         return FailureOf(bp.status);
      }
   } else {
      for (uint32 pos = 0; pos < length; pos += 4) {
         uint32 n = length - pos < 4 ? length - pos : 4;
         status = Call(ch, BDOOR_MSG_RECVPAYLOAD, 1, &bp);
         if (!(status & BDOOR_STATUS_SUCCESS)) {
            free(buf);
            return FailureOf(status);
         }
         if (bp.type != BDOOR_REPLY_TYPE_DATA) {
            free(buf);
            return kFailed;
         }
         UnpackWord(bp.value, buf + pos, n);
      }
   }
   buf[length] = '\0';
   // The buffer is handed over only after the acknowledgement succeeds. Each failing path frees it
   // first, so a restarted phase allocates a new one without leaking the old.
   status = Call(ch, BDOOR_MSG_RECVSTATUS, 1, &bp);
   if (!(status & BDOOR_STATUS_SUCCESS)) {
      free(buf);
      return FailureOf(status);
   }
   *reply = (char *)buf;
   *replyLength = length;
   return kDone;
}

} // namespace

void
SimpleGuestRPC_Log(const char *text)
{
   static const char kPrefix[] = "log ";
   const uint32 prefixLength = sizeof kPrefix - 1;
   size_t textLength = strlen(text);
   // At most 508 bytes of text fit after the 4-byte prefix. The comparison is made in size_t,
   // before the length is narrowed to 32 bits. The request carries no terminating NUL.
   uint32 length = textLength > SIMPLEGUESTRPC_MAX_REQUEST - prefixLength
                      ? SIMPLEGUESTRPC_MAX_REQUEST
                      : (uint32)(prefixLength + textLength);
   uint8 *request = (uint8 *)malloc(length);
   VERIFY(request != NULL);
   memcpy(request, kPrefix, prefixLength);
   memcpy(request + prefixLength, text, length - prefixLength);

   BackdoorProto bp;
   memset(&bp, 0, sizeof bp);
   bp.command = BDOOR_MSG_OPEN;
   bp.argument = BDOOR_RPC_PROTOCOL;
   Backdoor(&bp);
   if (!(bp.status & BDOOR_STATUS_SUCCESS)) {
      free(request);
      return;
   }
   Channel ch = { bp.channel, bp.cookie1, bp.cookie2 };

   // Starting at kRetry lets the first pass run. Attempts 0 to 16 make up to 17 passes: one plus
   // the 16 restarts.
   Result result = kRetry;
   for (uint32 attempt = 0; result == kRetry && attempt <= SIMPLEGUESTRPC_MAX_RESTARTS;
        attempt++) {
      result = SendRequest(ch, request, length);
   }
   free(request);

   char *reply = NULL;
   uint32 replyLength = 0;
   if (result == kDone) {
      result = kRetry;
      for (uint32 attempt = 0; result == kRetry && attempt <= SIMPLEGUESTRPC_MAX_RESTARTS;
           attempt++) {
         result = ReceiveReply(ch, &reply, &replyLength);
      }
   }

   uint32 closeStatus = Call(ch, BDOOR_MSG_CLOSE, 0, &bp);
   // If a phase or the close failed, the line is dropped silently and the reply is not judged.
   if (result == kDone && (closeStatus & BDOOR_STATUS_SUCCESS)) {
      if (replyLength < 2 || reply == NULL ||
          (strncmp(reply, "0 ", 2) != 0 && strncmp(reply, "1 ", 2) != 0)) {
         Panic("%s: Unexpected error when logging to backdoor.\n", "SimpleGuestRPC_Log");
      }
      // Both accepted prefixes are two characters long, so anything longer carries extra text,
      // which the panic message shows.
      if (replyLength > 2) {
         Panic("%s: Unexpected reply when logging: %s\n", "SimpleGuestRPC_Log", reply + 2);
      }
   }
   free(reply);
}
