/*
 * Common pieces of the replay tests: a byte ring in memory standing in for
 * FIFO A, handlers that record what reaches them, temporary slot patches of
 * the protected dispatch page, and a fixture in which the calling thread is the svga thread, holds
 * glLock and has the replay set up over the ring (the selected renderer's
 * caps are those of tests/fakes/selectedRendererCaps.h).
 */
#pragma once

#include "base/log.h"
#include "base/panic.h"
#include "base/vthread.h"
#include "main/qelLocks.h"
#include "main/qelThread.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelReplayProtocol.h"
#include "role/replay/qelReplay.h"
#include "role/replay/replayFifo.h"
#include "tests/fakes/selectedRendererCaps.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

/* A QELFifo pair (host writer, renderer reader) over memory. */
class MemRing {
public:
   explicit MemRing(uint64 size) : data_(size)
   {
      QELFifo_Init(&writer, indices_, data_.data(), size, QELFIFO_END_WRITER);
      QELFifo_Init(&reader, indices_, data_.data(), size, QELFIFO_END_READER);
   }

   void Write(const void *bytes, uint64 n) { QELFifo_Write(&writer, bytes, n); }

   void WriteRecord(uint32 id, uint32 size, const void *payload = nullptr, uint64 length = 0)
   {
      QELReplayCmdHeader header = { id, size };
      Write(&header, sizeof header);
      Write(payload, length);
   }

   /* A control record with a payload of the table's length (zero bytes if none given). */
   void WriteControl(uint32 n, const void *payload = nullptr)
   {
      uint32 length = QELReplay_ControlPayloadSize[n];
      std::vector<uint8> zero(length);
      WriteRecord(QELREPLAY_CONTROL_CMD_ID, n, payload != nullptr ? payload : zero.data(),
                  length);
   }

   uint64 Pending() const { return QELFifo_Available(&reader); }

   QELFifo writer = {};
   QELFifo reader = {};

private:
   uint64 indices_[2] = { 0, 0 };
   std::vector<uint8> data_;
};

/* What the recording handlers saw. */
struct RecordedCall {
   uint32 slot;
   std::vector<uint8> payload;
};

inline std::vector<RecordedCall> &RecordedCalls()
{
   static std::vector<RecordedCall> calls;
   return calls;
}

/* A handler that records its payload and returns 256, one per slot. */
template <uint32 Slot>
uint32 RecordingHandler(const void *payload, uint32 bytes)
{
   const uint8 *p = (const uint8 *)payload;
   RecordedCalls().push_back({ Slot, std::vector<uint8>(p, p + bytes) });
   return REPLAYFIFO_CMD_DONE;
}

/* Replaces one slot of the protected dispatch page while it lives. */
class SlotPatch {
public:
   SlotPatch(uint32 slot, ReplayFifoCmdFunc handler) : slot_(slot)
   {
      old_ = Set(slot, handler);
   }
   ~SlotPatch() { Set(slot_, old_); }
   SlotPatch(const SlotPatch &) = delete;
   SlotPatch &operator=(const SlotPatch &) = delete;

private:
   static ReplayFifoCmdFunc Set(uint32 slot, ReplayFifoCmdFunc handler)
   {
      ReplayFifoCmdFunc *page = const_cast<ReplayFifoCmdFunc *>(ReplayFifo_GetDispatchPage());
      QELHost_MemProtect(page, REPLAYFIFO_PAGE_SIZE, FALSE);
      ReplayFifoCmdFunc old = page[slot];
      page[slot] = handler;
      QELHost_MemProtect(page, REPLAYFIFO_PAGE_SIZE, TRUE);
      return old;
   }

   uint32 slot_;
   ReplayFifoCmdFunc old_;
};

/*
 * What the svga thread does between replay steps: the guest-error action
 * ends the process; other actions are dropped. Replays until fewer than 8
 * bytes are queued or a pass consumed nothing. Returns the actions taken.
 */
inline uint32
DriveReplay(void)
{
   uint32 taken = 0;
   for (;;) {
      uint32 actions = QELThread_TakeSVGAActions();
      taken |= actions;
      if (actions & QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic)) {
         Panic("SVGA Error Panic\n");
      }
      uint64 before = ReplayFifo_CmdFifoAvailable();
      if (before < sizeof(QELReplayCmdHeader)) {
         return taken;
      }
      ReplayFifo_Run();
      if (ReplayFifo_CmdFifoAvailable() == before && !QELThread_HasPendingActions()) {
         return taken;
      }
   }
}

/* The svga thread's state around a replay: locks, pools, glLock. */
class SVGAThreadEnv : public testing::Test {
protected:
   static void SetUpTestSuite()
   {
      if (!QELLocks_Exist()) {
         QELLocks_Init();
      }
   }

   void SetUp() override
   {
      testing::FLAGS_gtest_death_test_style = "threadsafe";
      QELMemMgrInitPoolData();
      QELMemMgr_PowerOn();
      QELThread_SetSVGAThreadID(VThread_CurID());
      QELThread_TakeSVGAActions();
      RecordedCalls().clear();
      FakeSelectedCaps_Reset();
      QELGL_Lock();
   }

   /* Fills the configuration record from the preferences set now. */
   static void LoadConfig()
   {
      if (QELConfig_IsValid()) {
         QELConfig_Exit();
      }
      QELConfig_InitFromPrefs(TRUE);
   }

   void TearDown() override
   {
      if (ReplayFifo_IsInitialized()) {
         QELReplay_Cleanup();
      }
      if (QELConfig_IsValid()) {
         QELConfig_Exit();
      }
      QELThread_TakeSVGAActions();
      QELGL_Unlock();
      QELThread_SetSVGAThreadID(VTHREAD_INVALID_ID);
      QELMemMgr_PowerOff();
      QELMemMgr_Exit();
   }
};

/* The replay set up over a 1 MiB ring in memory. */
class ReplayMemTest : public SVGAThreadEnv {
protected:
   void SetUp() override
   {
      SVGAThreadEnv::SetUp();
      QELReplay_Setup(&ring.reader);
   }

   MemRing ring{ 1u << 20 };
};
