/*
 * The core: the fixed order in which the renderer's managers are
 * initialised, powered on, powered off and ended, and the dispatcher of
 * the svga thread's wake-up actions.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "main/qelPoll.h"
#include "main/qelThread.h"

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

/*
 * The life-cycle table: the steps of the managers above the core (role,
 * screens and presentation, input, the blue-screen capture) that the core
 * runs at their places in its fixed order. The process entry fills it and
 * installs it with QEL_SetLifeCycle before QEL_Init. A step left NULL is
 * skipped; a power-on step left NULL succeeds. A manager added to the order
 * gets its fields here and its calls at its place in qel.cpp.
 */
typedef struct QELLifeCycle {
   /* QEL_Init, in this order. */
   void (*installPanicHooks)(void);
   void (*presentInit)(void);          /* presentation multiplexer */
   void (*swbInit)(void);
   /* QEL_Exit, in this order. */
   void (*swbExit)(void);
   void (*presentExit)(void);

   /* QEL_ThreadPowerOn, in this order. */
   const QELPoll1HzClients *oneHzClients;
   void (*swbPowerOn)(void);
   void (*inputPowerOn)(void);
   void (*hostKeyPowerOn)(void);
   void (*absPointerPowerOn)(void);    /* the absolute pointer */
   Bool (*mousePowerOn)(void);
   Bool (*keyboardPowerOn)(void);
   Bool (*rolePowerOn)(void);
   void (*presentPowerOn)(void);
   Bool (*rendererPowerOn)(void);      /* renderer selection */
   void (*winCompPowerOn)(void);
   void (*bsodPowerOn)(void);
   void (*cursorPowerOn)(void);
   void (*screenCompPowerOn)(void);

   /* The qel thread's stop step and QEL_ThreadPowerOff, in this order. */
   void (*releaseInput)(Bool start);
   void (*ungrab)(Bool hard);
   void (*destroyScreens)(void);
   void (*screenCompPowerOff)(void);
   void (*cursorPowerOff)(void);
   void (*presentPowerOff)(void);
   void (*bsodPowerOff)(void);
   void (*winCompPowerOff)(void);
   void (*rendererPowerOff)(void);
   void (*rolePowerOff)(void);
   void (*mousePowerOff)(void);
   void (*keyboardPowerOff)(void);
   void (*absPointerPowerOff)(void);
   void (*hostKeyPowerOff)(void);
   void (*inputPowerOff)(void);
   void (*swbPowerOff)(void);

   /* The role's answer to the configuration and the host channel. */
   Bool (*allowUnsafeFeatures)(void);
   void (*setAdapterLuid)(uint64 luid);
} QELLifeCycle;

/* Installs the table (copied); the process entry calls it before QEL_Init. */
void QEL_SetLifeCycle(const QELLifeCycle *lifeCycle);
/* The input devices released (the table's releaseInput with TRUE). */
void QEL_ReleaseInput(void);
/* The role's answer through the table (FALSE without one). */
Bool QEL_RoleAllowsUnsafeFeatures(void);

/*
 * The wake-up-action table: the handlers of the action bits whose work lies
 * above the core (the renderer main, the role's hooks, the host channel).
 * QEL_HandleAction runs the core's own bits itself and the others through
 * this table; a bit that needs a handler and has none is a VERIFY failure.
 * The process entry installs it with QEL_SetActionTable before the threads
 * start.
 */
typedef void (*QELActionFunc)(void);
typedef struct QELActionTable {
   QELActionFunc handlers[QEL_Action_Count];
} QELActionTable;

void QEL_SetActionTable(const QELActionTable *table);
