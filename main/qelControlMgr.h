/*
 * The control manager: drag-and-drop state and the conversion of the
 * controller's input-mapping records. No controller exists in the
 * sandbox: every state query answers FALSE.
 */
#pragma once

#include "base/vm_basic_types.h"

#define QEL_CONTROL_MAPPING_SIZE 27
#define QEL_CONTROL_BINDING_SIZE 72

/* A converted input mapping. */
typedef struct QELKeyBinding {
   uint32 kind;             /* 0..4 */
   uint32 buttonState[2];
   uint32 keyCode[2];
   Bool ctrl;
   Bool shift;
   Bool alt;
   Bool gui;
   int32 actionIndex;
   uint8 action[24];        /* copied for kind 3 */
   uint8 rest[20];
} QELKeyBinding;
static_assert(sizeof(QELKeyBinding) == QEL_CONTROL_BINDING_SIZE, "binding size");


Bool QELControlMgr_Init(void);
void QELControlMgr_Exit(void);
void QELControlMgr_PowerOn(void);
void QELControlMgr_PowerOff(void);
void QELControlMgr_SharedSurfaceReady(void);
void QELControlMgr_BeginBackendSwitch(void);
void QELControlMgr_EndBackendSwitch(void);
Bool QELControlMgr_IsDnDInProgress(void);
Bool QELControlMgr_IsFlushBlocked(void);
Bool QELControlMgr_IsUngrabBlocked(void);
Bool QELControlMgr_IsOperationInProgress(void);
/* Hooks: qelLock held. */
void QELControlMgr_UngrabComplete(void);
void QELControlMgr_RemoteDisplayStart(void);
void QELControlMgr_FrameHook(uint32 screenMask);
/*
 * The mapping record (27 bytes): kind (1..5), two groups of {button state
 * 1..3, key code 1..12}, four booleans (2 true, 1 false: ctrl, shift, alt,
 * gui), the action index (i32, little-endian), the rest zero.
 */
void QELControlMgr_ConvertMapping(const uint8 *record, QELKeyBinding *binding);
