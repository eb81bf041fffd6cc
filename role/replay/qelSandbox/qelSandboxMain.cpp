/*
 * Entry point of the renderer program.
 */
#include "base/id.h"
#include "base/unicode.h"
#include "role/replay/qelSandbox/qelRoleMain.h"

#include <unistd.h>

int
main(int argc, char **argv)
{
   Id_EndSuperUser(getuid());
   Unicode_Init(argc, &argv, NULL);
   QELRoleMain_Main(argc, argv);
}
