/*
 * Feeds small argument vectors to Util_GetOpt and compares the events it yields, for each way of
 * treating non-options. Results arrive partly through the globals optarg and optind, so they are
 * copied out while parsing. The option table is shared by all the tests, and a parse that was
 * stopped early must not affect the next one.
 */
#include "base/utilGetOpt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* The launcher daemon's table: one long option "set" with an argument. */
const struct option daemonOptions[] = {
   {"set", required_argument, NULL, 's'},
   {NULL, 0, NULL, 0},
};

struct Parsed {
   std::vector<std::string> events;  // "s:<arg>", "1:<arg>", "?" or ":"
   // Index of the first argument the parse left over, taken from optind once -1 was returned.
   int optindAtEnd;
};

// args is taken by value so that argv can point at writable strings that live until the return. No
// string may be added to args once these pointers are taken.
Parsed
Parse(std::vector<std::string> args, UtilNonOptMode mode, Bool manual)
{
   std::vector<char *> argv;
   for (std::string &a : args) {
      argv.push_back(&a[0]);
   }
   argv.push_back(NULL);
   Parsed p;
   int c;
   while ((c = Util_GetOpt((int)args.size(), argv.data(), daemonOptions, mode, manual)) != -1) {
      // optarg is read only for the two events that carry an argument, and copied because it
      // points into args.
      if (c == 's' || c == 1) {
         p.events.push_back(std::string(1, c == 1 ? '1' : 's') + ":" + optarg);
      } else {
         p.events.push_back(std::string(1, (char)c));
      }
   }
   p.optindAtEnd = optind;
   return p;
}

}  // namespace

TEST(UtilGetOpt, LongOptionSetAndBundleName)
{
   // "-sd=4" attaches the argument to the short option, giving "d=4". After "--" even "--set" is
   // an ordinary argument.
   struct {
      std::vector<std::string> args;
      std::vector<std::string> events;
   } cases[] = {
      {{"jailKeeper"}, {}},
      {{"jailKeeper", "--set", "a=1", "--set=b=2", "-s", "c=3", "-sd=4"},
       {"s:a=1", "s:b=2", "s:c=3", "s:d=4"}},
      {{"jailKeeper", "--set", "jailKeeper.swapPath=/dev/sdb", "bundle"},
       {"s:jailKeeper.swapPath=/dev/sdb", "1:bundle"}},
      {{"jailKeeper", "first", "--set", "k=v", "second"}, {"1:first", "s:k=v", "1:second"}},
      {{"jailKeeper", "--bogus"}, {"?"}},
      {{"jailKeeper", "-x"}, {"?"}},
      {{"jailKeeper", "--set"}, {":"}},
      {{"jailKeeper", "--", "--set"}, {"1:--set"}},
   };
   for (const auto &c : cases) {
      // In manual mode a missing argument is reported as ':'; in automatic mode, tested further
      // down, the same input gives '?'.
      Parsed p = Parse(c.args, UTIL_NONOPT_ALL, TRUE);
      EXPECT_EQ(p.events, c.events) << c.args.size();
   }
}

TEST(UtilGetOpt, NonOptionModes)
{
   std::vector<std::string> args = {"prog", "name", "--set", "k=v", "other"};

   Parsed stop = Parse(args, UTIL_NONOPT_STOP, TRUE);
   // Parsing ends at "name", so the option behind it is never reported.
   EXPECT_TRUE(stop.events.empty());
   EXPECT_EQ(stop.optindAtEnd, 1);

   Parsed permute = Parse(args, UTIL_NONOPT_PERMUTE, TRUE);
   EXPECT_EQ(permute.events, (std::vector<std::string>{"s:k=v"}));
   // The vector now reads prog, --set, k=v, name, other, which puts the first non-option at index
   // 3.
   EXPECT_EQ(permute.optindAtEnd, 3);  // the two non-options follow the options
}

TEST(UtilGetOpt, EachParseStartsAfresh)
{
   /* A parse stopped early does not leak into the next vector. */
   std::vector<std::string> a = {"prog", "--set", "x=1", "--set", "y=2"};
   std::vector<char *> argv;
   for (std::string &s : a) {
      argv.push_back(&s[0]);
   }
   argv.push_back(NULL);
   // Only the first option is taken, leaving "--set y=2" unread when the next vector begins.
   EXPECT_EQ(Util_GetOpt((int)a.size(), argv.data(), daemonOptions, UTIL_NONOPT_ALL, TRUE), 's');

   Parsed p = Parse({"prog", "--set", "z=3"}, UTIL_NONOPT_ALL, TRUE);
   EXPECT_EQ(p.events, (std::vector<std::string>{"s:z=3"}));
   /* Parsing the same vector again after it ended starts from its beginning. */
   Parsed twice = Parse({"prog", "--set", "z=3"}, UTIL_NONOPT_ALL, TRUE);
   EXPECT_EQ(twice.events, p.events);
}

TEST(UtilGetOpt, AutomaticErrorsGoToStandardError)
{
   ::testing::internal::CaptureStderr();
   Parsed p = Parse({"prog", "--set"}, UTIL_NONOPT_ALL, FALSE);
   std::string err = ::testing::internal::GetCapturedStderr();
   EXPECT_EQ(p.events, (std::vector<std::string>{"?"}));
   EXPECT_NE(err.find("set"), std::string::npos) << err;
}
