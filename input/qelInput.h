/*
 * The input pipeline: a fixed table of input sources, each owning a
 * pending input state that it publishes into its slot, two queues of
 * input states, and the chain of input stages powered with the pipeline.
 *
 * Nothing feeds the pipeline in the sandbox: no user-interface backend
 * produces local input, so the queues stay empty, the drain client is
 * registered but never scheduled, and delivering a key or a pointer change
 * through a source ends the process ("VERIFY"). What runs is the power-on
 * and power-off of the pipeline and its stages, source creation (which
 * publishes the empty pending state once) and source destruction.
 *
 * Lock order: qelLock (held by the callers), "qelInputLock",
 * "qelInputIncomingQueueLock". The outgoing-queue lock and the drain lock
 * are taken on their own. Power-on and power-off run on the qel thread.
 *
 * The life cycle of the device models (keyboard, mouse, absolute pointer,
 * host key) is declared here too.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "input/qelInputState.h"

#define QEL_INPUT_NUM_SOURCES 91

/* Source ids: fixed ids 0..90, or a request for the first free id of a range. */
#define QEL_INPUT_SOURCE_KEYBOARD_MODEL 0
#define QEL_INPUT_SOURCE_MOUSE_MODEL    1
#define QEL_INPUT_SOURCE_KEYBOARD       2
#define QEL_INPUT_SOURCE_MOUSE          3
#define QEL_INPUT_SOURCE_RANGE_A        10   /* first free id of 10..49 */
#define QEL_INPUT_SOURCE_RANGE_A_LAST   49
#define QEL_INPUT_SOURCE_RANGE_B        50   /* first free id of 50..89 */
#define QEL_INPUT_SOURCE_RANGE_B_LAST   89
#define QEL_INPUT_SOURCE_LAST           90

/* Flag of a key event whose caller asks for the check of flag bit 0x8. */
#define QEL_INPUT_KEY_FLAG_CHECKED 0x8u

typedef struct QELInputSource {
   uint32 id;                /* 0..90 */
   uint32 type;              /* QEL_INPUT_STATE_KEYBOARD or _MOUSE */
   QELInputState *pending;   /* heap record owned by the source */
} QELInputSource;

/* With qelLock held, on the qel thread. */
void QELInput_PowerOn(void);
void QELInput_PowerOff(void);
Bool QELInput_IsPoweredOn(void);

/*
 * Creates a source of the type with a fixed id, or with the first free id
 * of a range (QEL_INPUT_SOURCE_RANGE_A or _B). NULL when that range is full.
 * The pipeline must be powered on and qelLock held.
 */
QELInputSource *QELInputSource_Create(uint32 id, uint32 type);
void QELInputSource_Destroy(QELInputSource *source);
/*
 * Copies the pending state into the published slot and commits both: a
 * keyboard record drops its released keys, a mouse record its position,
 * extras and contacts; change marks are cleared. qelLock held.
 */
void QELInputSource_Publish(QELInputSource *source);
/* Key changes and commits of a changed pending state: no consumer exists here (fatal). */
void QELInputSource_KeyEvent(QELInputSource *source, uint32 code, Bool down, Bool check,
                             uint32 flags);
void QELInputSource_Commit(QELInputSource *source);

/* The last published state of source id (0..90); qelLock held. */
const QELInputState *QELInput_GetPublishedState(uint32 id);
/* TRUE while source id exists. */
Bool QELInput_IsSourceInUse(uint32 id);

/* The drain poll client's callback. */
void QELInput_DrainPoll(void);

/* Device models, in the core's order after the pipeline. */
void QELHostKey_PowerOn(void);
void QELHostKey_PowerOff(void);
void QELBackdoorPtr_PowerOn(void);
void QELBackdoorPtr_PowerOff(void);
Bool QELMouse_PowerOn(void);
void QELMouse_PowerOff(void);
Bool QELKeyboard_PowerOn(void);
void QELKeyboard_PowerOff(void);

