/*
 * The quote stage: passes the next key on unmapped. Nothing feeds it here.
 */
#include "input/qelInputStages.h"

static struct {
   uint8 powered;
   uint8 quoting;
} qelQuote;

void
QELQuote_PowerOn(void)
{
   qelQuote.powered = 1;
   qelQuote.quoting = 0;
}

void
QELQuote_PowerOff(void)
{
   qelQuote.powered = 0;
   qelQuote.quoting = 0;
}

Bool
QELQuote_IsPoweredOn(void)
{
   return qelQuote.powered != 0;
}
