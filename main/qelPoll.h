/*
 * The renderer's poll service over the base library's poll loop:
 *  - QELPoll_Callback registers timer and descriptor callbacks on the qel
 *    thread's loop;
 *  - up to 31 registered clients (slots 1 to 31, slot 1 taken by the 1 Hz
 *    scheduler) that are scheduled once, after a delay, on the qel thread,
 *    or handed to the svga thread, where they run under glLock;
 *  - the 1 Hz tick, present while one of its 14 client bits is set.
 * Callback pointers in the registry are kept XOR-ed with a random word.
 */
#pragma once

#include "base/poll.h"
#include "base/vm_basic_types.h"

/* Owned by the client; zero at start. */
typedef struct QELPollClient {
   volatile uint8 pending;  /* 1 while scheduled: the client test-and-sets it */
   uint8 slot;              /* registry slot, 0 when not registered */
} QELPollClient;

typedef void (*QELPollClientCallback)(void);

/* Bits of the 1 Hz tick. */
enum {
   QELPoll1Hz_Nop = 0,
   QELPoll1Hz_Grab = 1,
   QELPoll1Hz_SWBWindow = 2,
   QELPoll1Hz_RenderMain = 3,
   QELPoll1Hz_RemoteMgr = 4,
   QELPoll1Hz_VNCServer = 5,
   QELPoll1Hz_VNCClient = 6,
   QELPoll1Hz_MacOS = 7,
   QELPoll1Hz_HUX = 9,
   QELPoll1Hz_MemMgr = 10,
   QELPoll1Hz_RoleServerLinux = 11,
   QELPoll1Hz_RoleSandbox = 12,
   QELPoll1Hz_StatsTiming = 13,
   QELPoll1Hz_NumBits = 14,
};

/* The clients the 1 Hz tick calls; a NULL entry does nothing. */
typedef struct QELPoll1HzClients {
   void (*grab)(void);
   void (*swbWindow)(uint32 seconds);
   void (*renderMain)(uint32 seconds);
   void (*remoteMgr)(void);
   void (*roleSandbox)(void);
   void (*vncClient)(uint32 seconds);
   void (*memMgr)(void);
} QELPoll1HzClients;

void QELPoll_EarlyInit(void);
void QELPoll_Init(void);
void QELPoll_PowerOff(void);
void QELPoll_Exit(void);

/*
 * Registers a callback in the qel thread's loop (flags | 0x22; the caller
 * passes neither 0x20 nor 0x02). Flag bit 0 makes a timer periodic.
 * Returns the base library's result: 0 on success.
 */
int QELPoll_Callback(uint32 flags, PollerFunction callback, void *clientData,
                     PollEventType type, int64 info);
/* Removes what QELPoll_Callback registered with the same arguments. */
Bool QELPoll_CallbackRemove(uint32 flags, PollerFunction callback, void *clientData,
                            PollEventType type);

void QELPoll_RegisterClient(QELPollClient *client, QELPollClientCallback callback);
Bool QELPoll_ScheduleClient(QELPollClient *client, QELPollClientCallback callback,
                            int64 delayUS);
void QELPoll_ScheduleClientOnSVGAThread(QELPollClient *client,
                                        QELPollClientCallback callback);
void QELPoll_RunSVGAThreadClients(void);

void QELPoll_Enable1HzPoll(uint32 bit, Bool enable);
uint32 QELPoll_Get1HzMask(void);

/* The modules behind the 1 Hz bits install their clients here. */
void QELPoll_Set1HzClients(const QELPoll1HzClients *clients);
