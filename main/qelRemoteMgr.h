/*
 * The remote manager: the remote-display (VNC) configuration and key map,
 * and the table of remote consoles. Remote display is always disabled in
 * the sandbox and no remote console exists.
 */
#pragma once

#include "base/vm_basic_types.h"

#define QEL_REMOTE_ADDRESS_SIZE 16
#define QEL_REMOTE_KEY_SIZE 128
#define QEL_REMOTE_PATH_SIZE 4096

typedef struct QELVNCConfig {
   Bool enabled;
   uint32 port;
   char ip[QEL_REMOTE_ADDRESS_SIZE];
   uint32 webSocketPort;
   char webSocketIP[QEL_REMOTE_ADDRESS_SIZE];
   Bool webSocketUseSSL;
   Bool useKey;
   uint8 key[QEL_REMOTE_KEY_SIZE];
   char keyMapPath[QEL_REMOTE_PATH_SIZE];
} QELVNCConfig;

Bool QELRemoteMgr_Init(void);
void QELRemoteMgr_Exit(void);
Bool QELRemoteMgr_PowerOn(void);
void QELRemoteMgr_PowerOff(void);
Bool QELRemoteMgr_IsPoweredOn(void);
/* Client 4 of the 1 Hz poll. */
void QELRemoteMgr_Poll(void);
/* Reads the configuration into *out as the power-on does (qelLock held). */
void QELRemoteMgr_ReadVNCConfig(QELVNCConfig *out);
void QELRemoteMgr_LoadVNCConfig(void);
void QELRemoteMgr_LoadKeyMap(void);
Bool QELRemoteMgr_HasKeyMap(void);
const char *QELRemoteMgr_GetDefaultDisplayName(void);
const QELVNCConfig *QELRemoteMgr_GetVNCConfig(void);

/* Remote-display hooks. */
void QELRemoteMgr_SetMouseCaps(Bool absolute, Bool relative, Bool forcedRelative, uint16 value);
Bool QELRemoteMgr_GetMouseCaps(Bool *absolute, Bool *relative, Bool *forcedRelative,
                               uint16 *value);
void QELRemoteMgr_SetTypematicInfo(uint32 delayUS, uint32 periodUS);
void QELRemoteMgr_SetLEDs(uint32 leds);
void QELRemoteMgr_SetAbsolutePointer(int32 x, int32 y);
