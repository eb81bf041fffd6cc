/*
 * Input-state records: layout, usage lists and iteration, copies; the
 * converter's keyboard diff and mouse events.
 */
#include "input/qelInputState.h"

#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

// Page and usage are packed into one code, so a keyboard key and a mouse button with the same
// usage number are still different codes. The tests compare whole codes, never bare usage numbers.
uint32 Key(uint32 usage) { return QEL_HID_CODE(QEL_HID_PAGE_KEYBOARD, usage); }
uint32 Button(uint32 n) { return QEL_HID_CODE(QEL_HID_PAGE_BUTTON, n); }

const uint32 kA = Key(0x04);
const uint32 kB = Key(0x05);
const uint32 kX = Key(0x1B);
// Keyboard usages 224 to 231 are the modifiers, which the converter releases after the ordinary
// keys. These constants take the first two and the last of that range, so the upper boundary is
// exercised too.
const uint32 kLeftCtrl = Key(224);
const uint32 kLeftShift = Key(225);
const uint32 kRightGui = Key(231);

// The defaults describe a control that is held down: no flags and value 1. The converter asserts
// on a held key or button with another value, so a test that passes its own flags must choose the
// value as well.
QELInputUsage Usage(uint32 code, uint32 flags = 0, uint32 value = 1)
{
   return QELInputUsage{code, flags, value};
}

/* A record of the type holding the given usages, in order. */
struct Record {
   QELInputState state;
   explicit Record(uint32 type, std::initializer_list<QELInputUsage> usages = {})
   {
      QELInputState_Init(&state);
      // The type has to be set between these two steps: Init zeroes it, and AddUsage uses it to
      // pick the mouse or the keyboard table. Set later, the usages would already have been filed
      // under the zero type.
      state.type = type;
      for (const QELInputUsage &u : usages) {
         QELInputState_AddUsage(&state, &u);
      }
   }
   ~Record() { QELInputState_Destroy(&state); }
};

/* The codes of the list, walked by iterator. */
std::vector<uint32> Codes(QELInputState *state)
{
   std::vector<uint32> codes;
   QELInputStateIter it;
   QELInputStateIter_Begin(state, &it);
   for (QELInputUsage *u; (u = QELInputStateIter_Next(&it)) != NULL;) {
      codes.push_back(u->code);
   }
   return codes;
}

} // namespace

TEST(InputStateLayout, RecordsHaveTheirWireSizes)
{
   // Two tables of 20 entries at 24 bytes make 960 bytes and 8 contacts at 20 bytes make 160. That
   // leaves 64 of the 1184 bytes for all the other fields, padding included.
   EXPECT_EQ(sizeof(QELInputState), 1184u);
   EXPECT_EQ(sizeof(QELInputUsageEntry), 24u);
   EXPECT_EQ(sizeof(QELInputUsage), 12u);
   EXPECT_EQ(sizeof(QELInputContact), 20u);
   EXPECT_EQ(sizeof(QELInputMouseEvent), 24u);
   /* The tables sit on both sides of the screen id; contacts follow. */
   EXPECT_EQ(offsetof(QELInputState, mouseUsages) + 20 * 24, offsetof(QELInputState, screenId));
   EXPECT_EQ(offsetof(QELInputState, keyboardUsages) + 20 * 24, offsetof(QELInputState, contacts));
   EXPECT_EQ(offsetof(QELInputState, contacts) + 8 * 20, offsetof(QELInputState, contactCount));
}

TEST(InputState, InitNumbersBothTablesAndResetsContacts)
{
   QELInputState s;
   // Filling the record with a non-zero pattern first makes any checked field that Init fails to
   // write show up as garbage instead of passing as an accidental zero.
   memset(&s, 0xA5, sizeof s);
   QELInputState_Init(&s);
   EXPECT_EQ(s.type, 0u);
   EXPECT_EQ(s.flags, 0u);
   EXPECT_EQ(s.usageHead, QEL_INPUT_INDEX_NONE);
   EXPECT_EQ(s.usageTail, QEL_INPUT_INDEX_NONE);
   EXPECT_EQ(s.chained, nullptr);
   EXPECT_EQ(s.screenId, QEL_INPUT_SCREEN_NONE);
   EXPECT_TRUE(QELInputState_IsEmpty(&s));
   for (uint32 i = 0; i < 20; i++) {
      // Every entry stores its own position in its table. Destroy overwrites these numbers with
      // QEL_INPUT_INDEX_NONE, which is how a live record differs from a destroyed one.
      EXPECT_EQ(s.mouseUsages[i].index, i);
      EXPECT_EQ(s.keyboardUsages[i].index, i);
      EXPECT_EQ(s.keyboardUsages[i].next, QEL_INPUT_INDEX_NONE);
      EXPECT_EQ(s.keyboardUsages[i].inUse, 0);
   }
   for (const QELInputContact &c : s.contacts) {
      // An unused contact is not all zeros: words 1 and 2 hold QEL_INPUT_INDEX_NONE, the rest
      // zero. Reset and Copy put the same marker back, so clearing a contact with memset would not
      // be equivalent.
      EXPECT_EQ(c.words[0], 0u);
      EXPECT_EQ(c.words[1], QEL_INPUT_INDEX_NONE);
      EXPECT_EQ(c.words[2], QEL_INPUT_INDEX_NONE);
      EXPECT_EQ(c.words[3], 0u);
      EXPECT_EQ(c.words[4], 0u);
   }
   EXPECT_EQ(s.contactCount, 0);
}

// Reset differs from Init in what survives. Type, flags and screen id stay, so the record can be
// refilled for the same device kind, while usages, time, position, extras and contacts return to
// their initial state.
TEST(InputState, ResetKeepsTypeFlagsAndScreen)
{
   Record r(QEL_INPUT_STATE_MOUSE, {Usage(Button(1)), Usage(Button(2))});
   QELInputState &s = r.state;
   s.flags = QEL_INPUT_STATE_FLAG_ABSOLUTE;
   s.screenId = 3;
   s.time = 77;
   s.hasPosition = 1;
   s.x = 10;
   s.y = -20;
   s.extraByte1 = 1;
   s.extraByte2 = 2;
   s.extraWord = 3;
   s.contactCount = 2;
   s.contacts[1].words[1] = 5;

   QELInputState_Reset(&s);
   EXPECT_EQ(s.type, (uint32)QEL_INPUT_STATE_MOUSE);
   EXPECT_EQ(s.flags, QEL_INPUT_STATE_FLAG_ABSOLUTE);
   EXPECT_EQ(s.screenId, 3u);
   EXPECT_TRUE(QELInputState_IsEmpty(&s));
   EXPECT_EQ(s.usageTail, QEL_INPUT_INDEX_NONE);
   EXPECT_EQ(s.time, 0u);
   EXPECT_EQ(s.hasPosition, 0);
   EXPECT_EQ(s.x, 0);
   EXPECT_EQ(s.y, 0);
   // Both bytes are joined with OR, so the result is zero only if each of them is zero.
   EXPECT_EQ(s.extraByte1 | s.extraByte2, 0);
   EXPECT_EQ(s.extraWord, 0u);
   EXPECT_EQ(s.contactCount, 0);
   EXPECT_EQ(s.contacts[1].words[1], QEL_INPUT_INDEX_NONE);
   EXPECT_EQ(s.mouseUsages[0].inUse, 0);

   /* The freed entries are taken again from the lowest index. */
   QELInputUsage u = Usage(Button(3));
   QELInputState_AddUsage(&s, &u);
   // With a single usage in the list, head and tail name the same entry. Index 0 also shows that
   // the two buttons added earlier no longer occupy their slots.
   EXPECT_EQ(s.usageHead, 0u);
   EXPECT_EQ(s.usageTail, 0u);
}

TEST(InputState, UsagesGoIntoTheTableOfTheRecordsType)
{
   Record kb(QEL_INPUT_STATE_KEYBOARD, {Usage(kA)});
   EXPECT_EQ(kb.state.keyboardUsages[0].inUse, 1);
   EXPECT_EQ(kb.state.mouseUsages[0].inUse, 0);
   EXPECT_EQ(kb.state.keyboardUsages[0].usage.code, kA);

   Record mouse(QEL_INPUT_STATE_MOUSE, {Usage(Button(1))});
   EXPECT_EQ(mouse.state.mouseUsages[0].inUse, 1);
   EXPECT_EQ(mouse.state.keyboardUsages[0].inUse, 0);
   // GetEntry resolves an index against the table chosen by the record's type, so index 0 of a
   // mouse record is a mouse entry. The same number would mean a keyboard entry in a keyboard
   // record.
   EXPECT_EQ(QELInputState_GetEntry(&mouse.state, 0), &mouse.state.mouseUsages[0]);
   EXPECT_EQ(QELInputState_GetType(&mouse.state), (uint32)QEL_INPUT_STATE_MOUSE);
}

TEST(InputState, GetEntryRefusesIndexesPastTheTable)
{
   Record r(QEL_INPUT_STATE_KEYBOARD);
   // The record holds no usages, yet index 19 gives an entry: only the range is checked, not
   // whether the entry is in use.
   EXPECT_EQ(QELInputState_GetEntry(&r.state, 19), &r.state.keyboardUsages[19]);
   // QEL_INPUT_INDEX_NONE is refused like any other index past the table, so looking up the head
   // of an empty list gives null and callers have to check for it.
   for (uint32 index : {20u, 21u, 0x7FFFFFFFu, QEL_INPUT_INDEX_NONE}) {
      EXPECT_EQ(QELInputState_GetEntry(&r.state, index), nullptr) << index;
   }
}

TEST(InputState, TwentyFirstUsageIsDroppedWithAWarning)
{
   Record r(QEL_INPUT_STATE_KEYBOARD);
   // Usages 4 to 23 fill all 20 entries, so the next one finds no free slot.
   for (uint32 i = 0; i < 20; i++) {
      QELInputUsage u = Usage(Key(4 + i));
      QELInputState_AddUsage(&r.state, &u);
   }
   LogCapture log;
   QELInputUsage extra = Usage(Key(100));
   QELInputState_AddUsage(&r.state, &extra);
   EXPECT_NE(log.Text().find("Input state size exceeded.\n"), std::string::npos);

   // The overflowing usage is lost, but the list stays intact: 20 codes from 4 to 23, with the
   // tail still at index 19. Running out of room is a logged condition here, not an assertion.
   std::vector<uint32> codes = Codes(&r.state);
   ASSERT_EQ(codes.size(), 20u);
   EXPECT_EQ(codes.front(), Key(4));
   EXPECT_EQ(codes.back(), Key(23));
   EXPECT_EQ(r.state.usageTail, 19u);
}

// Removes entries while a pass is under way. Each case checks that the pass still visits every
// original entry, that the survivors keep their order, and that head and tail follow when an end
// of the list goes away.
TEST(InputStateIter, RemovalKeepsHeadTailAndOrder)
{
   struct Case {
      const char *name;
      std::vector<uint32> codes;
      std::vector<uint32> remove;     /* codes removed during one pass */
      std::vector<uint32> visited;    /* what the pass returned */
      std::vector<uint32> remaining;
   };
   const std::vector<Case> cases = {
      {"only entry", {kA}, {kA}, {kA}, {}},
      {"head of three", {kA, kB, kX}, {kA}, {kA, kB, kX}, {kB, kX}},
      {"middle of three", {kA, kB, kX}, {kB}, {kA, kB, kX}, {kA, kX}},
      {"last of three", {kA, kB, kX}, {kX}, {kA, kB, kX}, {kA, kB}},
      {"two in a row", {kA, kB, kX}, {kA, kB}, {kA, kB, kX}, {kX}},
      {"all", {kA, kB, kX}, {kA, kB, kX}, {kA, kB, kX}, {}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Record r(QEL_INPUT_STATE_KEYBOARD);
      for (uint32 code : c.codes) {
         QELInputUsage u = Usage(code);
         QELInputState_AddUsage(&r.state, &u);
      }
      std::vector<uint32> visited;
      QELInputStateIter it;
      QELInputStateIter_Begin(&r.state, &it);
      for (QELInputUsage *u; (u = QELInputStateIter_Next(&it)) != NULL;) {
         visited.push_back(u->code);
         for (uint32 code : c.remove) {
            if (code == u->code) {
               QELInputStateIter_Remove(&it);
               // Remove acts on the entry that Next returned last, so it is called at most once
               // per step. Leaving the loop also avoids reading u->code again after its entry has
               // been taken out of the list.
               break;
            }
         }
      }
      EXPECT_EQ(visited, c.visited);
      EXPECT_EQ(Codes(&r.state), c.remaining);
      if (c.remaining.empty()) {
         EXPECT_EQ(r.state.usageHead, QEL_INPUT_INDEX_NONE);
         EXPECT_EQ(r.state.usageTail, QEL_INPUT_INDEX_NONE);
      } else {
         // Head and tail are indexes, not pointers, so they are turned into entries through
         // GetEntry before their codes are compared.
         EXPECT_EQ(QELInputState_GetEntry(&r.state, r.state.usageHead)->usage.code,
                   c.remaining.front());
         EXPECT_EQ(QELInputState_GetEntry(&r.state, r.state.usageTail)->usage.code,
                   c.remaining.back());
      }
      /* Appending after the removals links behind the new tail. */
      QELInputUsage last = Usage(kRightGui);
      // The new usage may land in a freed slot that lies before the survivors in the table. It
      // must still come last in the walk, because the order is defined by the links alone.
      QELInputState_AddUsage(&r.state, &last);
      std::vector<uint32> expect = c.remaining;
      expect.push_back(kRightGui);
      EXPECT_EQ(Codes(&r.state), expect);
   }
}

TEST(InputStateIter, EmptyListEndsAtOnce)
{
   Record r(QEL_INPUT_STATE_MOUSE);
   QELInputStateIter it;
   QELInputStateIter_Begin(&r.state, &it);
   EXPECT_EQ(it.current, QEL_INPUT_INDEX_NONE);
   EXPECT_EQ(it.previous, QEL_INPUT_INDEX_NONE);
   EXPECT_TRUE(it.notStarted);
   EXPECT_EQ(QELInputStateIter_Next(&it), nullptr);
   // Calling Next again after it has returned null is allowed and gives null once more.
   EXPECT_EQ(QELInputStateIter_Next(&it), nullptr);
}

TEST(InputState, CopyOfAMouseRecordTakesItsCountOfContacts)
{
   Record src(QEL_INPUT_STATE_MOUSE, {Usage(Button(2)), Usage(Button(1))});
   src.state.flags = QEL_INPUT_STATE_FLAG_ABSOLUTE;
   src.state.time = 123456789;
   src.state.hasPosition = 1;
   src.state.x = 640;
   src.state.y = 480;
   src.state.extraByte1 = 0x11;
   src.state.extraByte2 = 0x22;
   src.state.extraWord = 0xCAFE;
   src.state.screenId = 1;
   src.state.contactCount = 3;
   for (uint32 i = 0; i < 8; i++) {
      // Every slot gets its own values, including the five beyond the count of 3, so a copy that
      // took all eight would be noticed. Slot 3, for example, starts with 4 in the source and must
      // start with 0 in the copy.
      src.state.contacts[i] = QELInputContact{{i + 1, i + 2, i + 3, i + 4, i + 5}};
   }
   QELInputState chained;
   src.state.chained = &chained;   /* never followed by a copy */

   QELInputState dst;
   // Copy accepts a destination that was never initialised. The pattern shows that it writes the
   // checked fields itself and does not rely on what was there.
   memset(&dst, 0x5A, sizeof dst);
   QELInputState_Copy(&dst, &src.state);
   // The chained record lives on the stack and was never initialised. It has to be unhooked before
   // src goes out of scope, because the destructor would otherwise try to release it.
   src.state.chained = NULL;

   EXPECT_EQ(dst.type, (uint32)QEL_INPUT_STATE_MOUSE);
   EXPECT_EQ(dst.flags, QEL_INPUT_STATE_FLAG_ABSOLUTE);
   EXPECT_EQ(dst.time, 123456789u);
   EXPECT_EQ(dst.hasPosition, 1);
   EXPECT_EQ(dst.x, 640);
   EXPECT_EQ(dst.y, 480);
   EXPECT_EQ(dst.extraByte1, 0x11);
   EXPECT_EQ(dst.extraByte2, 0x22);
   EXPECT_EQ(dst.extraWord, 0xCAFEu);
   EXPECT_EQ(dst.screenId, 1u);
   EXPECT_EQ(dst.chained, nullptr);
   EXPECT_EQ(dst.contactCount, 3);
   for (uint32 i = 0; i < 3; i++) {
      EXPECT_EQ(memcmp(&dst.contacts[i], &src.state.contacts[i], 20), 0) << i;
   }
   for (uint32 i = 3; i < 8; i++) {
      EXPECT_EQ(dst.contacts[i].words[0], 0u) << i;
      EXPECT_EQ(dst.contacts[i].words[1], QEL_INPUT_INDEX_NONE) << i;
   }
   EXPECT_EQ(Codes(&dst), (std::vector<uint32>{Button(2), Button(1)}));
   QELInputState_Destroy(&dst);
}

// The count is clamped to 0 through 8 as a signed number. Read as unsigned, -1 would be huge and
// clamp to 8, copying eight contacts instead of none.
TEST(InputState, CopyClampsAContactCountOutsideTheSlots)
{
   const struct {
      int32 count;
      int32 copied;
   } cases[] = { { 8, 8 }, { 9, 8 }, { 1000000, 8 }, { -1, 0 }, { INT32_MIN, 0 } };
   for (const auto &c : cases) {
      Record src(QEL_INPUT_STATE_MOUSE, {});
      src.state.flags = QEL_INPUT_STATE_FLAG_ABSOLUTE;
      src.state.screenId = 0;
      src.state.contactCount = c.count;
      for (uint32 i = 0; i < 8; i++) {
         src.state.contacts[i] = QELInputContact{{i + 1, i + 2, i + 3, i + 4, i + 5}};
      }
      QELInputState dst;
      QELInputState_Copy(&dst, &src.state);
      EXPECT_EQ(dst.contactCount, c.copied) << c.count;
      // The index is signed to match the expected count. For a count of 9 all eight slots hold 1
      // to 8, and for -1 all eight start with zero.
      for (int32 i = 0; i < 8; i++) {
         EXPECT_EQ(dst.contacts[i].words[0], i < c.copied ? uint32(i + 1) : 0u) << c.count;
      }
      QELInputState_Destroy(&dst);
   }
}

// A keyboard copy is narrower than a mouse copy: screen, position and contacts are left at their
// initial values even when the source has them set. Code that needs those fields cannot get them
// from a copied keyboard record.
TEST(InputState, CopyOfAKeyboardRecordKeepsOnlyKeysTypeFlagsAndTime)
{
   Record src(QEL_INPUT_STATE_KEYBOARD,
              {Usage(kA, QEL_INPUT_USAGE_FLAG_CHANGED), Usage(kB, QEL_INPUT_USAGE_FLAG_RELEASED, 0)});
   src.state.flags = 0x400;
   src.state.time = 9;
   src.state.screenId = 4;     /* not part of a keyboard snapshot */
   src.state.x = 5;
   src.state.contactCount = 2;

   QELInputState dst;
   QELInputState_Copy(&dst, &src.state);
   EXPECT_EQ(dst.type, (uint32)QEL_INPUT_STATE_KEYBOARD);
   EXPECT_EQ(dst.flags, 0x400u);
   EXPECT_EQ(dst.time, 9u);
   EXPECT_EQ(dst.screenId, QEL_INPUT_SCREEN_NONE);
   EXPECT_EQ(dst.x, 0);
   EXPECT_EQ(dst.contactCount, 0);
   ASSERT_EQ(Codes(&dst), (std::vector<uint32>{kA, kB}));
   // Entries flagged as released are copied too, with flags and value unchanged. The copy does not
   // filter the list down to held keys.
   const QELInputUsageEntry *second = QELInputState_GetEntry(&dst, dst.usageTail);
   EXPECT_EQ(second->usage.flags, QEL_INPUT_USAGE_FLAG_RELEASED);
   EXPECT_EQ(second->usage.value, 0u);
   QELInputState_Destroy(&dst);
}

TEST(InputState, AllocatedRecordsReleaseTheirChain)
{
   QELInputState *head = QELInputState_Alloc();
   EXPECT_TRUE(QELInputState_IsEmpty(head));
   EXPECT_EQ(head->screenId, QEL_INPUT_SCREEN_NONE);
   head->chained = QELInputState_Alloc();
   head->chained->chained = QELInputState_Alloc();

   // Destroy releases the records chained behind the head but not the head's own memory, which is
   // still readable afterwards. Its entry indexes are overwritten, so list work on it asserts
   // until Init has run again.
   QELInputState_Destroy(head);
   EXPECT_EQ(head->chained, nullptr);
   for (uint32 i = 0; i < 20; i++) {
      EXPECT_EQ(head->keyboardUsages[i].index, QEL_INPUT_INDEX_NONE);
      EXPECT_EQ(head->mouseUsages[i].index, QEL_INPUT_INDEX_NONE);
   }
   // Destroy left the head unusable, so it is made a valid record again before Free takes it.
   QELInputState_Init(head);
   QELInputState_Free(head);
}

TEST(InputState, UsageFlagsSetAndClear)
{
   QELInputUsage u = Usage(kA, 0x1);
   QELInputUsage_SetFlags(&u, QEL_INPUT_USAGE_FLAG_CHANGED | QEL_INPUT_USAGE_FLAG_RELEASED);
   // Setting flags adds to those already present: 0x1 survives beside the two new bits, 0x4000 and
   // 0x8000, giving 0xC001. Clearing then removes just the named bits.
   EXPECT_EQ(u.flags, 0xC001u);
   QELInputUsage_ClearFlags(&u, QEL_INPUT_USAGE_FLAG_CHANGED | 0x1);
   EXPECT_EQ(u.flags, QEL_INPUT_USAGE_FLAG_RELEASED);
}

// Each block runs in a child process, which must end with code 255 and print ASSERT to stderr. The
// record has to be built inside the block, and nothing it does reaches the other tests.
TEST(InputStateDeathTest, BrokenRecordsAreCaught)
{
   EXPECT_EXIT(
      {
         QELInputState s;
         QELInputState_Init(&s);
         s.type = 2;
         QELInputState_GetType(&s);
      },
      ::testing::ExitedWithCode(255), "ASSERT");
   EXPECT_EXIT(
      {
         /* A destroyed record refuses list work until it is initialised again. */
         QELInputState s;
         QELInputState_Init(&s);
         QELInputState_Destroy(&s);
         QELInputUsage u = Usage(kA);
         QELInputState_AddUsage(&s, &u);
      },
      ::testing::ExitedWithCode(255), "ASSERT");
}

/* ---- the keyboard diff ---- */

namespace {

// The converter's key callback carries no user pointer, so the recorder has to store its results
// in a global. It collects code and direction in call order, and has to be cleared before each
// step that is checked.
std::vector<std::pair<uint32, bool>> gKeys;

void RecordKey(uint32 code, Bool down)
{
   gKeys.emplace_back(code, down != 0);
}

// Wraps a converter from Init to Exit. The converter remembers the last keyboard snapshot in its
// previous record, so consecutive Process calls on one object build on each other, and a test that
// needs a blank keyboard creates a new one.
struct Converter {
   QELInputConverter conv;
   Converter()
   {
      memset(&conv, 0x3C, sizeof conv);
      QELInputConverter_Init(&conv);
      gKeys.clear();
   }
   ~Converter() { QELInputConverter_Exit(&conv); }

   // Feeds one snapshot and returns only the changes it caused, since the log is cleared first.
   // The usages are the complete set of keys now down, not a list of changes, so an empty list
   // releases everything held.
   std::vector<std::pair<uint32, bool>> Process(std::initializer_list<QELInputUsage> usages)
   {
      gKeys.clear();
      Record r(QEL_INPUT_STATE_KEYBOARD, usages);
      QELInputConverter_ProcessKeyboard(&conv, &r.state, RecordKey);
      return gKeys;
   }
};

using Keys = std::vector<std::pair<uint32, bool>>;

} // namespace

TEST(InputConverter, InitStartsFromAnEmptyKeyboard)
{
   Converter c;
   EXPECT_EQ(c.conv.initialised, 1);
   EXPECT_EQ(c.conv.previous.type, (uint32)QEL_INPUT_STATE_KEYBOARD);
   EXPECT_TRUE(QELInputState_IsEmpty(&c.conv.previous));
   QELInputConverter_Exit(&c.conv);
   EXPECT_EQ(c.conv.initialised, 0);
   EXPECT_EQ(c.conv.previous.keyboardUsages[0].index, QEL_INPUT_INDEX_NONE);
   // The destructor of the wrapper calls Exit once more, so the converter is brought back to its
   // initialised state first.
   QELInputConverter_Init(&c.conv);
}

// Ordinary keys are released first, then modifiers, then new presses are sent, so a key goes up
// while its modifier still counts as held. Presses keep snapshot order, with modifiers not moved
// forward: in the swap case kX is pressed before kLeftShift although releases were sorted.
TEST(InputConverter, KeyChangesComeReleasesFirstThenModifiersThenPresses)
{
   struct Case {
      const char *name;
      std::vector<QELInputUsage> before;
      std::vector<QELInputUsage> after;
      Keys expect;
   };
   const std::vector<Case> cases = {
      {"shift held across a change", {Usage(kA), Usage(kLeftShift)},
       {Usage(kLeftShift), Usage(kB)}, {{kA, false}, {kB, true}}},
      {"modifier released after its key", {Usage(kLeftCtrl), Usage(kX)}, {},
       {{kX, false}, {kLeftCtrl, false}}},
      {"presses in snapshot order", {}, {Usage(kRightGui), Usage(kB), Usage(kA)},
       {{kRightGui, true}, {kB, true}, {kA, true}}},
      {"nothing changed", {Usage(kA), Usage(kLeftCtrl)}, {Usage(kLeftCtrl), Usage(kA)}, {}},
      {"everything swapped", {Usage(kLeftCtrl), Usage(kA), Usage(kRightGui), Usage(kB)},
       {Usage(kX), Usage(kLeftShift)},
       {{kA, false}, {kB, false}, {kLeftCtrl, false}, {kRightGui, false},
        {kX, true}, {kLeftShift, true}}},
      {"released entry of the new snapshot still presses", {}, {Usage(kA, QEL_INPUT_USAGE_FLAG_RELEASED, 0)},
       {{kA, true}}},
      {"released entry of the new snapshot matches nothing", {Usage(kA)},
       {Usage(kA, QEL_INPUT_USAGE_FLAG_RELEASED, 0)}, {{kA, false}, {kA, true}}},
      /* Usage 232 is past the modifiers: released with the ordinary keys. */
      {"modifier range ends at 231", {Usage(Key(232)), Usage(kRightGui), Usage(kA)}, {},
       {{Key(232), false}, {kA, false}, {kRightGui, false}}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Converter conv;
      Record before(QEL_INPUT_STATE_KEYBOARD);
      for (const QELInputUsage &u : c.before) {
         QELInputState_AddUsage(&before.state, &u);
      }
      // The first snapshot only establishes what is held. Its presses are thrown away by the clear
      // that follows, so the comparison sees the second step alone.
      QELInputConverter_ProcessKeyboard(&conv.conv, &before.state, RecordKey);
      gKeys.clear();

      Record after(QEL_INPUT_STATE_KEYBOARD);
      for (const QELInputUsage &u : c.after) {
         QELInputState_AddUsage(&after.state, &u);
      }
      QELInputConverter_ProcessKeyboard(&conv.conv, &after.state, RecordKey);
      EXPECT_EQ(gKeys, c.expect);
      /* The record handed in is emptied; the converter keeps the whole snapshot. */
      EXPECT_TRUE(QELInputState_IsEmpty(&after.state));
      std::vector<uint32> kept;
      for (const QELInputUsage &u : c.after) {
         kept.push_back(u.code);
      }
      // The kept snapshot matches the input in content and order, entries flagged as released
      // included. It is the basis for the next comparison.
      EXPECT_EQ(Codes(&conv.conv.previous), kept);
   }
}

TEST(InputConverter, ReleasedEntriesOfTheOldSnapshotAreNotReleasedAgain)
{
   Converter c;
   // The result of this first snapshot is not checked; it only puts two already released entries
   // into the stored one. The empty snapshot after it must then report nothing, for the ordinary
   // key and the modifier alike.
   c.Process({Usage(kA, QEL_INPUT_USAGE_FLAG_RELEASED, 0), Usage(kLeftCtrl, QEL_INPUT_USAGE_FLAG_RELEASED, 0)});
   EXPECT_EQ(c.Process({}), Keys{});
}

TEST(InputConverter, ASequenceOfSnapshotsReportsEachTransitionOnce)
{
   Converter c;
   EXPECT_EQ(c.Process({Usage(kLeftShift)}), (Keys{{kLeftShift, true}}));
   EXPECT_EQ(c.Process({Usage(kLeftShift), Usage(kA)}), (Keys{{kA, true}}));
   EXPECT_EQ(c.Process({Usage(kLeftShift), Usage(kA)}), Keys{});
   EXPECT_EQ(c.Process({Usage(kA)}), (Keys{{kLeftShift, false}}));
   EXPECT_EQ(c.Process({}), (Keys{{kA, false}}));
   EXPECT_EQ(c.Process({}), Keys{});

   /* After a reset everything held counts as newly pressed. */
   c.Process({Usage(kB)});
   // Reset takes no callback and so cannot report releases. The receiver sees kB pressed a second
   // time without a release in between.
   QELInputConverter_Reset(&c.conv);
   EXPECT_EQ(c.Process({Usage(kB)}), (Keys{{kB, true}}));
}

TEST(InputConverter, TwentyKeysHeldAndSwapped)
{
   Converter c;
   Record full(QEL_INPUT_STATE_KEYBOARD);
   for (uint32 i = 0; i < 20; i++) {
      QELInputUsage u = Usage(Key(4 + i));
      QELInputState_AddUsage(&full.state, &u);
   }
   QELInputConverter_ProcessKeyboard(&c.conv, &full.state, RecordKey);
   EXPECT_EQ(gKeys.size(), 20u);

   gKeys.clear();
   Record next(QEL_INPUT_STATE_KEYBOARD);
   // The new snapshot holds usages 14 to 33 against the old 4 to 23. The shared 14 to 23 stay
   // silent, 4 to 13 are released and 24 to 33 pressed, which makes 20 calls with both tables
   // full.
   for (uint32 i = 10; i < 30; i++) {
      QELInputUsage u = Usage(Key(4 + i));
      QELInputState_AddUsage(&next.state, &u);
   }
   QELInputConverter_ProcessKeyboard(&c.conv, &next.state, RecordKey);
   ASSERT_EQ(gKeys.size(), 20u);
   for (uint32 i = 0; i < 10; i++) {
      EXPECT_EQ(gKeys[i], std::make_pair(Key(4 + i), false));
      EXPECT_EQ(gKeys[10 + i], std::make_pair(Key(24 + i), true));
   }
}

// The converter insists on a keyboard record, a callback, and value 1 for held keys. The null
// callback is refused even though the empty record has nothing to report.
TEST(InputConverterDeathTest, KeyboardPreconditions)
{
   EXPECT_EXIT(
      {
         Converter c;
         Record mouse(QEL_INPUT_STATE_MOUSE);
         QELInputConverter_ProcessKeyboard(&c.conv, &mouse.state, RecordKey);
      },
      ::testing::ExitedWithCode(255), "ASSERT");
   EXPECT_EXIT(
      {
         Converter c;
         Record kb(QEL_INPUT_STATE_KEYBOARD);
         QELInputConverter_ProcessKeyboard(&c.conv, &kb.state, NULL);
      },
      ::testing::ExitedWithCode(255), "ASSERT");
   EXPECT_EXIT(
      {
         /* A held key whose value is not 1. */
         Converter c;
         c.Process({Usage(kA)});
         c.Process({Usage(kB, 0, 2)});
      },
      ::testing::ExitedWithCode(255), "ASSERT");
}

/* ---- mouse events ---- */

namespace {

std::vector<QELInputMouseEvent> gEvents;

void RecordEvent(const QELInputMouseEvent *event)
{
   // The event is stored by value, so the tests do not depend on how long the converter keeps the
   // one it passes in.
   gEvents.push_back(*event);
}

} // namespace

TEST(InputConverter, RelativeMotionBuildsOneEvent)
{
   Converter c;
   Record r(QEL_INPUT_STATE_MOUSE,
            {Usage(Button(1)), Usage(Button(3)), Usage(Button(16)),
             Usage(QEL_HID_CODE(QEL_HID_PAGE_DIGITIZER, QEL_HID_DIGITIZER_IN_RANGE), 0, 1),
             Usage(QEL_HID_CODE(QEL_HID_PAGE_DIGITIZER, QEL_HID_DIGITIZER_INVERT), 0, 0x101)});
   r.state.x = -7;
   r.state.y = 12;
   r.state.extraByte1 = 0x34;
   r.state.extraByte2 = 0x12;
   r.state.extraWord = 0xDEADBEEF;

   gEvents.clear();
   QELInputConverter_ProcessMouse(&c.conv, &r.state, RecordEvent, TRUE);
   ASSERT_EQ(gEvents.size(), 1u);
   const QELInputMouseEvent &e = gEvents[0];
   EXPECT_EQ(e.absolute, 0);
   EXPECT_EQ(e.x, -7);
   EXPECT_EQ(e.y, 12);
   // Button n sets bit n - 1, so buttons 1, 3 and 16 give 0x0001 + 0x0004 + 0x8000 = 0x8005.
   EXPECT_EQ(e.buttons, 0x8005);
   // The second extra byte forms the high half: 0x12 and 0x34 combine to 0x1234.
   EXPECT_EQ(e.extra, 0x1234);
   EXPECT_EQ(e.extraWord, 0xDEADBEEFu);
   EXPECT_EQ(e.inRange, 1);
   EXPECT_EQ(e.invert, 1);   /* the low byte of the value */

   /* The motion and the extras were moved out; the buttons stay held. */
   EXPECT_EQ(r.state.x, 0);
   EXPECT_EQ(r.state.y, 0);
   EXPECT_EQ(r.state.extraByte1 | r.state.extraByte2, 0);
   EXPECT_EQ(r.state.extraWord, 0u);
   EXPECT_EQ(Codes(&r.state).size(), 5u);

   /* The converter's keyboard snapshot is not touched by mouse records. */
   EXPECT_TRUE(QELInputState_IsEmpty(&c.conv.previous));
}

TEST(InputConverter, OnlyButtonPageUsagesOneToSixteenAreButtons)
{
   Converter c;
   /* Other pages and other usages whose codes lie between button 1 and button 16. */
   Record r(QEL_INPUT_STATE_MOUSE,
            {Usage(Button(17)), Usage(Button(0)),
             Usage(QEL_HID_CODE(QEL_HID_PAGE_DIGITIZER, 2), 0, 1),
             Usage(Key(5)), Usage(QEL_HID_CODE(0x01, 0x30), 0, 7)});
   gEvents.clear();
   QELInputConverter_ProcessMouse(&c.conv, &r.state, RecordEvent, TRUE);
   // An event is sent even though there is no motion and none of the usages counts. The value 7 on
   // a foreign page is also accepted, whereas a button with a value other than 1 asserts.
   ASSERT_EQ(gEvents.size(), 1u);
   EXPECT_EQ(gEvents[0].buttons, 0);
   EXPECT_EQ(gEvents[0].inRange, 0);
   EXPECT_EQ(gEvents[0].invert, 0);
}

// When relative motion is not allowed, no event is sent and nothing is consumed. The motion and
// extras stay in the record, so a later call that allows it can still deliver them.
TEST(InputConverter, MotionForbiddenLeavesTheRecordAlone)
{
   Converter c;
   Record r(QEL_INPUT_STATE_MOUSE, {Usage(Button(2))});
   r.state.x = 3;
   r.state.y = 4;
   r.state.extraByte1 = 9;
   r.state.extraWord = 10;
   gEvents.clear();
   QELInputConverter_ProcessMouse(&c.conv, &r.state, RecordEvent, FALSE);
   EXPECT_TRUE(gEvents.empty());
   EXPECT_EQ(r.state.x, 3);
   EXPECT_EQ(r.state.y, 4);
   EXPECT_EQ(r.state.extraByte1, 9);
   EXPECT_EQ(r.state.extraWord, 10u);
   EXPECT_EQ(Codes(&r.state), std::vector<uint32>{Button(2)});
}

TEST(InputConverter, AbsolutePositionOnAnUndefinedScreenIsDropped)
{
   // Both settings must give the same result, because the flag governs relative motion only.
   // Unlike forbidden motion, a dropped absolute position is consumed along with the extras.
   for (Bool allowRelative : {FALSE, TRUE}) {
      Converter c;
      Record r(QEL_INPUT_STATE_MOUSE, {Usage(Button(1))});
      r.state.flags = QEL_INPUT_STATE_FLAG_ABSOLUTE;
      r.state.hasPosition = 1;
      r.state.screenId = 0;
      r.state.x = 100;
      r.state.y = 200;
      r.state.extraWord = 5;
      gEvents.clear();
      QELInputConverter_ProcessMouse(&c.conv, &r.state, RecordEvent, allowRelative);
      EXPECT_TRUE(gEvents.empty()) << (int)allowRelative;
      /* The position was taken as absolute: it never turns into motion. */
      EXPECT_EQ(r.state.hasPosition, 0);
      EXPECT_EQ(r.state.x, 0);
      EXPECT_EQ(r.state.y, 0);
      EXPECT_EQ(r.state.extraWord, 0u);
   }
}

// A record with a position needs both the absolute flag and a screen id; Init leaves the id at
// QEL_INPUT_SCREEN_NONE, so the second case simply never sets it. The other two cases reject a
// listed button with value 0 and a keyboard record.
TEST(InputConverterDeathTest, MousePreconditions)
{
   EXPECT_EXIT(
      {
         Converter c;
         Record r(QEL_INPUT_STATE_MOUSE);
         r.state.hasPosition = 1;
         r.state.screenId = 0;      /* but no absolute flag */
         QELInputConverter_ProcessMouse(&c.conv, &r.state, RecordEvent, TRUE);
      },
      ::testing::ExitedWithCode(255), "ASSERT");
   EXPECT_EXIT(
      {
         Converter c;
         Record r(QEL_INPUT_STATE_MOUSE);
         r.state.hasPosition = 1;
         r.state.flags = QEL_INPUT_STATE_FLAG_ABSOLUTE;   /* but no screen */
         QELInputConverter_ProcessMouse(&c.conv, &r.state, RecordEvent, TRUE);
      },
      ::testing::ExitedWithCode(255), "ASSERT");
   EXPECT_EXIT(
      {
         Converter c;
         Record r(QEL_INPUT_STATE_MOUSE, {Usage(Button(1), 0, 0)});
         QELInputConverter_ProcessMouse(&c.conv, &r.state, RecordEvent, TRUE);
      },
      ::testing::ExitedWithCode(255), "ASSERT");
   EXPECT_EXIT(
      {
         Converter c;
         Record kb(QEL_INPUT_STATE_KEYBOARD);
         QELInputConverter_ProcessMouse(&c.conv, &kb.state, RecordEvent, TRUE);
      },
      ::testing::ExitedWithCode(255), "ASSERT");
}
