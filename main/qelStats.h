/*
 * The core statistics of every build: power-on and power-off and the one
 * string statistic, the renderer's name ("QEL_Renderer").
 */
#pragma once

#include "base/vm_basic_types.h"

#define QELSTATS_STRING_MAX 10   /* bytes, terminator included */

void QELStats_PowerOn(void);
void QELStats_PowerOff(void);
void QELStats_SetString(uint32 index, const char *text);
/* The caller holds "qelStatsTelemetryLock". */
const char *QELStats_GetStringInfo(uint32 index, uint32 *maxLength);
/* The stored value of a string statistic (NULL when unset). */
const char *QELStats_GetString(uint32 index);
