/*
 * The DX view commands of the replay: definition and destruction of
 * render-target, depth-stencil, shader-resource and unordered-access
 * views, and the finders of views for the other DX commands. Payloads are
 * the commands' own records; every id, dimension and range from the guest
 * is checked before anything is inserted. The handler contract is that of
 * replayFifo.h.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "role/common/replayPayload.h"

#include <cstring>

struct QSVGADXRTView;
struct QSVGADXDSView;
struct QSVGADXSRView;
struct QSVGADXUAView;
struct QSVGADXContext;

uint32 ReplayFifo_CmdDXDefineShaderResourceView(const void *payload, uint32 bytes);   /* 1185 */
uint32 ReplayFifo_CmdDXDestroyShaderResourceView(const void *payload, uint32 bytes);  /* 1186 */
uint32 ReplayFifo_CmdDXDefineRenderTargetView(const void *payload, uint32 bytes);     /* 1187 */
uint32 ReplayFifo_CmdDXDestroyRenderTargetView(const void *payload, uint32 bytes);    /* 1188 */
uint32 ReplayFifo_CmdDXDefineDepthStencilView(const void *payload, uint32 bytes);     /* 1189 */
uint32 ReplayFifo_CmdDXDestroyDepthStencilView(const void *payload, uint32 bytes);    /* 1190 */
uint32 ReplayFifo_CmdDXDefineUAView(const void *payload, uint32 bytes);               /* 1245 */
uint32 ReplayFifo_CmdDXDestroyUAView(const void *payload, uint32 bytes);              /* 1246 */
uint32 ReplayFifo_CmdDXDefineDepthStencilView_v2(const void *payload, uint32 bytes);  /* 1272 */

/*
 * The view of an id, or NULL, without a report (orphaned views included:
 * their destroy succeeds). A view found that is not orphaned is loaded.
 */
QSVGADXRTView *ReplayFifo_FindRTView(uint32 viewId);
QSVGADXDSView *ReplayFifo_FindDSView(uint32 viewId);
QSVGADXSRView *ReplayFifo_FindSRView(uint32 viewId);
QSVGADXUAView *ReplayFifo_FindUAView(uint32 viewId);
/*
 * The UA view a command uses, or NULL after "QELReplay Cmd Error" naming
 * cmdId (a missing view) or a guest error (an orphaned one).
 */
QSVGADXUAView *ReplayFifo_GetUAView(uint32 cmdId, uint32 viewId);

/*
 * The views' steps of the reload after a backend switch (load every view
 * that is not orphaned; rewrite a context's view slots from its guest ids)
 * and of the teardown.
 */
void ReplayFifo_ReloadDXViews(void);
void ReplayFifo_RebindDXViews(QSVGADXContext *context);
void ReplayFifo_DestroyDXViews(void);

