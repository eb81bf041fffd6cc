/*
 * Checks a dictionary of key=value text: parsing, typed reads with defaults, edits, writing back
 * to text and loading from a file. Many tests build a dictionary through Load and compare its
 * content, in iteration order, through EntriesOf. Strings handed out by the dictionary are
 * allocated copies that the caller frees, which Take does, while DictPtr frees the dictionary
 * itself at the end of its scope.
 */
#include "base/dictionary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A list of pairs, not a map, so that comparisons check the order too: x=1, y=2, x=3 must give x=3
// and then y=2, the replaced key keeping its place.
typedef std::vector<std::pair<std::string, std::string>> Entries;

// Iteration callback. clientData is the Entries list that EntriesOf passes in, and both strings
// are copied into it, so the list stays valid after the dictionary changes.
void
Collect(const char *key, const char *value, void *clientData)
{
   static_cast<Entries *>(clientData)->emplace_back(key, value);
}

Entries
EntriesOf(const Dictionary *dict)
{
   Entries out;
   Dictionary_Iterate(dict, Collect, &out);
   return out;
}

// Takes ownership of s: copies the text, then frees it. NULL becomes "(null)", because a
// std::string must not be built from a null pointer; free accepts NULL.
std::string
Take(char *s)
{
   std::string out = s == NULL ? "(null)" : s;
   free(s);
   return out;
}

struct DictionaryDeleter {
   void operator()(Dictionary *d) const { Dictionary_Free(d); }
};
typedef std::unique_ptr<Dictionary, DictionaryDeleter> DictPtr;

// A failed parse is reported with EXPECT, which does not stop the test, so the caller gets a
// dictionary in either case.
DictPtr
Load(const std::string &text)
{
   DictPtr dict(Dictionary_Create());
   EXPECT_TRUE(Dictionary_LoadFromBuffer(dict.get(), text.data(), text.size())) << text;
   return dict;
}

}  // namespace

TEST(Dictionary, AcceptedTexts)
{
   struct Case {
      std::string text;
      Entries entries;
   };
   // Unquoted values lose their outer blanks and keep inner quotes as plain characters; quoted
   // ones keep blanks and have their escapes decoded. Only the first = splits an entry, as the url
   // row shows with its second = and its #.
   const Case cases[] = {
      {"", {}},
      {"\n\n  \t\n", {}},
      {"# comment = not an entry\n  # indented comment\n", {}},
      {"a=b", {{"a", "b"}}},
      {"  qel.vk.forceDevice  =  lavapipe  \n", {{"qel.vk.forceDevice", "lavapipe"}}},
      {"a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"empty=\n", {{"empty", ""}}},
      {"quotedEmpty=\"\"\n", {{"quotedEmpty", ""}}},
      {"url=http://h/p?x=1#frag\n", {{"url", "http://h/p?x=1#frag"}}},
      {"q=\"  padded  \"\n", {{"q", "  padded  "}}},
      {"e=\"a\\\\b\\\"c\\nd\\re\\tf\"\n", {{"e", "a\\b\"c\nd\re\tf"}}},
      {"h=\"#not a comment\"   \n", {{"h", "#not a comment"}}},
      {"unquoted=a \"b\" c\n", {{"unquoted", "a \"b\" c"}}},
      {"x=1\ny=2\nx=3\n", {{"x", "3"}, {"y", "2"}}},
      {"loglevel.qelAll.mtt=10", {{"loglevel.qelAll.mtt", "10"}}},
   };
   for (const Case &c : cases) {
      DictPtr dict = Load(c.text);
      EXPECT_EQ(EntriesOf(dict.get()), c.entries) << c.text;
      EXPECT_EQ(Dictionary_NumEntries(dict.get()), c.entries.size());
   }
}

TEST(Dictionary, RejectedTextsChangeNothing)
{
   // The row with good=1 before a bad line matters most: a text is taken whole or not at all, so
   // the valid first line must not be stored either.
   const char *const cases[] = {
      "novalue\n",
      "=value\n",
      "  = value\n",
      "two words=x\n",
      "quo\"te=x\n",
      "ctl\x01key=x\n",
      "good=1\nbad line\n",
      "open=\"no end\n",
      "esc=\"bad \\q escape\"\n",
      "esc=\"trailing backslash\\\"\n",
      "after=\"quoted\" extra\n",
      "split=\"first line\nsecond\"\n",
   };
   for (const char *text : cases) {
      DictPtr dict(Dictionary_Create());
      // An entry set beforehand shows that a failed load neither adds to the old content nor
      // clears it.
      ASSERT_TRUE(Dict_SetString(dict.get(), "kept", "yes"));
      EXPECT_FALSE(Dictionary_LoadFromBuffer(dict.get(), text, strlen(text))) << text;
      EXPECT_EQ(EntriesOf(dict.get()), (Entries{{"kept", "yes"}})) << text;
   }
}

TEST(Dictionary, TextEndsAtSizeOrNul)
{
   const char text[] = "a=1\nb=2\0c=3\n";
   DictPtr dict(Dictionary_Create());
   // The size reaches past the embedded NUL, so c=3 can be missing only because parsing stops at
   // the NUL.
   ASSERT_TRUE(Dictionary_LoadFromBuffer(dict.get(), text, sizeof text - 1));
   EXPECT_EQ(EntriesOf(dict.get()), (Entries{{"a", "1"}, {"b", "2"}}));

   /* A size that cuts a line takes the part before it. */
   DictPtr cut(Dictionary_Create());
   ASSERT_TRUE(Dictionary_LoadFromBuffer(cut.get(), "a=12345\nb=2\n", 5));
   EXPECT_EQ(EntriesOf(cut.get()), (Entries{{"a", "123"}}));

   DictPtr none(Dictionary_Create());
   // A NULL text is accepted only together with size 0.
   EXPECT_TRUE(Dictionary_LoadFromBuffer(none.get(), NULL, 0));
   EXPECT_FALSE(Dictionary_LoadFromBuffer(none.get(), NULL, 4));
   EXPECT_FALSE(Dictionary_LoadFromBuffer(NULL, "a=b", 3));
}

TEST(Dictionary, GetStringCopiesAndDefaults)
{
   DictPtr dict = Load("present=value\nblank=\n");

   // The default stands in for a missing key only: a key with an empty value returns the empty
   // string. With a NULL default, a missing key gives NULL.
   EXPECT_EQ(Take(Dict_GetString(dict.get(), "fallback", "absent")), "fallback");
   EXPECT_EQ(Dict_GetString(dict.get(), NULL, "absent"), nullptr);
   EXPECT_EQ(Take(Dict_GetString(dict.get(), "fallback", "blank")), "");
   EXPECT_EQ(Dict_GetString(NULL, NULL, "present"), nullptr);

   char *copy = Dict_GetString(dict.get(), NULL, "present");
   ASSERT_NE(copy, nullptr);
   // Writing into the returned string must not reach the stored value, which is read again below.
   copy[0] = 'X';
   free(copy);
   EXPECT_EQ(Take(Dict_GetString(dict.get(), NULL, "present")), "value");

   const char *fallback = "fallback";
   char *def = Dict_GetString(dict.get(), fallback, "absent");
   EXPECT_NE(def, fallback);  // the default is copied too
   free(def);
}

TEST(Dictionary, TypedReads)
{
   DictPtr dict = Load("t1=TRUE\nt2=yes\nt3=On\nt4=1\n"
                       "f1=false\nf2=NO\nf3=off\nf4=0\n"
                       "notBool=maybe\n"
                       "dec=-42\nhex=0x7fffffff\noct=010\n"
                       "big=2147483648\nneg=-2147483649\njunk=12abc\nspace= 7 \n"
                       "i64=-9223372036854775808\ni64over=9223372036854775808\n");
   // Each read passes the opposite of the expected result as its default, so falling back to the
   // default cannot pass for a parsed value.
   for (const char *k : {"t1", "t2", "t3", "t4"}) {
      EXPECT_TRUE(Dict_GetBool(dict.get(), FALSE, k)) << k;
   }
   for (const char *k : {"f1", "f2", "f3", "f4"}) {
      EXPECT_FALSE(Dict_GetBool(dict.get(), TRUE, k)) << k;
   }
   EXPECT_TRUE(Dict_GetBool(dict.get(), TRUE, "notBool"));
   EXPECT_FALSE(Dict_GetBool(dict.get(), FALSE, "absent"));

   // The default 99 marks a rejected value: 2147483648 is one above the 32-bit maximum,
   // -2147483649 one below the minimum, and 12abc has text after the number. A leading 0 means
   // octal, so 010 reads as 8, and blanks around a number are allowed.
   struct {
      const char *key;
      int32 expected;
   } longs[] = {
      {"dec", -42}, {"hex", 0x7fffffff}, {"oct", 8}, {"space", 7},
      {"big", 99}, {"neg", 99}, {"junk", 99}, {"absent", 99}, {"t1", 99},
   };
   for (const auto &c : longs) {
      EXPECT_EQ(Dict_GetLong(dict.get(), 99, c.key), c.expected) << c.key;
   }
   // The text that overflowed 32 bits fits here. i64over is one above the 64-bit maximum, so the
   // default 1 comes back.
   EXPECT_EQ(Dict_GetInt64(dict.get(), 1, "big"), 2147483648LL);
   EXPECT_EQ(Dict_GetInt64(dict.get(), 1, "i64"), INT64_MIN);
   EXPECT_EQ(Dict_GetInt64(dict.get(), 1, "i64over"), 1);
}

TEST(Dictionary, TextRoundTrip)
{
   DictPtr dict(Dictionary_Create());
   // Written bare, some of these values would not survive a reload: outer blanks would be trimmed
   // and a newline would end the entry.
   const Entries entries = {
      {"plain", "value"},
      {"spaces", "  lead and trail  "},
      {"quotes", "say \"hi\""},
      {"escapes", "back\\slash\nnew\rline\ttab"},
      {"hash", "# not a comment"},
      {"empty", ""},
   };
   for (const auto &kv : entries) {
      ASSERT_TRUE(Dict_SetString(dict.get(), kv.first.c_str(), kv.second.c_str()));
   }
   std::string text = Take(Dictionary_ToText(dict.get()));
   EXPECT_EQ(text.find("\nline"), std::string::npos) << "a value newline must stay escaped";
   DictPtr again = Load(text);
   EXPECT_EQ(EntriesOf(again.get()), entries);
}

TEST(Dictionary, SetUnsetAndIterate)
{
   DictPtr dict = Load("a=1\nb=2\nc=3\n");
   EXPECT_FALSE(Dict_SetString(dict.get(), "bad key", "x"));
   EXPECT_FALSE(Dict_SetString(dict.get(), "#comment", "x"));
   EXPECT_FALSE(Dict_SetString(dict.get(), "", "x"));
   EXPECT_TRUE(Dict_SetString(dict.get(), "a", "one"));

   EXPECT_TRUE(Dict_Unset(dict.get(), "b"));
   EXPECT_FALSE(Dict_Unset(dict.get(), "b"));
   EXPECT_FALSE(Dict_IsSet(dict.get(), "b"));
   EXPECT_TRUE(Dict_SetString(dict.get(), "d", "4"));
   // The overwritten a keeps its first place, b is gone, and the new d comes last.
   EXPECT_EQ(EntriesOf(dict.get()), (Entries{{"a", "one"}, {"c", "3"}, {"d", "4"}}));
   EXPECT_EQ(Take(Dict_GetString(dict.get(), NULL, "d")), "4");

   /* The callback may change the dictionary it walks. */
   Dictionary_Iterate(
      dict.get(),
      [](const char *key, const char *, void *data) {
         // The dictionary is passed as its own callback data. Every call removes the entry being
         // visited, yet the walk must still reach the other ones for the count to end at 0.
         Dict_Unset(static_cast<Dictionary *>(data), key);
      },
      dict.get());
   EXPECT_EQ(Dictionary_NumEntries(dict.get()), 0u);

   Dictionary_Clear(dict.get());
   EXPECT_TRUE(EntriesOf(dict.get()).empty());
}

TEST(Dictionary, ParseEntry)
{
   // The text must hold exactly one entry: a newline at the end is accepted, but one followed by
   // more text is refused, so a value cannot bring in a second entry.
   struct {
      const char *text;
      bool ok;
      const char *key;
      const char *value;
   } cases[] = {
      {"k=v", true, "k", "v"},
      {" k = \"v w\" \n", true, "k", "v w"},
      {"k=a=b", true, "k", "a=b"},
      {"k=v\ninjected=1", false, NULL, NULL},
      {"k", false, NULL, NULL},
      {"=v", false, NULL, NULL},
   };
   for (const auto &c : cases) {
      // Both start as NULL, so the checks below show that a failed parse hands out no string that
      // would need freeing.
      char *key = NULL;
      char *value = NULL;
      EXPECT_EQ(Dictionary_ParseEntry(c.text, &key, &value) != FALSE, c.ok) << c.text;
      if (c.ok) {
         EXPECT_EQ(Take(key), c.key);
         EXPECT_EQ(Take(value), c.value);
      } else {
         EXPECT_EQ(key, nullptr);
         EXPECT_EQ(value, nullptr);
      }
   }
}

TEST(Dictionary, LoadFile)
{
   // mkstemp replaces the X characters in place, so the path has to be a writable array.
   char path[] = "/tmp/dictionaryTestXXXXXX";
   int fd = mkstemp(path);
   ASSERT_GE(fd, 0);
   const char text[] = "# settings\nqel.vk.forceDevice = \"lava pipe\"\n";
   ASSERT_EQ(write(fd, text, sizeof text - 1), (ssize_t)(sizeof text - 1));
   close(fd);

   DictPtr dict(Dictionary_Create());
   EXPECT_TRUE(Dictionary_Load(dict.get(), path));
   EXPECT_EQ(EntriesOf(dict.get()), (Entries{{"qel.vk.forceDevice", "lava pipe"}}));
   unlink(path);
   // The file is gone by now, so the same path must report a failure.
   EXPECT_FALSE(Dictionary_Load(dict.get(), path));
}
