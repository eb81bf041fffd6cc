/*
 * Input-state records and the input converter.
 *
 * A QELInputState is a fixed-size snapshot of one input device: a keyboard
 * (the keys held down) or a pointing device (position or motion, buttons,
 * pen state). Its usages live in a list linked through one of two tables
 * of 20 entries, chosen by the record's type. The record has no heap parts
 * except an optional chained record that it owns.
 *
 * The converter compares successive keyboard snapshots and reports single
 * key transitions, and turns a pointer snapshot into one mouse event.
 *
 * Records have no lock of their own: their owner serialises access.
 * Preconditions (null arguments, a type above 1, a broken entry index, a
 * missing callback) are assertions of the debug build.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

#define QEL_INPUT_STATE_SIZE 1184

#define QEL_INPUT_STATE_KEYBOARD 0
#define QEL_INPUT_STATE_MOUSE    1

/* Record flags. */
#define QEL_INPUT_STATE_FLAG_ABSOLUTE   0x200u  /* absolute position, screen id valid */
#define QEL_INPUT_STATE_FLAG_SKIP_MOUSE 0x1000u /* the role framework skips such a mouse record */

/* Usage flags. */
#define QEL_INPUT_USAGE_FLAG_RELEASED 0x4000u /* dropped at the next publication */
#define QEL_INPUT_USAGE_FLAG_CHANGED  0x8000u /* changed since the last publication */

#define QEL_INPUT_NUM_USAGES   20
#define QEL_INPUT_NUM_CONTACTS 8
#define QEL_INPUT_INDEX_NONE   0xFFFFFFFFu
#define QEL_INPUT_SCREEN_NONE  0xFFFFFFFFu

/* HID usage pages and usages in use. */
#define QEL_HID_PAGE_KEYBOARD  0x07u
#define QEL_HID_PAGE_BUTTON    0x09u
#define QEL_HID_PAGE_DIGITIZER 0x0Du
#define QEL_HID_KEY_FIRST_MODIFIER 224u  /* left control */
#define QEL_HID_KEY_LAST_MODIFIER  231u  /* right GUI */
#define QEL_HID_DIGITIZER_IN_RANGE 0x32u
#define QEL_HID_DIGITIZER_INVERT   0x3Cu
#define QEL_HID_NUM_BUTTONS        16u

/* A usage code: the page in the low 16 bits, the usage id in the high 16 bits. */
#define QEL_HID_CODE(page, usage) ((uint32)(page) | ((uint32)(usage) << 16))
#define QEL_HID_CODE_PAGE(code)   ((uint32)(code) & 0xFFFFu)
#define QEL_HID_CODE_USAGE(code)  ((uint32)(code) >> 16)

/* One usage value (12 bytes). For keys and buttons the value is 1 while held. */
typedef struct QELInputUsage {
   uint32 code;
   uint32 flags;
   uint32 value;
} QELInputUsage;
static_assert(sizeof(QELInputUsage) == 12, "usage size");

/* An entry of a usage table (24 bytes). */
typedef struct QELInputUsageEntry {
   uint32 index;   /* equal to its position once initialised; all ones after destruction */
   uint32 next;    /* all ones at the end of the list */
   uint8 inUse;    /* 1 while linked into the list */
   QELInputUsage usage;
} QELInputUsageEntry;
static_assert(sizeof(QELInputUsageEntry) == 24, "usage entry size");
static_assert(offsetof(QELInputUsageEntry, next) == 4, "usage entry layout");
static_assert(offsetof(QELInputUsageEntry, inUse) == 8, "usage entry layout");
static_assert(offsetof(QELInputUsageEntry, usage) == 12, "usage entry layout");

/* A contact slot: five words, reset to 0, all ones, all ones, 0, 0. */
typedef struct QELInputContact {
   uint32 words[5];
} QELInputContact;
static_assert(sizeof(QELInputContact) == 20, "contact size");

typedef struct QELInputState {
   uint32 usageHead;
   uint32 usageTail;
   struct QELInputState *chained;   /* owned; released with the record */
   uint32 type;
   uint32 flags;
   uint64 time;
   uint8 hasPosition;               /* 1: x, y absolute on screenId; 0: relative motion */
   int32 x;
   int32 y;
   uint8 extraByte1;
   uint8 extraByte2;
   uint32 extraWord;
   QELInputUsageEntry mouseUsages[QEL_INPUT_NUM_USAGES];
   uint32 screenId;
   QELInputUsageEntry keyboardUsages[QEL_INPUT_NUM_USAGES];
   QELInputContact contacts[QEL_INPUT_NUM_CONTACTS];
   int32 contactCount;
} QELInputState;
static_assert(sizeof(QELInputState) == QEL_INPUT_STATE_SIZE, "input-state record size");
static_assert(offsetof(QELInputState, usageTail) == 4, "input-state layout");
static_assert(offsetof(QELInputState, chained) == 8, "input-state layout");
static_assert(offsetof(QELInputState, type) == 16, "input-state layout");
static_assert(offsetof(QELInputState, flags) == 20, "input-state layout");
static_assert(offsetof(QELInputState, time) == 24, "input-state layout");
static_assert(offsetof(QELInputState, hasPosition) == 32, "input-state layout");
static_assert(offsetof(QELInputState, x) == 36, "input-state layout");
static_assert(offsetof(QELInputState, y) == 40, "input-state layout");
static_assert(offsetof(QELInputState, extraByte1) == 44, "input-state layout");
static_assert(offsetof(QELInputState, extraByte2) == 45, "input-state layout");
static_assert(offsetof(QELInputState, extraWord) == 48, "input-state layout");
static_assert(offsetof(QELInputState, mouseUsages) == 52, "input-state layout");
static_assert(offsetof(QELInputState, screenId) == 532, "input-state layout");
static_assert(offsetof(QELInputState, keyboardUsages) == 536, "input-state layout");
static_assert(offsetof(QELInputState, contacts) == 1016, "input-state layout");
static_assert(offsetof(QELInputState, contactCount) == 1176, "input-state layout");

/* An iterator over a record's usage list, kept by the caller. */
typedef struct QELInputStateIter {
   QELInputState *state;
   uint32 current;
   uint32 previous;
   Bool notStarted;
} QELInputStateIter;

/* The converter: the previous keyboard snapshot and an initialised flag. */
typedef struct QELInputConverter {
   QELInputState previous;
   uint8 initialised;
} QELInputConverter;
static_assert(offsetof(QELInputConverter, initialised) == QEL_INPUT_STATE_SIZE,
              "converter layout");

/* The mouse event built from a pointer record (24 bytes). */
typedef struct QELInputMouseEvent {
   uint8 absolute;   /* 1 absolute desktop position, 0 relative motion */
   int32 x;
   int32 y;
   uint16 buttons;   /* bit n-1 for each held button n */
   uint16 extra;     /* the record's two extra bytes, the first one low */
   uint32 extraWord;
   uint8 inRange;    /* digitizer in range */
   uint8 invert;     /* digitizer invert */
} QELInputMouseEvent;
static_assert(sizeof(QELInputMouseEvent) == 24, "mouse event size");
static_assert(offsetof(QELInputMouseEvent, x) == 4, "mouse event layout");
static_assert(offsetof(QELInputMouseEvent, y) == 8, "mouse event layout");
static_assert(offsetof(QELInputMouseEvent, buttons) == 12, "mouse event layout");
static_assert(offsetof(QELInputMouseEvent, extra) == 14, "mouse event layout");
static_assert(offsetof(QELInputMouseEvent, extraWord) == 16, "mouse event layout");
static_assert(offsetof(QELInputMouseEvent, inRange) == 20, "mouse event layout");
static_assert(offsetof(QELInputMouseEvent, invert) == 21, "mouse event layout");

typedef void (*QELInputKeyCallback)(uint32 code, Bool down);
typedef void (*QELInputMouseCallback)(const QELInputMouseEvent *event);

/* Records. */
void QELInputState_Init(QELInputState *state);
/* Empties the list and clears position, extras, time and contacts; keeps type, flags, screen. */
void QELInputState_Reset(QELInputState *state);
/* A heap record, initialised (ends the process when memory is exhausted). */
QELInputState *QELInputState_Alloc(void);
/* Releases the chained record and invalidates the entries; the record is not freed. */
void QELInputState_Destroy(QELInputState *state);
/* Destroys and frees a record of QELInputState_Alloc. */
void QELInputState_Free(QELInputState *state);
/* Initialises dst as a copy of src without its chained record. */
void QELInputState_Copy(QELInputState *dst, const QELInputState *src);
uint32 QELInputState_GetType(const QELInputState *state);
Bool QELInputState_IsEmpty(const QELInputState *state);
/* Appends a usage; a full table logs "Input state size exceeded.\n" and drops it. */
void QELInputState_AddUsage(QELInputState *state, const QELInputUsage *usage);
/* The entry of the live table at index; NULL above 19. */
QELInputUsageEntry *QELInputState_GetEntry(QELInputState *state, uint32 index);
void QELInputState_ClearPosition(QELInputState *state);

void QELInputUsage_SetFlags(QELInputUsage *usage, uint32 bits);
void QELInputUsage_ClearFlags(QELInputUsage *usage, uint32 bits);

/* Iteration: Next returns the next usage or NULL; Remove unlinks the one last returned. */
void QELInputStateIter_Begin(QELInputState *state, QELInputStateIter *iter);
QELInputUsage *QELInputStateIter_Next(QELInputStateIter *iter);
void QELInputStateIter_Remove(QELInputStateIter *iter);

/* The converter. */
void QELInputConverter_Init(QELInputConverter *conv);
void QELInputConverter_Reset(QELInputConverter *conv);
void QELInputConverter_Exit(QELInputConverter *conv);
/*
 * Reports the key changes from the previous snapshot to state: releases of
 * ordinary keys, then releases of modifiers, then presses. state becomes
 * the previous snapshot; the record passed in is emptied of its usages.
 */
void QELInputConverter_ProcessKeyboard(QELInputConverter *conv, QELInputState *state,
                                       QELInputKeyCallback keyCallback);
/*
 * Builds one mouse event from a pointer record and hands it to the
 * callback. The position (or the relative motion) and the extras are
 * moved out of the record.
 */
void QELInputConverter_ProcessMouse(QELInputConverter *conv, QELInputState *state,
                                    QELInputMouseCallback eventCallback, Bool allowRelative);
