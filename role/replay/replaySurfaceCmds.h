/*
 * The replay commands around guest surfaces: definition, destruction,
 * copies, image uploads and downloads, shared surfaces, async buffers and
 * readbacks, capabilities, and the debug, copy, change-map and memory-copy
 * control commands. Payloads are laid out in public/qelReplayPayloads.h.
 *
 * Every handler runs on the svga thread with glLock held, takes the payload
 * in the command buffer and its length, and returns 256 (done) or 257
 * (failed). Guest values (sids, images, mips, faces, boxes, buffer ids) and
 * the values the host peer computes by the shared layout rules (pitches,
 * sizes, data-buffer ranges) are checked in every build before anything is
 * read or written; a failed check is reported with this file's position
 * and fails the command, which ends the process (replayError.h).
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_geometry.h"
#include "base/util.h"
#include "public/svga3d_surface.h"
#include "role/common/replayPayload.h"

#include <cstring>

struct QSVGASurface;

/* ---- Surface commands ---------------------------------------------------- */

uint32 ReplayFifo_CmdDestroySurface(const void *payload, uint32 bytes);              /* 1041 */
uint32 ReplayFifo_CmdSurfaceCopy(const void *payload, uint32 bytes);                 /* 1042 */
uint32 ReplayFifo_CmdPresentReadback(const void *payload, uint32 bytes);             /* 1068 */
uint32 ReplayFifo_CmdDefineSurface_v2(const void *payload, uint32 bytes);            /* 1070 */
uint32 ReplayFifo_CmdDefineGBSurface_v2(const void *payload, uint32 bytes);          /* 1134 */
uint32 ReplayFifo_CmdDefineGBSurface_v3(const void *payload, uint32 bytes);          /* 1239 */
uint32 ReplayFifo_CmdWriteZeroSurface(const void *payload, uint32 bytes);            /* 1255 */
uint32 ReplayFifo_CmdDefineGBSurface_v4(const void *payload, uint32 bytes);          /* 1267 */

/* ---- Image upload and download (control commands) ------------------------ */

uint32 ReplayFifo_CmdUploadEntireImage(const void *payload, uint32 bytes);           /* 1 */
uint32 ReplayFifo_CmdUploadImage(const void *payload, uint32 bytes);                 /* 4 */
uint32 ReplayFifo_CmdUploadImageMS(const void *payload, uint32 bytes);               /* 23 */
uint32 ReplayFifo_CmdDownloadImageMS(const void *payload, uint32 bytes);             /* 24 */
uint32 ReplayFifo_CmdUploadImage2(const void *payload, uint32 bytes);                /* 34 */
uint32 ReplayFifo_CmdUploadImage3(const void *payload, uint32 bytes);                /* 36 */
uint32 ReplayFifo_CmdSandboxDownloadEntireImage(const void *payload, uint32 bytes);  /* 65 */
uint32 ReplayFifo_CmdSandboxDownloadImageMS(const void *payload, uint32 bytes);      /* 67 */
uint32 ReplayFifo_CmdSandboxUploadPartialImage(const void *payload, uint32 bytes);   /* 73 */
uint32 ReplayFifo_CmdSandboxUploadImageMS(const void *payload, uint32 bytes);        /* 74 */
uint32 ReplayFifo_CmdSandboxDownloadPartialImage(const void *payload, uint32 bytes); /* 76 */

/* ---- Shared surfaces ------------------------------------------------------ */

uint32 ReplayFifo_CmdSandboxDefineSharedSurfaceHandle(const void *payload, uint32 bytes);  /* 70 */
uint32 ReplayFifo_CmdSandboxDestroySharedSurfaceHandle(const void *payload, uint32 bytes); /* 71 */
uint32 ReplayFifo_CmdSandboxBlitSurfaceToSharedSurface(const void *payload, uint32 bytes); /* 72 */
uint32 ReplayFifo_CmdSandboxBlitSharedSurfaceToSurface(const void *payload, uint32 bytes); /* 80 */

/* ---- Async buffers and readbacks ------------------------------------------ */

uint32 ReplayFifo_CmdDefineAsyncBuffer(const void *payload, uint32 bytes);           /* 37 */
uint32 ReplayFifo_CmdDestroyAsyncBuffer(const void *payload, uint32 bytes);          /* 38 */
uint32 ReplayFifo_CmdInvalidateAsyncBuffer(const void *payload, uint32 bytes);       /* 40 */
uint32 ReplayFifo_CmdSandboxAsyncReadback(const void *payload, uint32 bytes);        /* 81 */

/* ---- Capabilities ---------------------------------------------------------- */

uint32 ReplayFifo_CmdLoadCaps(const void *payload, uint32 bytes);                    /* 3 */
uint32 ReplayFifo_CmdSandboxGetQELCaps(const void *payload, uint32 bytes);           /* 64 */

/*
 * ---- Debug, copies, change maps, memory copies ------------------------------
 * DownloadPartialImage, AsyncReadback, MapAsyncBuffer, Timestamp, the GMR
 * commands and MLDefineGraph are refused in the sandbox: their rows name
 * ReplayFifo_CmdUnsupported.
 */

uint32 ReplayFifo_CmdDebugMarker(const void *payload, uint32 bytes);                 /* 19 */
uint32 ReplayFifo_CmdDXReadbackStructureCount(const void *payload, uint32 bytes);    /* 31 */
uint32 ReplayFifo_CmdDXCopyRegion(const void *payload, uint32 bytes);                /* 48 */
uint32 ReplayFifo_CmdInitSurfaceContent(const void *payload, uint32 bytes);          /* 50 */
uint32 ReplayFifo_CmdApplyChangeMap(const void *payload, uint32 bytes);              /* 53 */
uint32 ReplayFifo_CmdDebugFill(const void *payload, uint32 bytes);                   /* 55 */
uint32 ReplayFifo_CmdSandboxMemcopyData(const void *payload, uint32 bytes);          /* 82 */

/*
 * ---- Basic 2D operations ----------------------------------------------------
 * Each becomes one basic-blit request of the render-ops layer.
 */

uint32 ReplayFifo_CmdPaletteBlt(const void *payload, uint32 bytes);                  /* 21 */
uint32 ReplayFifo_CmdBasicColorFill(const void *payload, uint32 bytes);              /* 26 */
uint32 ReplayFifo_CmdBasicBitBlt(const void *payload, uint32 bytes);                 /* 27 */
uint32 ReplayFifo_CmdBasicAlphaBlend(const void *payload, uint32 bytes);             /* 28 */
uint32 ReplayFifo_CmdApplyColorKey(const void *payload, uint32 bytes);               /* 29 */
uint32 ReplayFifo_CmdBasicStretchBlt(const void *payload, uint32 bytes);             /* 32 */
uint32 ReplayFifo_CmdInvalid1(const void *payload, uint32 bytes);                    /* 57 */

/*
 * ---- Stretch, present and logic-op blits ------------------------------------
 * Validated and executed by the device model (role/svga/qsvgaRenderCmd.h);
 * the deprecated logic-op ids 1085-1090 are mapped, checked or ignored.
 */

uint32 ReplayFifo_CmdSurfaceStretchBlt(const void *payload, uint32 bytes);           /* 1043 */
uint32 ReplayFifo_CmdDXPresentBlt(const void *payload, uint32 bytes);                /* 1180 */
/* The video commands: a fixed-size payload each, refused otherwise. */
uint32 ReplayFifo_CmdClearVideoBox(const void *payload, uint32 bytes);               /* 1294 */
uint32 ReplayFifo_CmdVideoBlt(const void *payload, uint32 bytes);                    /* 1295 */

/*
 * ---- Legacy 3D contexts and shaders (replayLegacyCmds.cpp) ------------------
 * Contexts and shaders are defined, loaded, bound and destroyed here; the
 * state commands check their payload's length and pass it to the device
 * model's context commands (role/svga/qsvgaContextCmd.h).
 */
uint32 ReplayFifo_CmdDefineContext(const void *payload, uint32 bytes);               /* 1045 */
uint32 ReplayFifo_CmdDestroyContext(const void *payload, uint32 bytes);              /* 1046 */
uint32 ReplayFifo_CmdSetTransform(const void *payload, uint32 bytes);                /* 1047 */
uint32 ReplayFifo_CmdSetZRange(const void *payload, uint32 bytes);                   /* 1048 */
uint32 ReplayFifo_CmdSetRenderState(const void *payload, uint32 bytes);              /* 1049 */
uint32 ReplayFifo_CmdSetRenderTarget(const void *payload, uint32 bytes);             /* 1050 */
uint32 ReplayFifo_CmdSetTextureState(const void *payload, uint32 bytes);             /* 1051 */
uint32 ReplayFifo_CmdSetMaterial(const void *payload, uint32 bytes);                 /* 1052 */
uint32 ReplayFifo_CmdSetLightData(const void *payload, uint32 bytes);                /* 1053 */
uint32 ReplayFifo_CmdSetLightEnabled(const void *payload, uint32 bytes);             /* 1054 */
uint32 ReplayFifo_CmdSetViewport(const void *payload, uint32 bytes);                 /* 1055 */
uint32 ReplayFifo_CmdSetClipPlane(const void *payload, uint32 bytes);                /* 1056 */
uint32 ReplayFifo_CmdDefineShader(const void *payload, uint32 bytes);                /* 1059 */
uint32 ReplayFifo_CmdDestroyShader(const void *payload, uint32 bytes);               /* 1060 */
uint32 ReplayFifo_CmdSetShader(const void *payload, uint32 bytes);                   /* 1061 */
uint32 ReplayFifo_CmdSetShaderConst(const void *payload, uint32 bytes);              /* 1062 */
uint32 ReplayFifo_CmdSetScissorRect(const void *payload, uint32 bytes);              /* 1064 */

/* The legacy context, or NULL; a context found is loaded. */
struct QSVGA3dContext *ReplayFifo_FindContext(uint32 cid);
/* "QELReplay Cmd Error" naming cmdId, for a command whose context is missing. */
void ReplayFifo_ReportMissingContext(const char *file, int line, uint32 cmdId);
/* The shader of (shid, type, cid), or NULL; Get reports a missing one. */
struct QSVGA3dShader *ReplayFifo_FindShader(uint32 shid, uint32 type, uint32 cid);
struct QSVGA3dShader *ReplayFifo_GetShader(uint32 cmdId, uint32 shid, uint32 type, uint32 cid);
/* Reload: every legacy context and shader loaded again; then their bindings rewritten. */
void ReplayFifo_ReloadLegacyObjects(void);
void ReplayFifo_RebindLegacyContexts(void);

/* Clears, draws and mip generation, validated and executed by the device model. */
uint32 ReplayFifo_CmdClear(const void *payload, uint32 bytes);                       /* 1057 */
uint32 ReplayFifo_CmdDrawPrimitives(const void *payload, uint32 bytes);              /* 1063 */
uint32 ReplayFifo_CmdGenerateMipmaps(const void *payload, uint32 bytes);             /* 1071 */

uint32 ReplayFifo_CmdLogicOpsBitBlt(const void *payload, uint32 bytes);              /* 1259 */
uint32 ReplayFifo_CmdLogicOpsTransBlt(const void *payload, uint32 bytes);            /* 1260 */
uint32 ReplayFifo_CmdLogicOpsStretchBlt(const void *payload, uint32 bytes);          /* 1261 */
uint32 ReplayFifo_CmdLogicOpsColorFill(const void *payload, uint32 bytes);           /* 1262 */
uint32 ReplayFifo_CmdLogicOpsAlphaBlend(const void *payload, uint32 bytes);          /* 1263 */
uint32 ReplayFifo_CmdLogicOpsClearTypeBlend(const void *payload, uint32 bytes);      /* 1264 */
uint32 ReplayFifo_CmdDead12(const void *payload, uint32 bytes);                      /* 1085 */
uint32 ReplayFifo_CmdDead13(const void *payload, uint32 bytes);                      /* 1086 */
uint32 ReplayFifo_CmdDead14(const void *payload, uint32 bytes);                      /* 1087 */
uint32 ReplayFifo_CmdDead15(const void *payload, uint32 bytes);                      /* 1088 */
uint32 ReplayFifo_CmdDead16(const void *payload, uint32 bytes);                      /* 1089 */
uint32 ReplayFifo_CmdDead17(const void *payload, uint32 bytes);                      /* 1090 */

/*
 * ---- Screens and frames -----------------------------------------------------
 * No guest screen is defined in the sandbox: DefineScreens, Present and the
 * screen commands are refused after their checks.
 */

uint32 ReplayFifo_CmdDefineScreens(const void *payload, uint32 bytes);               /* 0 */
uint32 ReplayFifo_CmdPresent(const void *payload, uint32 bytes);                     /* 2 */
uint32 ReplayFifo_CmdWindowScale(const void *payload, uint32 bytes);                 /* 35 */
uint32 ReplayFifo_CmdSandboxManageScreen(const void *payload, uint32 bytes);         /* 77 */
uint32 ReplayFifo_CmdSandboxUpdateScreen(const void *payload, uint32 bytes);         /* 78 */
uint32 ReplayFifo_CmdSandboxEndFrame(const void *payload, uint32 bytes);             /* 79 */

/* ---- Shared pieces ---------------------------------------------------------- */

/* The surface of sid or NULL, without a report. */
QSVGASurface *ReplayFifo_FindSurface(uint32 sid);
/* The surface, or NULL after "QELReplay Cmd Error" naming cmdId. */
QSVGASurface *ReplayFifo_GetSurface(uint32 cmdId, uint32 sid);
/* The render-side id of sid; all-ones for all-ones, and after a report for a missing one. */
uint32 ReplayFifo_GetSurfaceRenderId(uint32 sid);

/*
 * Moves one image between a render-side surface and memory: upload (memory
 * to surface) or download, of the copy box's region, with the memory image
 * laid out at rowPitch; with multisample, every sample of the whole image,
 * one memory image after the other. The caller has checked the image, box,
 * pitch and size against the surface (TransferFits).
 */
void QELReplay_TransferImage(const SVGA3dSurfaceImageId *renderImage, uint32 flags,
                             const SVGA3dVolumeCopyBox *box, uint32 rowPitch, void *data,
                             uint32 dataSize, Bool upload, Bool multisample);

/* Saves a loaded surface's images into savedContents, unless all are invalidated. */
void ReplayFifo_SaveSurfaceContents(QSVGASurface *surface);
/* Saves (restore FALSE) or restores a loaded surface's images (around a reload). */
void ReplayFifo_SaveRestoreSurface(QSVGASurface *surface, Bool restore);
/* Invalidates and destroys a surface with all its bindings. */
void QELReplay_DestroySurface(QSVGASurface *surface);

/*
 * Every device-model object out of the renderer (QSVGA3d_UnloadAll), the
 * fences drained first while a surface is loaded.
 */
void ReplayFifo_UnloadAll(void);
/* Around a renderer or presentation-backend switch: unload, then reload. */
void ReplayFifo_UnloadForBackendSwitch(void);
void QELReplay_ReloadAfterBackendSwitch(void);
void ReplayFifo_ReloadObjects(void);

/* Teardown of the async-buffer records (first step of the replay's cleanup). */
void ReplayFifo_DestroyAsyncBuffers(void);
