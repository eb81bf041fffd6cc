/*
 * Command-line option parsing with long options.
 *
 * The options are a table of struct option (<getopt.h>) ended by a zero
 * row. Each long option may be written "--name value", "--name=value" or,
 * when its val is a letter, as the short option "-v value" / "-vvalue".
 * The first call with an argument vector (or the first after the previous
 * parse ended) starts from argv[1]. Not thread-safe (one parse at a time).
 */
#pragma once

#include "base/vm_basic_types.h"

#include <getopt.h>

typedef enum UtilNonOptMode {
   UTIL_NONOPT_PERMUTE,  /* options first; non-options left at argv[optind..] */
   UTIL_NONOPT_STOP,     /* stop at the first non-option */
   UTIL_NONOPT_ALL,      /* return each non-option in order as 1, text in optarg (also those after "--") */
} UtilNonOptMode;

/*
 * Returns the val of the next option (its argument in optarg), 1 for a
 * non-option in UTIL_NONOPT_ALL mode, '?' for an unknown option, ':' for a
 * missing argument (with manualErrorHandling; else '?' and a message on
 * standard error), or -1 at the end; optind is then the index of the first
 * argument not parsed.
 */
int Util_GetOpt(int argc, char *const *argv, const struct option *longOpts,
                UtilNonOptMode mode, Bool manualErrorHandling);
