/*
 * The device models beside the input pipeline: the keyboard model with
 * its auto-repeat timer, the mouse model, the absolute pointer (a position
 * reported by a guest tool) and the host-key table. Their power entry
 * points are in input/qelInput.h; the core calls them on the qel thread
 * with qelLock held, after the pipeline: host key, absolute pointer,
 * mouse, keyboard; and off in the reverse order before the pipeline.
 *
 * No user-interface backend and no guest tool deliver input here: a key
 * that would reach the guest ends in the input source's fatal VERIFY.
 */
#pragma once

#include "base/vm_basic_types.h"

/*
 * Auto-repeat of the keyboard model. The times are microseconds; a
 * scheduled time of INT64_MAX means no timer is scheduled.
 */
typedef struct QELTypematic {
   uint32 key;              /* 0: none */
   uint8 repeating;
   int32 scheduledCount;    /* timers registered and not yet run */
   int64 nextRepeatUS;
   int64 scheduledUS;
} QELTypematic;

typedef enum QELTypematicFire {
   QEL_TYPEMATIC_SPURIOUS,  /* no key is held */
   QEL_TYPEMATIC_EARLY,     /* before the next repeat time */
   QEL_TYPEMATIC_REPEAT,    /* the key is to be repeated */
} QELTypematicFire;

void QELTypematic_Init(QELTypematic *t);
/* A key goes down or up: sets the key and the next repeat time. */
void QELTypematic_KeyChange(QELTypematic *t, uint32 key, Bool down, int64 nowUS,
                            uint32 delayUS, uint32 periodUS);
/*
 * TRUE when a timer must be registered now, after *timerDelayUS; the timer
 * is then counted and its time remembered.
 */
Bool QELTypematic_Schedule(QELTypematic *t, int64 nowUS, int64 *timerDelayUS);
/* A timer ran: what it found. *earlyByUS is set for QEL_TYPEMATIC_EARLY. */
QELTypematicFire QELTypematic_Fire(QELTypematic *t, int64 nowUS, uint32 periodUS,
                                   uint32 *earlyByUS);

/* Keyboard model. */
void QELKeyboard_SetLEDs(uint32 leds);
void QELKeyboard_ReleaseAllKeys(uint32 flags);
void QELKeyboard_GrabChanged(Bool grabbed);
/* A key went down or up at the keyboard: runs the auto-repeat (source lock taken). */
void QELKeyboard_TypematicKeyChange(uint32 key, Bool down);
/* A copy of the auto-repeat state. */
void QELKeyboard_GetTypematic(QELTypematic *out);

/* Mouse model. */
void QELMouse_GrabChanged(Bool grabbed);
void QELMouse_SetMode(Bool absolute);

/* Absolute pointer. */
void QELBackdoorPtr_NotifyUngrab(void);
uint64 QELBackdoorPtr_GetLastUpdateTime(void);
Bool QELBackdoorPtr_IsPoweredOn(void);
