/*
 * The core: the fixed order in which the renderer's managers are
 * initialised, powered on, powered off and ended, and the dispatcher of
 * the svga thread's wake-up actions.
 */
#pragma once

#include "base/vm_basic_types.h"

Bool QEL_Init(void);
void QEL_Exit(void);
Bool QEL_PowerOn(void);
void QEL_PowerOff(void);
void QEL_Start(void);

/* Run on the qel thread by the thread manager. */
Bool QEL_ThreadPowerOn(void);
void QEL_ThreadPowerOff(void);

/* On the svga thread with glLock held. */
void QEL_HandleAction(uint32 bit);

void QEL_SetFeaturesOnly(Bool featuresOnly);
Bool QEL_IsFeaturesOnly(void);
Bool QEL_IsPoweredOn(void);

void QEL_SetRendererAdapterLuid(uint64 luid);
uint64 QEL_GetRendererAdapterLuid(void);

void QEL_GetTimeUS(uint64 *timeUS);

/* The keyboard model's auto-repeat: delay and period in microseconds, and a switch. */
void QEL_GetTypematic(uint32 *delayUS, uint32 *periodUS, Bool *off);
void QEL_SetTypematic(uint32 delayUS, uint32 periodUS, Bool off);
uint64 QEL_GetLastActivityTimeUS(void);
/* The last-input time the grab module's idle check stores. */
void QEL_SetLastInputTimeUS(uint64 timeUS);
uint64 QEL_GetLastInputTimeUS(void);
/* Fields of the core state the console manager keeps when no controller exists. */
void QEL_SetCorePreference(uint32 which, Bool value);   /* preference 3 or 7 */
Bool QEL_GetCorePreference(uint32 which);
void QEL_SetEventTapUIPID(uint32 pid);
/* Set while the control manager is powered; the console's LED setter needs it. */
void QEL_SetControlMgrCheck(Bool set);
Bool QEL_GetControlMgrCheck(void);
/* Tests only: the powered-on flag that the thread power-on sets. */
void QEL_SetPoweredOnForTest(Bool poweredOn);
void QEL_USleep(uint64 us);
