/*
 * Log lines to the hypervisor: the guest RPC exchange against a scripted
 * endpoint, and the stand-in endpoint of this machine.
 */
#include "apps/jailKeeper/simpleguestrpc.h"

#include "base/backdoor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

/* A scripted hypervisor endpoint: takes requests, answers with a reply. */
struct Endpoint {
   bool openFails = false;
   // Sets the HB flag in both size answers, which makes the client move the data through HbOut and
   // HbIn.
   bool highBandwidth = false;
   std::string reply = "1 ";
   uint32 replyType = BDOOR_REPLY_TYPE_DATA;
   /* The n-th call (0-based) of this command fails, with these flags. */
   uint32 failCommand = 0;
   int failAt = -1;              /* -2: every call fails */
   uint32 failStatus = 0;

   // In call order. High-bandwidth calls are marked with bit 31 for sending and bit 30 for
   // receiving, so they can be counted apart from each other.
   std::vector<uint32> commands;
   std::vector<std::string> requests;   /* every complete request */
   std::string request;
   uint32 expected = 0;
   size_t replyPos = 0;
   std::map<uint32, int> seen;

   bool Fail(uint32 command, BackdoorProto *bp)
   {
      // Counted for each command separately, and also when the call does not fail, so failAt
      // refers to calls of failCommand alone.
      int n = seen[command]++;
      /* Past 1000 calls the failures stop, so that a loop without a
       * bound still ends (and the test fails on the count). */
      if (command == failCommand && (n == failAt || (failAt == -2 && n < 1000))) {
         // This is the whole status: the callers return at once, so the success bit is never added
         // to it.
         bp->status = failStatus;
         return true;
      }
      return false;
   }
};

// The operations are plain functions without a context argument and find the endpoint of the
// current test through this pointer, so it must be set before they are installed.
Endpoint *gEndpoint;

// Plays one command. The status starts at 0 and gets its success bit only on the last line, so
// each early return is a failure to the client.
void
Call(BackdoorProto *bp)
{
   Endpoint &e = *gEndpoint;
   e.commands.push_back(bp->command);
   bp->status = 0;
   if (e.Fail(bp->command, bp)) {
      return;
   }
   uint32 hb = e.highBandwidth ? BDOOR_STATUS_HB : 0;
   switch (bp->command) {
   case BDOOR_MSG_OPEN:
      if (e.openFails || bp->argument != BDOOR_RPC_PROTOCOL) {
         return;
      }
      // Fixed values that the client must send back with each later command.
      bp->channel = 7;
      bp->cookie1 = 0x1111;
      bp->cookie2 = 0x2222;
      break;
   case BDOOR_MSG_SENDSIZE:
      e.expected = bp->argument;
      // A new size discards what was collected, so a restarted request is not joined to its first
      // attempt.
      e.request.clear();
      bp->status = hb;
      break;
   case BDOOR_MSG_SENDPAYLOAD:
      // Takes the lowest byte first and stops at the announced size, which drops the padding of
      // the last word: of 13 bytes, the fourth word gives one.
      for (int i = 0; i < 4 && e.request.size() < e.expected; i++) {
         e.request += (char)(bp->argument >> (8 * i));
      }
      // A surplus word after the last would record the request again, which the tests notice in
      // the number of requests.
      if (e.request.size() == e.expected) {
         e.requests.push_back(e.request);
      }
      break;
   case BDOOR_MSG_RECVSIZE:
      // A repeated size command starts the reply again from its first byte.
      e.replyPos = 0;
      // An empty reply still succeeds, but without the data flag and without a length.
      if (!e.reply.empty()) {
         bp->status = BDOOR_STATUS_DATA | hb;
         bp->value = (uint32)e.reply.size();
      }
      break;
   case BDOOR_MSG_RECVPAYLOAD: {
      uint32 word = 0;
      for (int i = 0; i < 4 && e.replyPos < e.reply.size(); i++, e.replyPos++) {
         // The cast through uint8 keeps a byte above 0x7F from spreading its sign over the word.
         // The reply "1 " becomes 0x2031.
         word |= (uint32)(uint8)e.reply[e.replyPos] << (8 * i);
      }
      bp->value = word;
      bp->type = e.replyType;
      break;
   }
   case BDOOR_MSG_RECVSTATUS:
   case BDOOR_MSG_CLOSE:
      break;
   default:
      return;
   }
   // A wrong channel or cookie leaves the success bit unset. Opening is left out, since it is what
   // assigns these values.
   if (bp->command != BDOOR_MSG_OPEN &&
       (bp->channel != 7 || bp->cookie1 != 0x1111 || bp->cookie2 != 0x2222)) {
      return;
   }
   bp->status |= BDOOR_STATUS_SUCCESS;
}

void
HbOut(BackdoorProto *bp, const uint8 *data, uint32 size)
{
   Endpoint &e = *gEndpoint;
   e.commands.push_back(bp->command | 0x80000000u);
   bp->status = 0;
   if (e.Fail(bp->command | 0x80000000u, bp)) {
      return;
   }
   // The request arrives in one piece, so it counts as complete without a size comparison.
   e.request.assign((const char *)data, size);
   e.requests.push_back(e.request);
   bp->status = BDOOR_STATUS_SUCCESS;
}

void
HbIn(BackdoorProto *bp, uint8 *data, uint32 size)
{
   Endpoint &e = *gEndpoint;
   e.commands.push_back(bp->command | 0x40000000u);
   bp->status = 0;
   if (e.Fail(bp->command | 0x40000000u, bp)) {
      return;
   }
   // Copies as much as the client asks for, which must not exceed the length announced by the size
   // command.
   memcpy(data, e.reply.data(), size);
   bp->status = BDOOR_STATUS_SUCCESS;
}

const BackdoorOps kScripted = { Call, HbOut, HbIn };

class GuestRPC : public ::testing::Test {
protected:
   void SetUp() override
   {
      gEndpoint = &endpoint;
      // The former operations are kept and put back in TearDown, because they are global to the
      // program and later tests use them.
      previous = Backdoor_SetOps(&kScripted);
   }
   void TearDown() override { Backdoor_SetOps(previous); }

   size_t Count(uint32 command) const
   {
      size_t n = 0;
      for (uint32 c : endpoint.commands) {
         // The comparison adds 1 for a match and 0 otherwise.
         n += c == command;
      }
      return n;
   }

   Endpoint endpoint;
   const BackdoorOps *previous = nullptr;
};

TEST_F(GuestRPC, LineReachesTheEndpointWordByWordAndTheChannelCloses)
{
   /* 4 + 9 bytes: three whole words and one byte packed into the last. */
   SimpleGuestRPC_Log("abcdefghi");
   ASSERT_EQ(endpoint.requests.size(), 1u);
   EXPECT_EQ(endpoint.requests[0], "log abcdefghi");
   EXPECT_EQ(Count(BDOOR_MSG_SENDPAYLOAD), 4u);
   // The two-byte reply fits in one word.
   EXPECT_EQ(Count(BDOOR_MSG_RECVPAYLOAD), 1u);
   EXPECT_EQ(Count(BDOOR_MSG_RECVSTATUS), 1u);
   ASSERT_FALSE(endpoint.commands.empty());
   EXPECT_EQ(endpoint.commands.front(), BDOOR_MSG_OPEN);
   EXPECT_EQ(endpoint.commands.back(), BDOOR_MSG_CLOSE);
}

TEST_F(GuestRPC, LongTextIsCutToOneRequestOf512Bytes)
{
   std::string text(600, 'x');
   // "log " takes 4 of the 512 bytes, which leaves 508 for the text: index 507 is the last
   // character kept and 508 the first one dropped.
   text[507] = 'L';
   text[508] = 'N';
   SimpleGuestRPC_Log(text.c_str());
   ASSERT_EQ(endpoint.requests.size(), 1u);
   EXPECT_EQ(endpoint.requests[0].size(), 512u);
   EXPECT_EQ(endpoint.requests[0], "log " + text.substr(0, 508));
   EXPECT_EQ(endpoint.requests[0].back(), 'L');
}

TEST_F(GuestRPC, HighBandwidthMovesRequestAndReplyWhole)
{
   endpoint.highBandwidth = true;
   SimpleGuestRPC_Log("hello");
   ASSERT_EQ(endpoint.requests.size(), 1u);
   EXPECT_EQ(endpoint.requests[0], "log hello");
   EXPECT_EQ(Count(BDOOR_HB_MESSAGE | 0x80000000u), 1u);
   EXPECT_EQ(Count(BDOOR_HB_MESSAGE | 0x40000000u), 1u);
   EXPECT_EQ(Count(BDOOR_MSG_SENDPAYLOAD), 0u);
   EXPECT_EQ(Count(BDOOR_MSG_RECVPAYLOAD), 0u);
}

TEST_F(GuestRPC, WithoutAChannelNothingIsSent)
{
   endpoint.openFails = true;
   SimpleGuestRPC_Log("hello");
   // With no channel there is nothing to close either, so the open stays the only command.
   EXPECT_EQ(endpoint.commands, std::vector<uint32>{BDOOR_MSG_OPEN});
}

/* Failures of each step: a checkpoint repeats the step's phase, anything
 * else closes the channel without a reply check. */
struct StepFailure {
   const char *name;
   uint32 command;
   bool highBandwidth;
   uint32 status;
   uint32 restartedCommand;    /* sent twice after a retry; 0: no retry */
   // Whether the endpoint got the complete request, which can be so even when the exchange fails
   // later.
   bool delivered;
};

class GuestRPCFailure : public GuestRPC, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(GuestRPCFailure, RetriesOnlyAtACheckpoint)
{
   const StepFailure &f = GetParam();
   endpoint.highBandwidth = f.highBandwidth;
   endpoint.failCommand = f.command;
   // Only the first call fails, so a retry goes through.
   endpoint.failAt = 0;
   endpoint.failStatus = f.status;
   SimpleGuestRPC_Log("0123456789");
   EXPECT_EQ(endpoint.requests.empty(), !f.delivered);
   if (f.restartedCommand != 0) {
      // Two means the first attempt and one restart.
      EXPECT_EQ(Count(f.restartedCommand), 2u);
   }
   EXPECT_EQ(endpoint.commands.back(), BDOOR_MSG_CLOSE);
   EXPECT_EQ(Count(BDOOR_MSG_CLOSE), 1u);
}

const uint32 kCp = BDOOR_STATUS_CHECKPOINT;

// A checkpoint leads back to the size command of its phase: BDOOR_MSG_SENDSIZE while sending,
// BDOOR_MSG_RECVSIZE while receiving or acknowledging. A checkpoint on the sending size command
// itself is not retried. The rows that fail in the reply phase count as delivered, since the
// request was complete by then.
INSTANTIATE_TEST_SUITE_P(
   Steps, GuestRPCFailure,
   ::testing::Values(
      StepFailure{ "SizeFails", BDOOR_MSG_SENDSIZE, false, 0, 0, false },
      StepFailure{ "SizeFailsAtCheckpoint", BDOOR_MSG_SENDSIZE, false, kCp, 0, false },
      StepFailure{ "PayloadFails", BDOOR_MSG_SENDPAYLOAD, false, 0, 0, false },
      StepFailure{ "PayloadCheckpoint", BDOOR_MSG_SENDPAYLOAD, false, kCp, BDOOR_MSG_SENDSIZE,
                   true },
      StepFailure{ "HbOutCheckpoint", BDOOR_HB_MESSAGE | 0x80000000u, true, kCp,
                   BDOOR_MSG_SENDSIZE, true },
      StepFailure{ "HbOutFails", BDOOR_HB_MESSAGE | 0x80000000u, true, 0, 0, false },
      StepFailure{ "ReplySizeFails", BDOOR_MSG_RECVSIZE, false, 0, 0, true },
      StepFailure{ "ReplyPayloadCheckpoint", BDOOR_MSG_RECVPAYLOAD, false, kCp,
                   BDOOR_MSG_RECVSIZE, true },
      StepFailure{ "ReplyPayloadFails", BDOOR_MSG_RECVPAYLOAD, false, 0, 0, true },
      StepFailure{ "HbInCheckpoint", BDOOR_HB_MESSAGE | 0x40000000u, true, kCp,
                   BDOOR_MSG_RECVSIZE, true },
      StepFailure{ "AckCheckpoint", BDOOR_MSG_RECVSTATUS, false, kCp, BDOOR_MSG_RECVSIZE,
                   true },
      StepFailure{ "AckFails", BDOOR_MSG_RECVSTATUS, false, 0, 0, true }),
   [](const ::testing::TestParamInfo<StepFailure> &info) { return info.param.name; });

TEST_F(GuestRPC, CheckpointsWithoutEndGiveUpAfterTheRestarts)
{
   struct {
      uint32 command;
      bool highBandwidth;
      uint32 restarted;
      bool delivered;
   } cases[] = {
      { BDOOR_MSG_SENDPAYLOAD, false, BDOOR_MSG_SENDSIZE, false },
      { BDOOR_HB_MESSAGE | 0x80000000u, true, BDOOR_MSG_SENDSIZE, false },
      { BDOOR_MSG_RECVSTATUS, false, BDOOR_MSG_RECVSIZE, true },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.command);
      // Assigned in place, so gEndpoint stays valid while the counters and records start afresh.
      endpoint = Endpoint{};
      endpoint.highBandwidth = c.highBandwidth;
      endpoint.failCommand = c.command;
      endpoint.failAt = -2;
      endpoint.failStatus = BDOOR_STATUS_CHECKPOINT;
      SimpleGuestRPC_Log("0123456789");
      // The first attempt plus the allowed restarts; without that bound the count would run on to
      // the 1000 at which the endpoint stops failing.
      EXPECT_EQ(Count(c.restarted), 1u + SIMPLEGUESTRPC_MAX_RESTARTS);
      // Endless checkpoints at the acknowledgement repeat only the reply phase, so the request has
      // still arrived.
      EXPECT_EQ(!endpoint.requests.empty(), c.delivered);
      EXPECT_EQ(endpoint.commands.back(), BDOOR_MSG_CLOSE);
      EXPECT_EQ(Count(BDOOR_MSG_CLOSE), 1u);
   }
}

TEST_F(GuestRPC, ReplyOfTheWrongTypeEndsTheExchangeQuietly)
{
   endpoint.replyType = 1;
   // This text would cause a panic if it were taken as a reply, so a quiet end shows that the type
   // was checked first.
   endpoint.reply = "1 unexpected";
   SimpleGuestRPC_Log("hello");
   EXPECT_EQ(Count(BDOOR_MSG_RECVSTATUS), 0u);
   EXPECT_EQ(endpoint.commands.back(), BDOOR_MSG_CLOSE);
}

TEST_F(GuestRPC, FailedCloseSkipsTheReplyCheck)
{
   // Also fatal if it were checked; that the test survives shows that a failed close skips the
   // check.
   endpoint.reply = "garbage";
   endpoint.failCommand = BDOOR_MSG_CLOSE;
   endpoint.failAt = 0;
   SimpleGuestRPC_Log("hello");
   EXPECT_EQ(endpoint.requests.size(), 1u);
}

/* The reply must be exactly "0 " or "1 ". */
struct ReplyCase {
   const char *reply;
   const char *panic;          /* nullptr: accepted */
};

class GuestRPCReply : public GuestRPC, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(GuestRPCReply, OnlyTheTwoAnswersAreAccepted)
{
   const ReplyCase &c = GetParam();
   if (c.panic == nullptr) {
      endpoint.reply = c.reply;
      SimpleGuestRPC_Log("hello");
      EXPECT_EQ(endpoint.requests.size(), 1u);
      return;
   }
   // The statement runs in a child process, so the reply is set inside it and the parent's
   // endpoint stays as it was.
   EXPECT_DEATH(
      {
         endpoint.reply = c.reply;
         SimpleGuestRPC_Log("hello");
      },
      c.panic);
}

// Text after a valid "0 " or "1 " is quoted in the panic. A reply without one of these two
// prefixes, including an empty one or a lone "1", gets the general error.
INSTANTIATE_TEST_SUITE_P(
   Replies, GuestRPCReply,
   ::testing::Values(
      ReplyCase{ "1 ", nullptr }, ReplyCase{ "0 ", nullptr },
      ReplyCase{ "1 more", "SimpleGuestRPC_Log: Unexpected reply when logging: more" },
      ReplyCase{ "0 x", "SimpleGuestRPC_Log: Unexpected reply when logging: x" },
      ReplyCase{ "1", "SimpleGuestRPC_Log: Unexpected error when logging to backdoor" },
      ReplyCase{ "", "SimpleGuestRPC_Log: Unexpected error when logging to backdoor" },
      ReplyCase{ "2 ", "SimpleGuestRPC_Log: Unexpected error when logging to backdoor" },
      ReplyCase{ "1x", "SimpleGuestRPC_Log: Unexpected error when logging to backdoor" }));

TEST_F(GuestRPC, OversizedReplyLengthIsNotReceived)
{
   endpoint.reply = std::string(SIMPLEGUESTRPC_MAX_REPLY + 1, 'x');
   SimpleGuestRPC_Log("hello");
   // The announced length is one above the limit, so the exchange ends at the size step before any
   // data is fetched, and without a panic.
   EXPECT_EQ(Count(BDOOR_MSG_RECVPAYLOAD), 0u);
   EXPECT_EQ(endpoint.commands.back(), BDOOR_MSG_CLOSE);
}

TEST(GuestRPCStandIn, WritesEachRequestAsOneLineAndAnswersOne)
{
   const BackdoorOps *previous = Backdoor_SetOps(NULL);
   testing::internal::CaptureStderr();
   SimpleGuestRPC_Log("first line\n");
   SimpleGuestRPC_Log("second");
   SimpleGuestRPC_Log("");
   std::string err = testing::internal::GetCapturedStderr();
   Backdoor_SetOps(previous);
   // A newline at the end of the text is not doubled, and an empty text still gives a line with
   // the "log " prefix.
   EXPECT_EQ(err, "Backdoor: log first line\nBackdoor: log second\nBackdoor: log \n");
}

} // namespace
