/*
 * The selected renderer's caps record for tests that set the replay up
 * without renderer selection: a program linked with
 * selectedRendererCaps.cpp gives the replay the record kept here as its
 * caps source (QELReplay_SetCapsOps) before main runs.
 */
#pragma once

#include "public/qelRenderOps.h"

/* What the test renderer reports at power-on: a full DX renderer. */
QELRenderOpsCaps FakeSelectedCaps_Full(void);
/* The record answered from now on (until Reset). */
void FakeSelectedCaps_Set(const QELRenderOpsCaps &caps);
/* Back to FakeSelectedCaps_Full. */
void FakeSelectedCaps_Reset(void);
