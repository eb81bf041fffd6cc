/*
 * Input-state records and the input converter: what the role-common layer
 * needs of the input pipeline. No input device produces records in the
 * sandbox, so the converter has nothing to deliver to.
 */
#pragma once

#include "base/vm_basic_types.h"

#define QEL_INPUT_STATE_SIZE 1184

#define QEL_INPUT_STATE_KEYBOARD 0
#define QEL_INPUT_STATE_MOUSE    1

/* The record of one input event; type and flags lead it. */
typedef struct QELInputState {
   uint8 type;
   uint8 flags;
   uint8 data[QEL_INPUT_STATE_SIZE - 2];
} QELInputState;
static_assert(sizeof(QELInputState) == QEL_INPUT_STATE_SIZE, "input-state record size");

typedef struct QELInputConverter {
   QELInputState previous;
   Bool initialised;
} QELInputConverter;

typedef void (*QELInputKeyCallback)(uint32 usage, Bool down);
typedef void (*QELInputMouseCallback)(const void *event);

uint32 QELInputState_GetType(const QELInputState *state);
void QELInputState_Destroy(QELInputState *state);

void QELInputConverter_Init(QELInputConverter *converter);
void QELInputConverter_Exit(QELInputConverter *converter);
void QELInputConverter_ProcessKeyboard(QELInputConverter *converter, const QELInputState *state,
                                       QELInputKeyCallback callback);
void QELInputConverter_ProcessMouse(QELInputConverter *converter, const QELInputState *state,
                                    QELInputMouseCallback callback, Bool allowRelative);
