/*
 * The key delayer: a keyboard filter and a mouse filter, each holding its
 * own input state, and the delayer that would release held-back input
 * later. Nothing feeds them here.
 */
#include "input/qelInputStages.h"

#include "base/util.h"
#include "input/qelInputState.h"

// Keeps the power, enable and type settings of a keyboard filter and a mouse filter in one static
// record, next to the delayer's own power flag and pending counters. The public filter calls pick
// one filter and hand it to two shared helpers, which initialise its input state at power-on and
// reset it at power-off. The delayer's flag is separate, so powering it on or off leaves both
// filters as they are.
typedef struct QELKeyDelayerFilter {
   uint8 powered;
   uint8 enabled;
   uint8 type;
   QELInputState state;
   uint16 word;
} QELKeyDelayerFilter;

static struct {
   QELKeyDelayerFilter keyboard;
   QELKeyDelayerFilter mouse;
   uint8 powered;
   uint64 pendingTimeUS;
   uint32 pendingCount;
} qelKeyDelayer;

static void
FilterPowerOn(QELKeyDelayerFilter *filter, uint8 type)
{
   ASSERT(!filter->powered);
   filter->powered = 1;
   filter->type = type;
   QELInputState_Init(&filter->state);
   // Set after Init, so that the initialisation cannot overwrite it.
   filter->state.type = type;
   filter->word = 0;
}

static void
FilterPowerOff(QELKeyDelayerFilter *filter)
{
   QELInputState_Reset(&filter->state);
   filter->powered = 0;
}

void QELKeyDelayer_KeyboardFilterPowerOn(void) { FilterPowerOn(&qelKeyDelayer.keyboard, QEL_INPUT_STATE_KEYBOARD); }
void QELKeyDelayer_KeyboardFilterPowerOff(void) { FilterPowerOff(&qelKeyDelayer.keyboard); }
void QELKeyDelayer_MouseFilterPowerOn(void) { FilterPowerOn(&qelKeyDelayer.mouse, QEL_INPUT_STATE_MOUSE); }
void QELKeyDelayer_MouseFilterPowerOff(void) { FilterPowerOff(&qelKeyDelayer.mouse); }

void
QELKeyDelayer_SetMouseFilterEnabled(Bool enabled)
{
   qelKeyDelayer.mouse.enabled = enabled ? 1 : 0;
}

void
QELKeyDelayer_SetMouseFilterEatKeys(uint16 mask)
{
   qelKeyDelayer.mouse.word = mask;
   // Overrides an earlier SetMouseFilterEnabled: mask 0 disables the filter, 0x0001 enables it.
   qelKeyDelayer.mouse.enabled = mask != 0;
}

uint16
QELKeyDelayer_GetMouseFilterEatKeys(void)
{
   return qelKeyDelayer.mouse.word;
}

Bool
QELKeyDelayer_IsFilterPoweredOn(uint32 type)
{
   // Both operands are lvalues, so no record is copied; a type other than mouse reads the
   // keyboard's flag.
   return (type == QEL_INPUT_STATE_MOUSE ? qelKeyDelayer.mouse : qelKeyDelayer.keyboard).powered;
}

void
QELKeyDelayer_PowerOn(void)
{
   qelKeyDelayer.powered = 1;
   qelKeyDelayer.pendingTimeUS = 0;
   qelKeyDelayer.pendingCount = 0;
}

void
QELKeyDelayer_PowerOff(void)
{
   qelKeyDelayer.powered = 0;
}

Bool
QELKeyDelayer_IsPoweredOn(void)
{
   return qelKeyDelayer.powered != 0;
}
