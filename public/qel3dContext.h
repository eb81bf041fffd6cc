/*
 * State and dirty blocks of legacy (pre-DX) 3D contexts.
 *
 * The device model embeds one QEL3dContextState and one QEL3dContextDirty
 * in every legacy context: it writes guest state into the state block,
 * marks what changed in the dirty block, hands both to the draw and clear
 * slots of the render-ops table and clears the dirty block afterwards.
 * Ids in the state are render-side ids; all-ones means "none".
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_surface.h"

/* Render-state ids, in protocol order. */
namespace QEL3dRS {
enum : uint32 {
   INVALID, ZENABLE, ZWRITEENABLE, ALPHATESTENABLE, DITHERENABLE, BLENDENABLE,
   FOGENABLE, SPECULARENABLE, STENCILENABLE, LIGHTINGENABLE, NORMALIZENORMALS,
   POINTSPRITEENABLE, POINTSCALEENABLE, STENCILREF, STENCILMASK,
   STENCILWRITEMASK, FOGSTART, FOGEND, FOGDENSITY, POINTSIZE, POINTSIZEMIN,
   POINTSIZEMAX, POINTSCALE_A, POINTSCALE_B, POINTSCALE_C, FOGCOLOR, AMBIENT,
   CLIPPLANEENABLE, FOGMODE, FILLMODE, SHADEMODE, LINEPATTERN, SRCBLEND,
   DSTBLEND, BLENDEQUATION, CULLMODE, ZFUNC, ALPHAFUNC, STENCILFUNC,
   STENCILFAIL, STENCILZFAIL, STENCILPASS, ALPHAREF, FRONTWINDING,
   COORDINATETYPE, ZBIAS, RANGEFOGENABLE, COLORWRITEENABLE,
   VERTEXMATERIALENABLE, DIFFUSEMATERIALSOURCE, SPECULARMATERIALSOURCE,
   AMBIENTMATERIALSOURCE, EMISSIVEMATERIALSOURCE, TEXTUREFACTOR, LOCALVIEWER,
   SCISSORTESTENABLE, BLENDCOLOR, STENCILENABLE2SIDED, CCWSTENCILFUNC,
   CCWSTENCILFAIL, CCWSTENCILZFAIL, CCWSTENCILPASS, VERTEXBLEND,
   SLOPESCALEDEPTHBIAS, DEPTHBIAS, OUTPUTGAMMA, ZVISIBLE, LASTPIXEL, CLIPPING,
   WRAP0, WRAP1, WRAP2, WRAP3, WRAP4, WRAP5, WRAP6, WRAP7, WRAP8, WRAP9,
   WRAP10, WRAP11, WRAP12, WRAP13, WRAP14, WRAP15, MULTISAMPLEANTIALIAS,
   MULTISAMPLEMASK, INDEXEDVERTEXBLENDENABLE, TWEENFACTOR,
   ANTIALIASEDLINEENABLE, COLORWRITEENABLE1, COLORWRITEENABLE2,
   COLORWRITEENABLE3, SEPARATEALPHABLENDENABLE, SRCBLENDALPHA, DSTBLENDALPHA,
   BLENDEQUATIONALPHA, TRANSPARENCYANTIALIAS, LINEWIDTH,
   COUNT
};
}
static_assert(QEL3dRS::LINEWIDTH == 98 && QEL3dRS::COUNT == 99);

/* Texture-stage state ids, in protocol order. */
namespace QEL3dTS {
enum : uint32 {
   INVALID, BIND_TEXTURE, COLOROP, COLORARG1, COLORARG2, ALPHAOP, ALPHAARG1,
   ALPHAARG2, ADDRESSU, ADDRESSV, MIPFILTER, MAGFILTER, MINFILTER,
   BORDERCOLOR, TEXCOORDINDEX, TEXTURETRANSFORMFLAGS, TEXCOORDGEN,
   BUMPENVMAT00, BUMPENVMAT01, BUMPENVMAT10, BUMPENVMAT11,
   TEXTURE_MIPMAP_LEVEL, TEXTURE_LOD_BIAS, TEXTURE_ANISOTROPIC_LEVEL,
   ADDRESSW, GAMMA, BUMPENVLSCALE, BUMPENVLOFFSET, COLORARG0, ALPHAARG0,
   CONSTANT, COLOR_KEY_ENABLE, COLOR_KEY,
   COUNT
};
}
static_assert(QEL3dTS::COLOR_KEY == 32 && QEL3dTS::COUNT == 33);

#define QEL3D_NUM_RENDER_TARGETS  10  /* DEPTH 0, STENCIL 1, COLOR0..7 2..9 */
#define QEL3D_NUM_TEXTURE_STAGES  32
#define QEL3D_NUM_TRANSFORMS      15  /* index 0 is the invalid transform */
#define QEL3D_NUM_LIGHTS          8
#define QEL3D_NUM_CLIP_PLANES     6
#define QEL3D_NUM_SHADER_SLOTS    3   /* vertex, pixel, one the guest cannot set */
#define QEL3D_NUM_VERTEX_STREAMS  32
#define QEL3D_NUM_FLOAT_CONSTS    256
#define QEL3D_NUM_INT_CONSTS      16
#define QEL3D_NUM_BOOL_CONSTS     16

/* Categories of QEL3dContextDirty.flags (bits 0 to 15). */
enum {
   QEL3D_DIRTY_VIEWPORT       = 1u << 0,
   QEL3D_DIRTY_SCISSORRECT    = 1u << 1,
   QEL3D_DIRTY_ZRANGE         = 1u << 2,
   QEL3D_DIRTY_RENDERTARGETS  = 1u << 3,
   QEL3D_DIRTY_RENDERSTATES   = 1u << 4,
   QEL3D_DIRTY_TEXTURESTAGES  = 1u << 5,
   QEL3D_DIRTY_MATERIAL       = 1u << 6,
   QEL3D_DIRTY_CLIPPLANES     = 1u << 7,
   QEL3D_DIRTY_MATRICES       = 1u << 8,
   QEL3D_DIRTY_LIGHTS         = 1u << 9,
   QEL3D_DIRTY_SHADERS        = 1u << 10,
   /* bit 11 carries no category */
   QEL3D_DIRTY_SHADERCONSTS   = 1u << 12,
   QEL3D_DIRTY_VERTEXDECLS    = 1u << 13,
   QEL3D_DIRTY_VERTEXSTREAMS  = 1u << 14,
   QEL3D_DIRTY_VERTEXDIVISORS = 1u << 15,
};
/* Bits 16-23: light whose enable changed; 24-31: light whose data changed;
 * 32-63: texture stage that changed. */
#define QEL3D_DIRTY_LIGHT_ENABLE(i) (1ull << (16 + (i)))
#define QEL3D_DIRTY_LIGHT_DATA(i)   (1ull << (24 + (i)))
#define QEL3D_DIRTY_TEXTURE_STAGE(s) (1ull << (32 + (s)))

/* Shader-constant kinds of the dirty ranges. */
enum { QEL3D_CONST_FLOAT = 0, QEL3D_CONST_INT = 1, QEL3D_CONST_BOOL = 2 };

struct QEL3dRect {
   uint32 x, y, w, h;
};

struct QEL3dZRange {
   float min, max;
};

struct QEL3dMaterial {
   float diffuse[4];
   float ambient[4];
   float specular[4];
   float emissive[4];
   float shininess;
};

struct QEL3dLight {
   uint32 enabled;
   uint32 data[29];  /* the guest's light record, word for word */
};

struct QEL3dShaderBinding {
   uint32 id;               /* render-side shader id, all-ones for none */
   uint32 length;           /* bytecode bytes, a multiple of 4 */
   const uint32 *bytecode;
};

struct QEL3dShaderConsts {
   float floats[QEL3D_NUM_FLOAT_CONSTS][4];
   int32 ints[QEL3D_NUM_INT_CONSTS][4];
   uint32 bools[QEL3D_NUM_BOOL_CONSTS];  /* 0 or 1 */
};

/*
 * Vertex declarations and divisors reach the draw slot as arguments; these
 * blocks only carry the counts of the last ones set.
 */
struct QEL3dVertexDeclState {
   uint32 count;
};

struct QEL3dVertexDivisorState {
   uint32 count;
};

struct QEL3dVertexStream {
   uint32 sid;              /* cleared when its surface is destroyed */
   uint32 word1, word2;     /* the device model's two stream words */
};

struct QEL3dContextState {
   QEL3dRect viewport;
   QEL3dRect scissorRect;
   QEL3dZRange zRange;
   SVGA3dSurfaceImageId renderTargets[QEL3D_NUM_RENDER_TARGETS];
   uint32 renderStates[QEL3dRS::COUNT];
   uint32 textureStages[QEL3D_NUM_TEXTURE_STAGES][QEL3dTS::COUNT];
   uint32 materialFace;
   QEL3dMaterial material;
   float clipPlanes[QEL3D_NUM_CLIP_PLANES][4];
   float transforms[QEL3D_NUM_TRANSFORMS][16];
   QEL3dLight lights[QEL3D_NUM_LIGHTS];
   QEL3dShaderBinding shaders[QEL3D_NUM_SHADER_SLOTS];
   QEL3dShaderConsts shaderConsts[2];  /* vertex, pixel */
   QEL3dVertexDeclState vertexDecls;
   QEL3dVertexStream vertexStreams[QEL3D_NUM_VERTEX_STREAMS];
   QEL3dVertexDivisorState vertexDivisors;
};

struct QEL3dConstRange {
   uint32 first, last;  /* empty when first > last */
};

struct QEL3dContextDirty {
   uint64 flags;
   uint8 shaderMask;
   uint64 renderStateMask[2];   /* bit = render-state id */
   QEL3dConstRange shaderConstRanges[2][3];  /* [vertex|pixel][float|int|bool] */
   uint64 textureStageMask[QEL3D_NUM_TEXTURE_STAGES];  /* bit = stage state id */
};

void QEL3dContext_Init(QEL3dContextState *state);
void QEL3dContext_InitState(QEL3dContextState *state);
void QEL3dContext_MarkAllDirty(QEL3dContextDirty *dirty);
void QEL3dContext_MarkShaderConstsDirty(QEL3dContextDirty *dirty, uint32 shaderType);
void QEL3dContext_ClearDirty(QEL3dContextDirty *dirty);
