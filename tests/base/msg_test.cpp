/*
 * Checks how user messages are built, delivered and localised. A leading id in parentheses is
 * split from the text, the text is formatted into a list, and the list goes to the registered
 * callbacks, or to standard error if there are none. Callbacks and locales are process-wide, so
 * the fixture calls Msg_Exit before and after each test and empties the two vectors that record
 * what the callbacks received. The last test covers Unicode and feature-state start-up and needs
 * no fixture.
 */
#include "base/msg.h"
#include "base/unicode.h"

#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Takes ownership of a heap string and frees it after copying, so a result can be compared in one
// expression. Null becomes "(null)", which fails a comparison instead of crashing.
std::string
Take(char *s)
{
   std::string out = s == NULL ? "(null)" : s;
   free(s);
   return out;
}

std::vector<std::string> posted;
std::vector<std::string> hinted;

void
RecordPost(const char *text)
{
   posted.push_back(text);
}

int
RecordHint(const char *text)
{
   hinted.push_back(text);
   // Differs from 0, which Msg_Hint returns without a callback, so a test can see that this answer
   // is passed through.
   return 7;
}

class MsgTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      Msg_Exit();
      posted.clear();
      hinted.clear();
   }
   void TearDown() override { Msg_Exit(); }
};

}  // namespace

// An id is recognised only if the magic is followed directly by a closed pair of parentheses;
// otherwise the whole string stays as text, magic included, and the id is empty. The first ')'
// ends the id, so "(a)(b)rest" gives "a" and "(b)rest".
TEST_F(MsgTest, LocalisableTextParts)
{
   struct {
      const char *idFmt;
      const char *id;
      const char *text;
   } cases[] = {
      {MSG_MAGIC "(msg.log.initFailed)Unable to proceed without a log file.\n", "msg.log.initFailed",
       "Unable to proceed without a log file.\n"},
      {"@&!*@*@(msg.qel.noRendererFound)Unable to find a suitable graphics renderer.\n",
       "msg.qel.noRendererFound", "Unable to find a suitable graphics renderer.\n"},
      {MSG_MAGIC "()empty id", "", "empty id"},
      {"plain text", "", "plain text"},
      {MSG_MAGIC "(unterminated id", "", MSG_MAGIC "(unterminated id"},
      {MSG_MAGIC "no parenthesis", "", MSG_MAGIC "no parenthesis"},
      {MSG_MAGIC "(a)(b)rest", "a", "(b)rest"},
   };
   for (const auto &c : cases) {
      MsgList *list = NULL;
      MsgList_Append(&list, c.idFmt, 0);
      EXPECT_STREQ(MsgList_GetMsgID(list), c.id) << c.idFmt;
      EXPECT_EQ(Take(MsgList_ToString(list)), c.text) << c.idFmt;
      MsgList_Free(list);
   }
}

TEST_F(MsgTest, OnlyTheTextIsAFormat)
{
   /* Arguments are formatted into the text; a '%' in an argument stays as it is. */
   MsgList *list = MsgList_Create(MSG_MAGIC "(msg.test.args)%s has %d items (%%)\n", "50%s", 3);
   EXPECT_STREQ(MsgList_GetMsgID(list), "msg.test.args");
   EXPECT_EQ(Take(MsgList_ToString(list)), "50%s has 3 items (%)\n");

   /* Lists join in order; the first message names the list. */
   MsgList_Append(&list, MSG_MAGIC "(msg.test.second)second %u\n", 2u);
   MsgList *tail = MsgList_Create(MSG_MAGIC "(msg.test.third)third\n");
   // The list takes over tail, so only list is freed below.
   MsgList_AppendMsgList(&list, tail);
   EXPECT_STREQ(MsgList_GetMsgID(list), "msg.test.args");
   EXPECT_EQ(Take(MsgList_ToString(list)), "50%s has 3 items (%)\nsecond 2\nthird\n");
   MsgList_AppendMsgList(&list, NULL);
   MsgList_Free(list);

   MsgList *none = NULL;
   MsgList_AppendMsgList(&none, MsgList_Create("x"));
   EXPECT_EQ(Take(MsgList_ToString(none)), "x");
   MsgList_Free(none);
   EXPECT_EQ(Take(MsgList_ToString(NULL)), "");
   EXPECT_STREQ(MsgList_GetMsgID(NULL), "");
}

TEST_F(MsgTest, PostReachesCallbacksAndLog)
{
   MsgCallback cb = {};
   cb.post = RecordPost;
   cb.hint = RecordHint;
   Msg_SetCallback(&cb);

   MsgList *list = MsgList_Create(MSG_MAGIC "(msg.log.initFailed)Unable to proceed without a log file.\n");
   // Must exist before the post. The log carries the severity and the bracketed id, which the
   // callback does not receive.
   LogCapture capture;
   Msg_PostMsgList(MSG_ERROR, list);
   std::string log = capture.Text();
   MsgList_Free(list);

   ASSERT_EQ(posted.size(), 1u);
   EXPECT_EQ(posted[0], "Unable to proceed without a log file.\n");
   EXPECT_NE(log.find("Msg_Post: Error"), std::string::npos) << log;
   EXPECT_NE(log.find("[msg.log.initFailed] Unable to proceed without a log file.\n"), std::string::npos)
      << log;

   Msg_Post(MSG_WARNING, MSG_MAGIC "(msg.test.n)n=%d\n", 4);
   ASSERT_EQ(posted.size(), 2u);
   EXPECT_EQ(posted[1], "n=4\n");

   EXPECT_EQ(Msg_Hint(MSG_MAGIC "(msg.test.hint)hint %s", "text"), 7);
   ASSERT_EQ(hinted.size(), 1u);
   EXPECT_EQ(hinted[0], "hint text");
   Msg_PostMsgList(MSG_INFO, NULL);
   EXPECT_EQ(posted.size(), 2u);
}

TEST_F(MsgTest, WithoutCallbacksMessagesAreWarnings)
{
   ::testing::internal::CaptureStderr();
   Msg_Post(MSG_ERROR, MSG_MAGIC "(msg.test.alone)nobody listens");
   EXPECT_EQ(Msg_Hint("a hint"), 0);
   /* Without callbacks the text must reach standard error. */
   std::string log = ::testing::internal::GetCapturedStderr();
   EXPECT_NE(log.find("[msg.test.alone] nobody listens\n"), std::string::npos) << log;
   EXPECT_NE(log.find("[] a hint\n"), std::string::npos) << log;
   EXPECT_TRUE(posted.empty());

   /* Removing the callbacks goes back to warnings. */
   MsgCallback cb = {};
   cb.post = RecordPost;
   Msg_SetCallback(&cb);
   Msg_SetCallback(NULL);
   ::testing::internal::CaptureStderr();
   Msg_Post(MSG_INFO, "after removal");
   ::testing::internal::GetCapturedStderr();
   EXPECT_TRUE(posted.empty());
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty value counts as unset: "", "",
// "pt" gives "pt". The language ends at '_', '.' or '@', so "sr@latin" gives "sr". "C.UTF-8",
// "POSIX", a path or no setting at all give "en".
TEST_F(MsgTest, UserLanguageAndLocale)
{
   struct {
      const char *lcAll;
      const char *lcMessages;
      const char *lang;
      const char *expected;
   } cases[] = {
      {NULL, NULL, "de_DE.UTF-8", "de"},
      {NULL, "fr_FR", "de_DE.UTF-8", "fr"},
      {"ja_JP.eucJP", "fr_FR", "de_DE", "ja"},
      {"", "", "pt", "pt"},
      {NULL, NULL, "sr@latin", "sr"},
      {NULL, NULL, "C.UTF-8", "en"},
      {NULL, NULL, "POSIX", "en"},
      {NULL, NULL, NULL, "en"},
      {NULL, NULL, "../../etc", "en"},
   };
   const char *names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
   std::string saved[3];
   // Tells an unset variable from an empty one, so that the environment can be put back exactly
   // for later tests.
   bool had[3];
   for (int i = 0; i < 3; i++) {
      const char *v = getenv(names[i]);
      had[i] = v != NULL;
      saved[i] = v != NULL ? v : "";
   }
   for (const auto &c : cases) {
      const char *values[] = {c.lcAll, c.lcMessages, c.lang};
      for (int i = 0; i < 3; i++) {
         if (values[i] != NULL) {
            setenv(names[i], values[i], 1);
         } else {
            unsetenv(names[i]);
         }
      }
      EXPECT_EQ(Take(Msg_GetUserLanguage()), c.expected) << (c.lang ? c.lang : "(unset)");
   }
   for (int i = 0; i < 3; i++) {
      if (had[i]) {
         setenv(names[i], saved[i].c_str(), 1);
      } else {
         unsetenv(names[i]);
      }
   }

   // Locales are kept per name, and "zentor" does not match the longer "zentor-qel". An unknown
   // name gives null, as does a known one after Msg_Exit.
   EXPECT_EQ(Msg_GetLocale("zentor-qel"), nullptr);
   EXPECT_TRUE(Msg_SetLocale("de", "zentor-qel"));
   EXPECT_TRUE(Msg_SetLocale("en", "zentor"));
   EXPECT_STREQ(Msg_GetLocale("zentor-qel"), "de");
   EXPECT_STREQ(Msg_GetLocale("zentor"), "en");
   Msg_Exit();
   EXPECT_EQ(Msg_GetLocale("zentor"), nullptr);
}

TEST(EarlyInit, UnicodeAndFeatureState)
{
   char arg0[] = "renderjail";
   char *args[] = {arg0, NULL};
   char **argv = args;
   Unicode_Init(1, &argv, NULL);
   EXPECT_TRUE(Unicode_IsInitialized());
   EXPECT_EQ(argv, args);

   EXPECT_TRUE(FeatureState_Init(FEATURE_STATE_DELTA));
   EXPECT_EQ(FeatureState_GetMode(), FEATURE_STATE_DELTA);
   FeatureState_Exit();
   EXPECT_EQ(FeatureState_GetMode(), FEATURE_STATE_FULL);
}
