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
 * The life-cycle table: the managers above the core (the user-interface
 * managers, the role, screens and presentation, input, the renderer, the
 * blue-screen capture) as rows that the core walks at its place in its own
 * order. The process entry fills it and installs it with QEL_SetLifeCycle
 * before QEL_Init.
 *
 * Initialisation walks initSteps in order and stops at the first that
 * fails; exit walks them backwards. The qel thread's power-on walks
 * powerSteps in order and stops at the first that fails; its power-off
 * walks every row backwards (so a failed power-on is undone by the regular
 * power-off). A row without a function in one direction does nothing there.
 */

/* The locks a power step runs under: glLock, the host-events lock, qelLock. */
typedef enum QELStepLocks {
   QELStepLocks_All,          /* all three, both ways */
   QELStepLocks_AllThenGLQEL, /* all three at power-on; glLock and qelLock at power-off */
   QELStepLocks_GL,           /* glLock alone, both ways (renderer selection) */
} QELStepLocks;

/*
 * Every power step the core expects (named here in the program's power-on
 * order): the table must have one row of each; the power-on stops the
 * process otherwise.
 */
typedef enum QELPowerStepId {
   QELStep_ConsoleMgr,
   QELStep_SWB,
   QELStep_Grab,
   QELStep_Input,
   QELStep_HostKey,
   QELStep_AbsPointer,
   QELStep_Mouse,
   QELStep_Keyboard,
   QELStep_Frame,
   QELStep_RenderOps,
   QELStep_Role,
   QELStep_PresentOn,       /* the presentation multiplexer's power-on */
   QELStep_Renderer,        /* renderer selection; in features-only mode it fails */
   QELStep_WinComp,
   QELStep_BSOD,
   QELStep_Cursor,
   QELStep_ScreenComp,
   QELStep_PresentOff,      /* the presentation multiplexer's power-off */
   QELStep_ScreenShotMgr,
   QELStep_ControlMgr,
   QELStep_ScreensStop,     /* console stop and the screens destroyed at power-off */
   QELStep_KeyBindingMgr,
   QELStep_RemoteMgr,
   QELStep_Count
} QELPowerStepId;

typedef struct QELPowerStep {
   QELPowerStepId id;
   Bool (*powerOn)(void);   /* FALSE ends the power-on */
   void (*powerOff)(void);
   QELStepLocks locks;
} QELPowerStep;

typedef struct QELInitStep {
   Bool (*init)(void);      /* FALSE ends the initialisation */
   void (*exit)(void);
} QELInitStep;

typedef struct QELLifeCycle {
   /* First in QEL_Init, once the locks and the message service exist. */
   void (*installPanicHooks)(void);
   const QELInitStep *initSteps;
   uint32 numInitSteps;

   const QELPoll1HzClients *oneHzClients;
   const QELPowerStep *powerSteps;   /* in power-on order */
   uint32 numPowerSteps;
   /* The qel thread's stop step, after its poll loop (all three locks held). */
   void (*qelThreadStop)(void);

   /* Hooks of the core's own entry points. */
   void (*releaseInput)(Bool start);
   Bool (*allowUnsafeFeatures)(void);
   void (*setAdapterLuid)(uint64 luid);
} QELLifeCycle;

/* Installs the table (copied); the process entry calls it before QEL_Init. */
void QEL_SetLifeCycle(const QELLifeCycle *lifeCycle);

/*
 * What the layers below the frame scheduler ask of it: an end of frame at
 * the compositing rate, and the start or end of a frame watcher
 * (QELFrameWatcherId). The scheduler installs them at its power-on and
 * clears them at its power-off; without them a request does nothing, as
 * the scheduler itself does while it is off. Either thread.
 */
/* Who watches the frames. */
typedef enum QELFrameWatcherId {
   QELFrame_WatcherWinBSOD = 0,
   QELFrame_WatcherScreenshot = 1,
   QELFrame_WatcherWinComp = 2,
   QELFrame_WatcherRenderRecord = 3,
   QELFrame_WatcherVNC = 4,
   QELFrame_WatcherQELHost = 5,
   QELFrame_WatcherHUX = 8,
   QELFrame_QELControlMgr = 9,
   QELFrame_NumWatchers = 10,
} QELFrameWatcherId;

typedef struct QELFrameHooks {
   void (*endFrameRateLimited)(void);
   void (*watch)(uint32 watcher, Bool start);
} QELFrameHooks;
void QEL_SetFrameHooks(const QELFrameHooks *hooks);
void QEL_EndFrameRateLimited(void);
void QEL_WatchFrames(uint32 watcher, Bool start);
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
