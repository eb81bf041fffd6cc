/*
 * Input-state records, their usage lists, and the input converter.
 */
#include "input/qelInputState.h"

#include "base/log.h"
#include "base/util.h"
#include "swb/swbMain.h"

#include <cstdlib>
#include <cstring>

// Holds input snapshots as fixed-size records and turns them into key and pointer callbacks. A
// record threads its usages through a slot table by index, from head to tail, and its type selects
// which of two tables is live; the copy, add and iterate functions all go through that list. The
// converter keeps the last keyboard snapshot and reports only differences from it, while mouse
// records are converted without any memory of earlier ones. A record must be initialised before
// any other call, and both conversions consume parts of the record they are given. No lock is
// taken here, so callers serialise access.
static const QELInputContact kContactReset = {{0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}};

/* The table that holds the usages of a record of this type. */
static QELInputUsageEntry *
LiveTable(QELInputState *state)
{
   ASSERT(state != NULL);
   ASSERT(state->type <= QEL_INPUT_STATE_MOUSE);
   return state->type == QEL_INPUT_STATE_MOUSE ? state->mouseUsages : state->keyboardUsages;
}

// Lets the keyboard conversion hold back modifier releases until the ordinary keys are up.
static Bool
IsModifier(uint32 code)
{
   return QEL_HID_CODE_PAGE(code) == QEL_HID_PAGE_KEYBOARD &&
          QEL_HID_CODE_USAGE(code) >= QEL_HID_KEY_FIRST_MODIFIER &&
          QEL_HID_CODE_USAGE(code) <= QEL_HID_KEY_LAST_MODIFIER;
}

static void
ResetContacts(QELInputState *state)
{
   for (QELInputContact &c : state->contacts) {
      c = kContactReset;
   }
}


// Overwrites whatever the record held, including a chained pointer, without freeing it. Use it on
// raw memory or on a record that has been destroyed.
void
QELInputState_Init(QELInputState *state)
{
   ASSERT(state != NULL);
   memset(state, 0, sizeof *state);
   state->screenId = QEL_INPUT_SCREEN_NONE;
   // Each slot stores its own number as a consistency check. This must precede the reset, which
   // asserts it.
   for (uint32 i = 0; i < QEL_INPUT_NUM_USAGES; i++) {
      state->mouseUsages[i].index = i;
      state->keyboardUsages[i].index = i;
   }
   QELInputState_Reset(state);
}


// Empties the record for reuse but leaves type, flags, screen id and slot numbers alone. It
// therefore works only on an initialised record.
void
QELInputState_Reset(QELInputState *state)
{
   ASSERT(state != NULL);
   state->usageHead = QEL_INPUT_INDEX_NONE;
   state->usageTail = QEL_INPUT_INDEX_NONE;
   for (uint32 i = 0; i < QEL_INPUT_NUM_USAGES; i++) {
      QELInputUsageEntry *tables[2] = {&state->mouseUsages[i], &state->keyboardUsages[i]};
      for (QELInputUsageEntry *e : tables) {
         ASSERT(e->index == i);
         e->inUse = 0;
         e->next = QEL_INPUT_INDEX_NONE;
      }
   }
   // Only the link is dropped; freeing a chained record is left to QELInputState_Destroy.
   state->chained = NULL;
   QELInputState_ClearPosition(state);
   state->extraByte1 = 0;
   state->extraByte2 = 0;
   state->extraWord = 0;
   state->time = 0;
   state->contactCount = 0;
   ResetContacts(state);
}


QELInputState *
QELInputState_Alloc(void)
{
   QELInputState *state = (QELInputState *)UtilSafeMalloc(sizeof *state);
   QELInputState_Init(state);
   return state;
}


// Releases what the record owns but not the record itself, so it also suits records embedded in
// another structure, such as the converter's.
void
QELInputState_Destroy(QELInputState *state)
{
   ASSERT(state != NULL);
   if (state->chained != NULL) {
      QELInputState *chained = state->chained;
      state->chained = NULL;
      // Freeing destroys the chained record in turn, so a whole chain goes recursively.
      QELInputState_Free(chained);
   }
   // Invalid slot numbers make later use trip the index asserts until the record is initialised
   // again.
   for (uint32 i = 0; i < QEL_INPUT_NUM_USAGES; i++) {
      state->mouseUsages[i].index = QEL_INPUT_INDEX_NONE;
      state->keyboardUsages[i].index = QEL_INPUT_INDEX_NONE;
   }
}


void
QELInputState_Free(QELInputState *state)
{
   ASSERT(state != NULL);
   QELInputState_Destroy(state);
   ASSERT(state->chained == NULL);
   free(state);
}


// Rebuilds dst from scratch, so its old content is lost. The list order is kept but the slots are
// compacted: a source list 5, 2 becomes slots 0, 1. The chained record is not copied, and for a
// keyboard record the pointer fields stay at their initial values.
void
QELInputState_Copy(QELInputState *dst, const QELInputState *src)
{
   ASSERT(dst != NULL && src != NULL && dst != src);
   ASSERT(src->type <= QEL_INPUT_STATE_MOUSE);

   QELInputState_Init(dst);
   // Set before any usage is added, because the type decides which table QELInputState_AddUsage
   // fills.
   dst->type = src->type;
   dst->flags = src->flags;
   dst->time = src->time;
   if (src->type == QEL_INPUT_STATE_MOUSE) {
      dst->hasPosition = src->hasPosition;
      dst->x = src->x;
      dst->y = src->y;
      dst->extraByte1 = src->extraByte1;
      dst->extraByte2 = src->extraByte2;
      dst->extraWord = src->extraWord;
      dst->screenId = src->screenId;
      /*
       * Remote input brings its own count: one outside the slots copies no
       * more than there are, in every build.
       */
      int32 count = src->contactCount;
      // For example, a count of -3 becomes 0; contacts past the count keep their reset values.
      count = count < 0 ? 0 : (count > QEL_INPUT_NUM_CONTACTS ? QEL_INPUT_NUM_CONTACTS : count);
      dst->contactCount = count;
      memcpy(dst->contacts, src->contacts, (size_t)count * sizeof src->contacts[0]);
   }

   /* Walk src's list by index: src stays untouched. */
   const QELInputUsageEntry *table =
      src->type == QEL_INPUT_STATE_MOUSE ? src->mouseUsages : src->keyboardUsages;
   // The step limit ends the walk even if damaged links form a cycle.
   uint32 steps = 0;
   for (uint32 i = src->usageHead; i < QEL_INPUT_NUM_USAGES && steps < QEL_INPUT_NUM_USAGES;
        i = table[i].next, steps++) {
      ASSERT(table[i].index == i && table[i].inUse);
      QELInputState_AddUsage(dst, &table[i].usage);
   }
}


uint32
QELInputState_GetType(const QELInputState *state)
{
   ASSERT(state != NULL);
   ASSERT(state->type <= QEL_INPUT_STATE_MOUSE);
   return state->type;
}


Bool
QELInputState_IsEmpty(const QELInputState *state)
{
   ASSERT(state != NULL);
   return state->usageHead == QEL_INPUT_INDEX_NONE;
}


// Takes the lowest free slot but appends at the tail, so slot order and list order can differ:
// with slots 0, 1, 2 in use and 1 removed, the next usage lands in slot 1 yet follows slot 2.
// Duplicates are not detected, and a full table drops the usage with a warning.
void
QELInputState_AddUsage(QELInputState *state, const QELInputUsage *usage)
{
   ASSERT(usage != NULL);
   QELInputUsageEntry *table = LiveTable(state);

   uint32 free = 0;
   while (free < QEL_INPUT_NUM_USAGES && table[free].inUse) {
      free++;
   }
   if (free == QEL_INPUT_NUM_USAGES) {
      Warning("Input state size exceeded.\n");
      return;
   }

   QELInputUsageEntry *entry = &table[free];
   ASSERT(entry->index == free);
   entry->inUse = 1;
   entry->next = QEL_INPUT_INDEX_NONE;
   entry->usage = *usage;
   if (state->usageHead == QEL_INPUT_INDEX_NONE) {
      state->usageHead = free;
   } else {
      QELInputUsageEntry *tail = QELInputState_GetEntry(state, state->usageTail);
      VERIFY(tail != NULL);
      tail->next = free;
   }
   state->usageTail = free;
}


// Returns the slot whether or not it is in use. The "none" index is out of range and gives NULL,
// which the iterator relies on to detect the end.
QELInputUsageEntry *
QELInputState_GetEntry(QELInputState *state, uint32 index)
{
   QELInputUsageEntry *table = LiveTable(state);
   if (index >= QEL_INPUT_NUM_USAGES) {
      return NULL;
   }
   ASSERT(table[index].index == index);
   return &table[index];
}


void
QELInputState_ClearPosition(QELInputState *state)
{
   ASSERT(state != NULL);
   state->hasPosition = 0;
   state->x = 0;
   state->y = 0;
}


void
QELInputUsage_SetFlags(QELInputUsage *usage, uint32 bits)
{
   ASSERT(usage != NULL);
   usage->flags |= bits;
}


void
QELInputUsage_ClearFlags(QELInputUsage *usage, uint32 bits)
{
   ASSERT(usage != NULL);
   usage->flags &= ~bits;
}


void
QELInputStateIter_Begin(QELInputState *state, QELInputStateIter *iter)
{
   ASSERT(state != NULL && iter != NULL);
   iter->state = state;
   iter->current = QEL_INPUT_INDEX_NONE;
   iter->previous = QEL_INPUT_INDEX_NONE;
   // Tells "before the head" from "past the end", since the current index is "none" in both cases.
   iter->notStarted = TRUE;
}


// Once the end is reached, further calls keep returning NULL until the iterator is begun again.
QELInputUsage *
QELInputStateIter_Next(QELInputStateIter *iter)
{
   ASSERT(iter != NULL && iter->state != NULL);
   iter->previous = iter->current;
   if (iter->notStarted) {
      ASSERT(iter->current == QEL_INPUT_INDEX_NONE);
      iter->current = iter->state->usageHead;
      iter->notStarted = FALSE;
   } else if (iter->current != QEL_INPUT_INDEX_NONE) {
      QELInputUsageEntry *entry = QELInputState_GetEntry(iter->state, iter->current);
      iter->current = entry != NULL ? entry->next : QEL_INPUT_INDEX_NONE;
   }
   QELInputUsageEntry *entry = QELInputState_GetEntry(iter->state, iter->current);
   if (entry == NULL) {
      iter->current = QEL_INPUT_INDEX_NONE;
      return NULL;
   }
   return &entry->usage;
}


// Unlinks the usage last returned and steps the iterator back, so the next call yields the
// successor. With a list 4, 7, 9, removing 7 links 4 to 9 and makes 4 current. Call it at most
// once per returned usage: the entry before the new current one is no longer known.
void
QELInputStateIter_Remove(QELInputStateIter *iter)
{
   ASSERT(iter != NULL && iter->state != NULL);
   ASSERT(!iter->notStarted);
   QELInputState *state = iter->state;
   QELInputUsageEntry *entry = QELInputState_GetEntry(state, iter->current);
   VERIFY(entry != NULL && entry->inUse);

   uint32 successor = entry->next;
   if (iter->previous == QEL_INPUT_INDEX_NONE) {
      ASSERT(state->usageHead == iter->current);
      state->usageHead = successor;
      // With the head gone there is nothing to step back to, so the iteration restarts at the new
      // head.
      iter->notStarted = TRUE;
   } else {
      QELInputUsageEntry *prev = QELInputState_GetEntry(state, iter->previous);
      VERIFY(prev != NULL);
      prev->next = successor;
   }
   // Removing the only entry leaves the tail at "none" as well, matching the empty head.
   if (successor == QEL_INPUT_INDEX_NONE) {
      state->usageTail = iter->previous;
   }
   entry->inUse = 0;
   entry->next = QEL_INPUT_INDEX_NONE;
   iter->current = iter->previous;
   iter->previous = QEL_INPUT_INDEX_NONE;
}


/* ---- the converter ---- */

void
QELInputConverter_Init(QELInputConverter *conv)
{
   ASSERT(conv != NULL);
   // Must come first, as the reset asserts it.
   conv->initialised = 1;
   QELInputConverter_Reset(conv);
}


// Forgets the held keys without reporting them as released; the next snapshot is compared with an
// empty one.
void
QELInputConverter_Reset(QELInputConverter *conv)
{
   ASSERT(conv != NULL && conv->initialised);
   QELInputState_Init(&conv->previous);
   conv->previous.type = QEL_INPUT_STATE_KEYBOARD;
}


void
QELInputConverter_Exit(QELInputConverter *conv)
{
   ASSERT(conv != NULL);
   QELInputState_Destroy(&conv->previous);
   conv->initialised = 0;
}


// Reports the difference between the previous snapshot and this one, and empties the usage list of
// state. Going from Ctrl+A to Ctrl+B, Ctrl cancels out, A is reported up, then B down.
void
QELInputConverter_ProcessKeyboard(QELInputConverter *conv, QELInputState *state,
                                  QELInputKeyCallback keyCallback)
{
   ASSERT(conv != NULL && conv->initialised);
   ASSERT(state != NULL && state->type == QEL_INPUT_STATE_KEYBOARD);
   ASSERT(keyCallback != NULL);
   QELInputState *old = &conv->previous;
   ASSERT(old->type == QEL_INPUT_STATE_KEYBOARD);

   // The comparison below removes entries from both lists, so the full snapshot is saved first.
   QELInputState saved;
   QELInputState_Copy(&saved, state);

   /* Keys held in both snapshots leave both: new keeps the presses, old the releases. */
   QELInputStateIter itNew;
   QELInputStateIter_Begin(state, &itNew);
   for (QELInputUsage *n; (n = QELInputStateIter_Next(&itNew)) != NULL;) {
      QELInputStateIter itOld;
      QELInputStateIter_Begin(old, &itOld);
      for (QELInputUsage *o; (o = QELInputStateIter_Next(&itOld)) != NULL;) {
         // A usage marked released never cancels against a held one.
         if (((n->flags | o->flags) & QEL_INPUT_USAGE_FLAG_RELEASED) != 0) {
            continue;
         }
         ASSERT(n->value == 1 && o->value == 1);
         if (n->code == o->code) {
            QELInputStateIter_Remove(&itOld);
            // The inner loop must end here, since the usage it compares with has just been
            // removed.
            QELInputStateIter_Remove(&itNew);
            break;
         }
      }
   }

   // Ordinary keys go up before modifiers, so releasing Ctrl+C together reports C up while Ctrl
   // still counts as held.
   QELInputStateIter it;
   QELInputStateIter_Begin(old, &it);
   for (QELInputUsage *o; (o = QELInputStateIter_Next(&it)) != NULL;) {
      if ((o->flags & QEL_INPUT_USAGE_FLAG_RELEASED) == 0 && !IsModifier(o->code)) {
         keyCallback(o->code, FALSE);
         QELInputStateIter_Remove(&it);
      }
   }

   QELInputStateIter_Begin(old, &it);
   for (QELInputUsage *o; (o = QELInputStateIter_Next(&it)) != NULL;) {
      if ((o->flags & QEL_INPUT_USAGE_FLAG_RELEASED) == 0) {
         ASSERT(IsModifier(o->code));
         keyCallback(o->code, FALSE);
         QELInputStateIter_Remove(&it);
      }
   }

   QELInputStateIter_Begin(state, &it);
   for (QELInputUsage *n; (n = QELInputStateIter_Next(&it)) != NULL;) {
      keyCallback(n->code, TRUE);
      QELInputStateIter_Remove(&it);
   }

   QELInputState_Reset(old);
   // The next baseline comes from the saved copy because state has been emptied by now.
   QELInputState_Copy(old, &saved);
   QELInputState_Reset(&saved);
}


// Builds at most one event from the record. A position takes precedence over relative motion, and
// the motion and extras used are cleared so that a second call does not repeat them. Button usages
// stay in the list, because they describe what is held.
void
QELInputConverter_ProcessMouse(QELInputConverter *conv, QELInputState *state,
                               QELInputMouseCallback eventCallback, Bool allowRelative)
{
   ASSERT(conv != NULL);
   ASSERT(state != NULL && state->type == QEL_INPUT_STATE_MOUSE);
   ASSERT(eventCallback != NULL);

   QELInputMouseEvent event;
   memset(&event, 0, sizeof event);

   if (state->hasPosition) {
      ASSERT((state->flags & QEL_INPUT_STATE_FLAG_ABSOLUTE) != 0);
      ASSERT(state->screenId != QEL_INPUT_SCREEN_NONE);
      event.x = state->x;
      event.y = state->y;
      event.absolute = 1;
      QELInputState_ClearPosition(state);
   } else if (allowRelative) {
      event.x = state->x;
      event.y = state->y;
      state->x = 0;
      state->y = 0;
   }
   // Without a position or permission for relative motion nothing is reported, and buttons, motion
   // and extras stay in the record.
   if (!event.absolute && !allowRelative) {
      return;
   }

   ASSERT(state->type == QEL_INPUT_STATE_MOUSE);
   QELInputStateIter it;
   QELInputStateIter_Begin(state, &it);
   for (QELInputUsage *u; (u = QELInputStateIter_Next(&it)) != NULL;) {
      uint32 page = QEL_HID_CODE_PAGE(u->code);
      uint32 id = QEL_HID_CODE_USAGE(u->code);
      if (page == QEL_HID_PAGE_BUTTON && id >= 1 && id <= QEL_HID_NUM_BUTTONS) {
         ASSERT(u->value == 1);
         if (u->value != 0) {
            // Button ids start at 1, so button 3 sets bit 2, value 0x4.
            event.buttons |= (uint16)(1u << (id - 1));
         }
      } else if (u->code == QEL_HID_CODE(QEL_HID_PAGE_DIGITIZER, QEL_HID_DIGITIZER_IN_RANGE)) {
         event.inRange = (uint8)u->value;
      } else if (u->code == QEL_HID_CODE(QEL_HID_PAGE_DIGITIZER, QEL_HID_DIGITIZER_INVERT)) {
         event.invert = (uint8)u->value;
      }
   }

   // The first byte is the low one: 0x34 and 0x12 give 0x1234.
   event.extra = (uint16)(state->extraByte1 | (state->extraByte2 << 8));
   event.extraWord = state->extraWord;
   state->extraByte1 = 0;
   state->extraByte2 = 0;
   state->extraWord = 0;

   if (event.absolute) {
      SWBScreenDesc screen;
      // If the screen is not found, no event is delivered, although the position and extras have
      // already been taken from the record.
      if (!SWBQuery_GetScreen(state->screenId, &screen)) {
         return;
      }
      // Moves the point from screen to desktop coordinates: x 100 on a screen starting at -1280
      // becomes -1180. Adding as unsigned makes an overflow wrap instead of being undefined.
      event.x = (int32)((uint32)event.x + (uint32)screen.x);
      event.y = (int32)((uint32)event.y + (uint32)screen.y);
   } else {
      ASSERT(allowRelative);
   }
   eventCallback(&event);
}
