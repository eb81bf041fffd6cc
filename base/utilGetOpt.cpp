/*
 * Command-line option parsing with long options (see utilGetOpt.h).
 */
#include "base/utilGetOpt.h"

#include "base/util.h"

#include <cctype>
#include <string>

namespace {

// Wraps getopt_long so that the caller supplies only the long option table, from which the short
// option string is derived, and repeats the call until it returns -1. The state remembers argv
// between calls: a different vector, or a call after the end, starts afresh. As getopt keeps its
// position in globals, parses must not be interleaved or run on two threads.
struct GetOptState {
   char *const *argv = NULL;  // the vector being parsed
   bool ended = true;
   bool afterOptions = false; // UTIL_NONOPT_ALL: returning what follows "--"

};

GetOptState getOptState;

std::string
ShortOptions(const struct option *longOpts, UtilNonOptMode mode, Bool manualErrorHandling)
{
   std::string s;
   switch (mode) {
   case UTIL_NONOPT_PERMUTE: break;
   case UTIL_NONOPT_STOP:    s += '+'; break;
   case UTIL_NONOPT_ALL:     s += '-'; break;
   }
   // The colon must follow any '+' or '-'; it makes getopt return ':' rather than '?' for a
   // missing argument.
   if (manualErrorHandling) {
      s += ':';
   }
   for (const struct option *o = longOpts; o != NULL && o->name != NULL; o++) {
      // An entry with val 's' and a required argument adds "s:", while one with val 256 stays
      // long-only.
      if (o->flag == NULL && o->val > 0 && o->val < 128 && isalnum(o->val)) {
         s += (char)o->val;
         if (o->has_arg == required_argument) {
            s += ':';
         } else if (o->has_arg == optional_argument) {
            s += "::";
         }
      }
   }
   return s;
}

}  // namespace

int
Util_GetOpt(int argc, char *const *argv, const struct option *longOpts,
            UtilNonOptMode mode, Bool manualErrorHandling)
{
   VERIFY(argv != NULL && longOpts != NULL);
   if (argv != getOptState.argv || getOptState.ended) {
      // In glibc 0, unlike 1, also resets the internal scanning state.
      optind = 0;  // a fresh parse from argv[1]
      getOptState.argv = argv;
      getOptState.ended = false;
      getOptState.afterOptions = false;
   }
   if (!getOptState.afterOptions) {
      opterr = manualErrorHandling ? 0 : 1;
      std::string shortOpts = ShortOptions(longOpts, mode, manualErrorHandling);
      int c = getopt_long(argc, argv, shortOpts.c_str(), longOpts, NULL);
      if (c != -1) {
         return c;
      }
      // From here on getopt_long is not called again in this parse; leftovers are handed out
      // below, with the code 1 that getopt itself uses for non-options in '-' mode.
      getOptState.afterOptions = true;
   }
   /* In UTIL_NONOPT_ALL mode the arguments after "--" are non-options too. */
   if (mode == UTIL_NONOPT_ALL && optind < argc) {
      optarg = argv[optind++];
      return 1;
   }
   getOptState.ended = true;
   return -1;
}
