/*
 * The host-key table: entries that own remapper entries. Nothing registers
 * one here; power-off removes what the registered entries own.
 */
#include "input/qelInputDevices.h"

#include "base/log.h"
#include "input/qelInput.h"
#include "input/qelInputStages.h"

#define QEL_HOST_KEY_NUM_ENTRIES 100

typedef struct QELHostKeyEntry {
   void *remapperEntry;
   uint8 registered;
} QELHostKeyEntry;

static struct {
   QELHostKeyEntry entries[QEL_HOST_KEY_NUM_ENTRIES];
} qelHostKey;

void
QELHostKey_PowerOn(void)
{
   Log("QELHostKey: Powering on QELHostKey\n");
}

void
QELHostKey_PowerOff(void)
{
   for (QELHostKeyEntry &e : qelHostKey.entries) {
      if (e.registered) {
         QELRemapper_RemoveOwner(&e);
      }
   }
}
