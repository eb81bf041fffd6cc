/*
 * qsvga3d.h --
 *
 *    The device model's global state: the three guest id tables of the
 *    pre-DX device and the counters and switches that the surface,
 *    legacy-context and legacy-shader operations share.
 *
 *      SVGA3dSurfaceHT  every guest surface, keyed by its sid (legacy and
 *                       DX device alike);
 *      SVGA3dShaderHT   every legacy shader, keyed by the packed
 *                       (shader id, cid, type) key;
 *      SVGA3dContextHT  every legacy 3D context, keyed by its cid.
 *
 *    The shader and context tables exist only while legacy 3D is enabled.
 *    The tables never grow; deleted markers are removed by the replay's
 *    maintenance pass, which the device model requests with
 *    QSVGA_RequestCacheMaintenance.
 *
 *    Guest ids are untrusted. Every lookup takes any u32 and answers NULL
 *    for an id that cannot be in its table (all-ones, the deleted marker, a
 *    shader key component out of range). Every insert checks, in every
 *    build, that the id is valid, not present yet and that the table has
 *    room; the definition paths test room first (QSVGA3d_CanAdd*) and refuse
 *    the guest's request, so these checks only stop a caller's fault.
 *
 *    Everything runs on the svga thread holding glLock.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qel3dContext.h"
#include "role/svga/qsvgaDeviceCaps.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/svgaCacheHT.h"

/* Table sizes and limits. */
#define QSVGA3D_SURFACE_BUCKETS      0x40000u  /* 262,144 */
#define QSVGA3D_SURFACE_MAX_ENTRIES  0x20000u  /* 131,072 */
#define QSVGA3D_SHADER_BUCKETS       0x10000u  /* 65,536 */
#define QSVGA3D_SHADER_MAX_ENTRIES   0x10000u
#define QSVGA3D_CONTEXT_BUCKETS      512u
#define QSVGA3D_CONTEXT_MAX_ENTRIES  256u

/* The shader table is rebuilt before its used buckets reach this. */
#define QSVGA3D_SHADER_USED_LIMIT    49152u
/* Most bytecode bytes over all legacy shaders, and the margin that asks for maintenance. */
#define QSVGA3D_SHADER_MAX_BYTES     8388608
#define QSVGA3D_SHADER_BYTES_MARGIN  524288

/* Value record sizes. */
#define QSVGA3D_SHADER_RECORD_BYTES  32u
#define QSVGA3D_CONTEXT_RECORD_BYTES 21640u

/* Shader key components. */
#define QSVGA3D_SHADER_KEY_MAX_SHID  0xFFFFu
#define QSVGA3D_SHADER_KEY_MAX_CID   0xFFFu
#define QSVGA3D_SHADER_KEY_MIN_TYPE  1u   /* vertex */
#define QSVGA3D_SHADER_KEY_MAX_TYPE  2u   /* pixel */
#define QSVGA3D_NO_KEY               0xFFFFFFFFu

#define QSVGA3D_SHADER_TYPE_VERTEX   1u
#define QSVGA3D_SHADER_TYPE_PIXEL    2u
#define QSVGA3D_NUM_SHADER_TYPES     3u   /* index 0 unused */

/* A legacy shader: the value record of SVGA3dShaderHT. */
typedef struct QSVGA3dShader {
   uint32 key;          /* SVGA3dShaderHT_MakeKey(shid, type, cid) */
   uint32 shid;
   uint32 renderId;     /* all-ones while not loaded; equals shid when loaded */
   uint32 type;         /* 1 vertex, 2 pixel */
   uint32 loadedCid;    /* context holding the render-side shader, all-ones: none */
   uint32 size;         /* bytecode bytes, a multiple of 4 */
   uint32 *bytecode;    /* owned block of pool SVGAShaderText */
} QSVGA3dShader;

static_assert(sizeof(QSVGA3dShader) == QSVGA3D_SHADER_RECORD_BYTES);

/*
 * A legacy 3D context: the value record of SVGA3dContextHT, of
 * QSVGA3D_CONTEXT_RECORD_BYTES bytes whose first u32 is its cid. The state
 * and dirty blocks are what the clear and draw commands hand the renderer;
 * the guest ids after them are the bindings that survive an unload, from
 * which a reload rewrites the render-side ids of the state.
 */
typedef struct QSVGA3dContext {
   uint32 cid;
   uint32 renderId;          /* render-side context, all-ones while not loaded */
   uint32 validBits;         /* 0x2 textures, 0x4 render targets, 0x8 shaders, 0x40 states */
   uint32 rtValidMask;       /* bit per render-target type known valid */
   uint32 textureValidMask;  /* bit per texture stage known valid */
   QEL3dContextDirty dirty;
   QEL3dContextState state;
   uint32 rtSid[QEL3D_NUM_RENDER_TARGETS];      /* guest sid per render-target type */
   uint32 loadedShaderCount;                    /* shaders loaded in this context */
   uint32 shaderId[QSVGA3D_NUM_SHADER_TYPES];   /* guest shid per type; [0] unused */
   uint32 textureSid[QEL3D_NUM_TEXTURE_STAGES]; /* guest sid per texture stage */
   uint8 queryActive;                           /* no command sets it */
   uint32 queryResult;                          /* saved when an unload ended the query */
   uint32 queryRenderId;                        /* all-ones: none */
   uint32 extraSid[QEL3D_NUM_VERTEX_STREAMS];   /* guest sids of state.vertexStreams */
} QSVGA3dContext;

#define QSVGA3D_VALID_TEXTURES      0x2u
#define QSVGA3D_VALID_RENDERTARGETS 0x4u
#define QSVGA3D_VALID_SHADERS       0x8u
#define QSVGA3D_VALID_RENDERSTATES  0x40u

static_assert(sizeof(QSVGA3dContext) <= QSVGA3D_CONTEXT_RECORD_BYTES);

/* The global state; the module alone writes it. */
typedef struct QSVGA3dState {
   uint8 surfaceTableLive;
   uint32 surfaceMaxEntries;
   uint32 surfaceBuckets;
   SVGA3dSurfaceHT surfaces;
   uint8 contextTableLive;
   SVGA3dContextHT contexts;
   uint8 maintenanceRequested;
   uint32 loadedContexts;
   uint64 loadedSurfaceBytes;
   uint8 logUsageAfterDefineSurface;  /* "svga.qelmmLogUsageAfterDefineSurface" */
   uint32 shadersPerType[QSVGA3D_NUM_SHADER_TYPES];
   uint8 shaderTableLive;
   SVGA3dShaderHT shaders;
   uint32 loadedShaders;
   int32 shaderBytes;
   uint8 debugInvalidateFill;         /* "svga.debugInvalidateFill" */
   uint8 dxEnabled;                   /* the device model's DX switch, from Init */
} QSVGA3dState;

/* The calling thread holds glLock. */
Bool QSVGA_IsGLLocked(void);

/*
 * Creates the surface table and, with legacy 3D, the shader and context
 * tables; reads the two configuration switches. dx is the device model's
 * DX switch (the capability block's DX enabled), kept for the maintenance
 * of the context table.
 */
void QSVGA3d_Init(Bool legacy3D, Bool dx, const QSVGADeviceCaps *caps);
/* Destroys the live tables; every shader must have been destroyed. */
void QSVGA3d_Exit(void);
const QSVGA3dState *QSVGA3d_GetState(void);
/*
 * The capability block given to the last QSVGA3d_Init; it stays for the
 * teardown of the DX caches after QSVGA3d_Exit.
 */
const QSVGADeviceCaps *QSVGA3d_GetDeviceCaps(void);

/*
 * What the device model needs of the layer that runs its commands in the
 * middle of its own work, where that layer can act neither before the call
 * nor after it returns. The replay installs them at its setup, before it
 * creates the tables, and removes them after its teardown; a hook called
 * while none are installed is an internal error. svga thread, glLock held.
 */
typedef struct QSVGA3dHooks {
   /* A draw or dispatch passed every check; its render operation comes next. */
   void (*markDraw)(void);
   /* The render-side surface of surface is about to be dropped: keep its contents. */
   void (*saveSurfaceContents)(QSVGASurface *surface);
   /*
    * The result of the ended query queryId (of DX context dxContextId) has
    * been read back: deliver it to the host now, before the query changes.
    */
   void (*flushQueryFences)(uint32 dxContextId, uint32 queryId);
} QSVGA3dHooks;

/* hooks must outlive their use (a constant table); NULL removes them. */
void QSVGA3d_SetHooks(const QSVGA3dHooks *hooks);
/* The installed hooks; VERIFY that there are. */
const QSVGA3dHooks *QSVGA3d_GetHooks(void);

/* Start buckets. Each asserts a power-of-two bucket count. */
uint32 SVGA3dSurfaceHT_Hash(uint32 sid, uint32 numBuckets);
uint32 SVGA3dContextHT_Hash(uint32 cid, uint32 numBuckets);
uint32 SVGA3dShaderHT_Hash(uint32 key, uint32 numBuckets);
/*
 * The shader key: bits 0-15 shader id, 16-27 cid, 28-31 type.
 * QSVGA3D_NO_KEY when shid is all-ones, a component does not fit its
 * bits, or the type is neither vertex (1) nor pixel (2): such a shader can
 * never be defined, so its lookup finds nothing. The served types keep
 * every key clear of the table's free and deleted markers.
 */
uint32 SVGA3dShaderHT_MakeKey(uint32 shid, uint32 type, uint32 cid);

/* Lookups: the record or NULL, for any id. */
QSVGASurface *SVGA3dSurfaceHT_Lookup(uint32 sid);
QSVGA3dContext *QSVGA3d_LookupContext(uint32 cid);
QSVGA3dShader *QSVGA3d_LookupShader(uint32 shid, uint32 type, uint32 cid);
QSVGA3dShader *QSVGA3d_LookupShaderByKey(uint32 key);

/* TRUE when one more entry fits the table (and the table exists). */
Bool QSVGA3d_CanAddSurface(void);
Bool QSVGA3d_CanAddContext(void);
Bool QSVGA3d_CanAddShader(void);

/*
 * Inserts: a fresh record (contents not cleared) whose first u32 the
 * caller sets to the id. The id must be valid and absent and the table
 * must have room (checked in every build).
 */
QSVGASurface *QSVGA3d_AddSurface(uint32 sid);
QSVGA3dContext *QSVGA3d_AddContext(uint32 cid);
QSVGA3dShader *QSVGA3d_AddShader(uint32 key);
/* Removes a present id; its record goes back to the table. */
void QSVGA3d_RemoveSurface(uint32 sid);
void QSVGA3d_RemoveContext(uint32 cid);
void QSVGA3d_RemoveShader(uint32 key);

/*
 * Shader bookkeeping of a Define (bytes > 0) or Destroy (bytes < 0) of a
 * shader of type 1 or 2; the total stays within 0..8 MiB.
 */
void QSVGA3d_AccountShader(uint32 type, int32 bytes);

/*
 * The maintenance requests that follow a change of a table: each asks for
 * the replay's maintenance pass when its table is filling up.
 */
void QSVGA3d_NoteSurfaceChange(void);   /* a surface defined, loaded or destroyed */
void QSVGA3d_NoteContextDefined(void);
void QSVGA3d_NoteShaderDefined(void);
/* The thresholds of those requests. */
Bool QSVGA3d_SurfaceTableNeedsRehash(void);
Bool QSVGA3d_ContextTableNeedsRehash(void);
Bool QSVGA3d_ShaderTableNeedsRehash(void);

/* Sets the request flag and posts QEL_Action_QSVGA_CheckCaches with wake-up. */
void QSVGA_RequestCacheMaintenance(void);
Bool QSVGA3d_IsMaintenanceRequested(void);
/* The maintenance pass starts: the request flag goes back to 0. */
void QSVGA3d_ClearMaintenanceRequest(void);

/*
 * Drops every device-model object from the renderer, keeping every guest
 * object defined: unloads every surface (their contents saved first), every
 * legacy shader and context, then the DX objects. Submitted work may still
 * use loaded surfaces: the caller drains its fences first while any is
 * loaded (loadedSurfaceBytes).
 */
void QSVGA3d_UnloadAll(void);

/*
 * Legacy contexts and shaders (qsvga3dContext.cpp).
 *
 * Life of a context: Define -> Load (render-side context, bound shaders
 * re-sent) <-> Unload (render-side context and its shaders gone, state
 * kept) -> Destroy. A shader belongs to the context named in its key:
 * Define -> Load into its context <-> Unload -> Destroy. Guest values are
 * checked by the callers (the replay's handlers and the context commands)
 * before they reach these operations; a broken rule here is a fault of the
 * caller and stops the process.
 */
void QSVGA3d_InitContext(QSVGA3dContext *context, uint32 cid);
/* The new context, not loaded; the cid is absent and QSVGA3d_CanAddContext holds. */
QSVGA3dContext *QSVGA3d_DefineContext(uint32 cid);
/*
 * Creates the render-side context and binds the context's loaded shaders
 * again. FALSE, with the context left unloaded, when the renderer has no
 * context id left.
 */
Bool QSVGA3d_LoadContext(uint32 cid);
void QSVGA3d_UnloadContext(uint32 cid);
void QSVGA3d_DestroyContext(uint32 cid);
void QSVGA3d_UnloadAllContexts(void);
/* Destroys every context and every shader (replay teardown). */
void QSVGA3d_DestroyAllContexts(void);

/* The size rules of a legacy shader; each failure is a guest error, reported. */
Bool QSVGA3d_ValidateShader(uint32 shid, uint32 type, uint32 size);
/*
 * TRUE when a shader of these values may be defined: the rules above, its
 * key exists (cid below 4096, shid up to 0xFFFF), the table and the byte
 * budget have room and the bytecode translates for its stage. Each failure is
 * reported as a guest error.
 */
Bool QSVGA3d_CanDefineShader(uint32 shid, uint32 type, uint32 cid, const uint32 *bytecode,
                             uint32 size);
/* The new shader, owning bytecode (a pool SVGAShaderText block); checked as above. */
QSVGA3dShader *QSVGA3d_DefineShader(uint32 key, uint32 shid, uint32 type, uint32 *bytecode,
                                    uint32 size);
void QSVGA3d_LoadShader(QSVGA3dShader *shader, QSVGA3dContext *context);
void QSVGA3d_UnloadShader(QSVGA3dShader *shader);
void QSVGA3d_DestroyShader(QSVGA3dShader *shader, Bool clearBindings);
void QSVGA3d_UnloadAllShaders(void);
/* Shader slot type - 1 of the state (type 1..3) and its dirty bits. */
void QSVGA3d_SetShaderSlot(QSVGA3dContext *context, uint32 type, uint32 renderId, uint32 size,
                           const uint32 *bytecode);
/* Every context bound to the shader gets these slot values. */
void QSVGA3d_UpdateShaderBindings(const QSVGA3dShader *shader, uint32 renderId, uint32 size,
                                  const uint32 *bytecode);
/* Every context bound to the shader loses the binding. */
void QSVGA3d_ClearShaderBindings(const QSVGA3dShader *shader);
/* Calls fn(context) for every legacy context, in table order. */
void QSVGA3d_ForEachContext(void (*fn)(QSVGA3dContext *context, void *data), void *data);

/*
 * The surface's legacy bindings (the surface module's half): render
 * targets, texture stages and vertex streams of every legacy context.
 */
void QSVGA3d_UnbindSurface(uint32 sid);
void QSVGA3d_RebindSurface(uint32 sid, uint32 renderId);
/* Render-target slots on the sid over all contexts (0 without the table). */
uint32 QSVGA3d_CountRTBindings(uint32 sid);
/* Contexts rendering into the sid re-validate it; stops after one when single. */
void QSVGA3d_ClearRTValidBits(uint32 sid, Bool single);

/* The statistics of the legacy device: loaded contexts and the bytecode bytes defined. */
uint32 SVGA_ContextsLoaded(void);
int32 SVGA_ShaderUsageBytes(void);

/* Rebuilds a table without its deleted markers; records keep their addresses. */
void QSVGA3d_RehashSurfaces(void);
void QSVGA3d_RehashContexts(void);
void QSVGA3d_RehashShaders(void);
