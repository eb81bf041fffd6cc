/*
 * The user-interface managers that the core starts and stops: control,
 * remote display, console, grab, frame, screenshots and key bindings.
 * In the sandbox no user interface is attached; the managers keep their
 * settings and state, and the paths that would reach a user interface end
 * in VERIFY or NOT_IMPLEMENTED.
 */
#pragma once

#include "main/qelConsoleMgr.h"
#include "main/qelControlMgr.h"
#include "main/qelFrame.h"
#include "main/qelGrab.h"
#include "main/qelKeyBindingMgr.h"
#include "main/qelRemoteMgr.h"
#include "main/qelScreenShotMgr.h"
