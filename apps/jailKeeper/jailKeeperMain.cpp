/*
 * The jailKeeper program.
 */
#include "apps/jailKeeper/jailKeeper.h"

int
main(int argc, char **argv)
{
   return JailKeeper_Main(argc, argv);
}
