/*
 * The dispatch table of the replay: which handler serves each command, and
 * the construction of the protected dispatch page.
 *
 * The commands and their handlers are the rows of public/qelReplayProtocol.h.
 * Every row has a slot of its own; a row whose handler does not exist yet
 * names ReplayFifo_CmdUnsupported and is refused like every command without
 * a row. Filling a slot means naming the handler in the row: every handler
 * a row names is declared here from the rows, with the handler contract's
 * signature, so a handler defined with another signature does not link.
 */
#include "role/replay/replayFifo.h"

#include "base/util.h"
#include "main/qelLocks.h"
#include "role/replay/replayFenceCmds.h"
#include "role/replay/replaySurfaceCmds.h"

#include <cstring>

#define DECLARE_CONTROL_HANDLER(n, name, text, size, handler) \
   uint32 handler(const void *payload, uint32 bytes);
#define DECLARE_NO_HANDLER(n, text)
#define DECLARE_3D_HANDLER(name, id, text, fixed, handler) uint32 handler(const void *payload, uint32 bytes);
QELREPLAY_CONTROL_COMMANDS(DECLARE_CONTROL_HANDLER, DECLARE_NO_HANDLER)
QELREPLAY_3D_COMMANDS(DECLARE_3D_HANDLER)
#undef DECLARE_CONTROL_HANDLER
#undef DECLARE_NO_HANDLER
#undef DECLARE_3D_HANDLER

namespace {

#define CONTROL_ENTRY(n, name, text, bytes, handler) { name, text, handler },
#define CONTROL_GAP(n, text)
#define SVGA3D_ENTRY(name, id, text, fixed, handler) { name, text, handler },

/* Control commands, by number. */
const ReplayFifoDispatchEntry kControlEntries[] = {
   QELREPLAY_CONTROL_COMMANDS(CONTROL_ENTRY, CONTROL_GAP)
};

/* SVGA3D commands, by id. */
const ReplayFifoDispatchEntry k3DEntries[] = {
   QELREPLAY_3D_COMMANDS(SVGA3D_ENTRY)
};

#undef CONTROL_ENTRY
#undef CONTROL_GAP
#undef SVGA3D_ENTRY

struct alignas(REPLAYFIFO_PAGE_SIZE) ReplayFifoDispatchPage {
   ReplayFifoCmdFunc slots[REPLAYFIFO_NUM_SLOTS];
   uint8 zero[REPLAYFIFO_PAGE_SIZE - REPLAYFIFO_NUM_SLOTS * sizeof(ReplayFifoCmdFunc)];
};

static_assert(sizeof(ReplayFifoDispatchPage) == REPLAYFIFO_PAGE_SIZE);
static_assert(REPLAYFIFO_FIRST_3D_SLOT == QELREPLAY_CONTROL_COUNT);
static_assert(QELREPLAY_FIRST_3D_CMD_ID - REPLAYFIFO_3D_SLOT_BIAS == REPLAYFIFO_FIRST_3D_SLOT);
static_assert(QELREPLAY_LAST_3D_CMD_ID - REPLAYFIFO_3D_SLOT_BIAS ==
              REPLAYFIFO_UNSUPPORTED_SLOT - 1);

/* The page alone on its memory page; read-only once built. */
ReplayFifoDispatchPage gDispatchPage;

void
SetSlot(ReplayFifoDispatchPage *page, uint32 slot, ReplayFifoCmdFunc handler)
{
   VERIFY(slot < REPLAYFIFO_UNSUPPORTED_SLOT);
   VERIFY(handler != nullptr);
   /* A slot is assigned once. */
   VERIFY(page->slots[slot] == ReplayFifo_CmdUnsupported);
   page->slots[slot] = handler;
}

} // namespace

uint32
ReplayFifo_CmdUnsupported(const void *payload, uint32 bytes)
{
   UNUSED_PARAM(payload);
   UNUSED_PARAM(bytes);
   return REPLAYFIFO_CMD_FAILED;
}

const ReplayFifoDispatchEntry *
ReplayFifo_ControlDispatchEntries(uint32 *count)
{
   *count = ARRAYSIZE(kControlEntries);
   return kControlEntries;
}

const ReplayFifoDispatchEntry *
ReplayFifo_3DDispatchEntries(uint32 *count)
{
   *count = ARRAYSIZE(k3DEntries);
   return k3DEntries;
}

const ReplayFifoCmdFunc *
ReplayFifo_GetDispatchPage(void)
{
   return gDispatchPage.slots;
}

void
ReplayFifo_BuildDispatchPage(void)
{
   ReplayFifoDispatchPage local;
   memset(&local, 0, sizeof local);
   for (uint32 slot = 0; slot < REPLAYFIFO_NUM_SLOTS; slot++) {
      local.slots[slot] = ReplayFifo_CmdUnsupported;
   }
   for (const ReplayFifoDispatchEntry &e : kControlEntries) {
      VERIFY(e.id < QELREPLAY_CONTROL_COUNT);
      SetSlot(&local, e.id, e.handler);
   }
   for (const ReplayFifoDispatchEntry &e : k3DEntries) {
      VERIFY(e.id >= QELREPLAY_FIRST_3D_CMD_ID && e.id <= QELREPLAY_LAST_3D_CMD_ID);
      SetSlot(&local, e.id - REPLAYFIFO_3D_SLOT_BIAS, e.handler);
   }
   VERIFY(local.slots[REPLAYFIFO_UNSUPPORTED_SLOT] == ReplayFifo_CmdUnsupported);

   QELHost_MemProtect(&gDispatchPage, sizeof gDispatchPage, FALSE);
   memcpy(&gDispatchPage, &local, sizeof local);
   QELHost_MemProtect(&gDispatchPage, sizeof gDispatchPage, TRUE);
   VERIFY(memcmp(&gDispatchPage, &local, sizeof local) == 0);
}
