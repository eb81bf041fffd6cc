/*
 * Input-state records and the converter, as far as the sandbox needs them.
 */
#include "input/qelInputState.h"

#include "base/util.h"

#include <cstring>

uint32
QELInputState_GetType(const QELInputState *state)
{
   return state->type;
}

void
QELInputState_Destroy(QELInputState *state)
{
   UNUSED_PARAM(state);   /* holds nothing beyond the record here */
}

void
QELInputConverter_Init(QELInputConverter *converter)
{
   memset(&converter->previous, 0, sizeof converter->previous);
   converter->initialised = TRUE;
}

void
QELInputConverter_Exit(QELInputConverter *converter)
{
   QELInputState_Destroy(&converter->previous);
   converter->initialised = FALSE;
}

void
QELInputConverter_ProcessKeyboard(QELInputConverter *converter, const QELInputState *state,
                                  QELInputKeyCallback callback)
{
   ASSERT(converter->initialised);
   UNUSED_PARAM(callback);
   converter->previous = *state;
}

void
QELInputConverter_ProcessMouse(QELInputConverter *converter, const QELInputState *state,
                               QELInputMouseCallback callback, Bool allowRelative)
{
   ASSERT(converter->initialised);
   UNUSED_PARAM(callback);
   UNUSED_PARAM(allowRelative);
   converter->previous = *state;
}
