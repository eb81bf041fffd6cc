/*
 * The SPIR-V rewriter's state, shared by its declarations pass
 * (vkrShaderTransSPIRV.cpp) and its function-body pass
 * (vkrShaderTransSPIRVBody.cpp). One rewriter lives on the stack of one
 * VKRShaderTransSPIRV_Rewrite call.
 */
#pragma once

#include "hostops/shim/spirvEmit.h"
#include "hostops/shim/spirvParse.h"
#include "renderers/vulkan/vkrShader.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

struct VKRDevice;

namespace vkrspirv {

inline uint32
Opcode(const uint32 *ins)
{
   return ins[0] & 0xFFFFu;
}

inline uint32
Length(const uint32 *ins)
{
   return ins[0] >> 16;
}

/* The component count of a basic kind (0 for other kinds). */
inline uint32
KindComponents(uint32 kind)
{
   return kind <= SPIRV_KIND_LAST_BASIC ? kind % 4 + 1 : 0;
}

/* The scalar kind of a basic kind. */
inline uint32
KindScalar(uint32 kind)
{
   return kind - kind % 4;
}

/* An image variable (sampled image, texel buffer or storage image) and its shape for the variant. */
struct ImageVar {
   uint32 slot;
   Bool storage;            /* a UAV */
   Bool bound;              /* storage images: the UAV slot holds a view */
   Bool redeclared;         /* its type changed */
   Bool viewCenterPattern;  /* the bound multisampled view uses the centre pattern */
   uint32 sampledKind;      /* scalar kind of its texels */
   uint32 dim, arrayed, ms; /* the declared shape */
   uint32 newDim, newArrayed, newMs;
   uint32 imageType;        /* new image type id (the declared one when unchanged) */
   uint32 sampledImageType; /* of the new image type; 0 when none is needed */
   uint32 pointerType;      /* new UniformConstant pointer of the variable */
   uint32 loadType;         /* what a load of the variable gives (image or sampled image) */
   Bool combined;           /* read through one combined image-sampler with its immutable sampler */
};

/* What the variant does with an Input or Output variable. */
enum IoAction : uint8 {
   IO_KEEP = 0,
   IO_DROP,       /* unfed vertex input: every read gives zero */
   IO_RETYPE,     /* re-declared with another component type */
   IO_POINTCOORD, /* read from the point coordinate */
   IO_SPLIT,      /* split into stream-output pieces */
   IO_COPY,       /* a built-in that stays; its captured components are copied into pieces */
   IO_BUILTIN,    /* a register that became a built-in of another type: reads and writes convert */
};

/* One piece of a split output register. */
struct IoPiece {
   uint32 variable;
   uint32 first;   /* first component */
   uint32 count;
   uint32 kind;    /* basic kind of the piece */
};

struct IoVar {
   uint32 variable;
   uint32 storage;          /* spv::StorageClass */
   uint32 location;
   uint32 component;
   uint32 kind;             /* declared basic kind */
   uint8 action;            /* IoAction */
   Bool forceW;             /* vertex input whose w reads 1.0 */
   Bool alphaOnly;          /* render target keeping alpha in its one channel */
   uint32 newKind;          /* IO_RETYPE: the new basic kind */
   uint32 pointerType;      /* the new pointer type of the variable */
   std::vector<IoPiece> pieces;
};

/* A location that names a built-in by its register's semantic. */
struct BuiltInVar {
   uint32 builtIn;          /* spv::BuiltIn */
};

/* A pointer made in the body and what it points into. */
struct PointerInfo {
   enum Kind : uint8 {
      IO,           /* one component (or all) of an interface variable */
      CONSTANT,     /* a component that reads as a constant */
      CB,           /* an element of a constant buffer */
      UNBOUND,      /* a UAV texel or counter that is not bound */
      ALIAS,        /* stands for another pointer */
   } kind;
   IoVar *io;
   int32 component;         /* -1: the whole variable */
   uint32 value;            /* CONSTANT: the constant; CB: the vec4 index; ALIAS: the target */
   uint32 cbRegister;       /* CB */
   uint32 cbLength;         /* CB: declared vec4s */
};

/* A value made from an image variable (an OpLoad or an OpSampledImage). */
struct ImageValue {
   ImageVar *var;
   uint32 image;            /* the image value (itself for a plain image) */
   Bool unbound;            /* loaded from an unbound UAV: the value does not exist */
   uint32 combined;         /* the combined image-sampler value it came from, 0 none */
};

struct Rewriter {
   VKRDevice *dev;
   const VKRShader *shader;
   const VKRShaderVariant *variant;
   const VKRShaderKey *key;
   const int32 *sections;   /* extra-constants section offsets, NULL when none */
   SpirvShaderContext *ctx;
   SpirvModule module;
   uint32 stage;
   uint32 set;
   uint32 privateImport;
   uint32 entryFunction;
   uint32 executionModel;
   Bool rebuildInterface;
   Bool combinedSampler;    /* FRAG with a Y'CbCr view: its one texture and sampler are combined */
   std::vector<uint32> interfaceIds;
   std::unordered_set<uint32> capabilities;
   std::unordered_set<uint32> dropped;                 /* ids that leave the module */
   std::unordered_map<uint32, uint32> bindings;        /* variable -> new binding */
   std::unordered_map<uint32, uint32> oldImageTypes;   /* packed shape | kind << 16 -> id */
   std::unordered_map<uint32, uint32> sampledImageOf;  /* image type -> sampled image type */
   std::unordered_map<uint32, ImageVar> images;        /* variable -> shape */
   std::unordered_map<uint32, IoVar> io;               /* variable -> interface rewrite */
   std::unordered_map<uint32, BuiltInVar> builtIns;    /* located variable -> its built-in */
   uint32 samplePositions;                             /* the Private table, 0 none */
   std::unordered_map<uint32, uint32> cbRegister;      /* constant-buffer block -> register */
   std::unordered_set<uint32> unboundCounters;         /* counter blocks without a counter */
   std::unordered_map<uint32, uint32> pointerTypes;    /* storage class * 32 + kind -> id */
   /* Body. */
   std::unordered_map<uint32, PointerInfo> pointers;
   std::unordered_map<uint32, ImageValue> imageValues;
   std::vector<uint32> typeOf;                         /* value id -> result type id */
   uint32 extraVariable;                               /* the "extra" block, 0 none */
   uint32 extraLength;
   /* The program reads a split output in a way the split cannot follow: no module. */
   Bool unsupported;
};

/* Ids and types. */
uint32 NewId(Rewriter *rw);
uint32 TypeId(Rewriter *rw, uint32 kind);
uint32 KindOfType(Rewriter *rw, uint32 typeId);
uint32 PointerTo(Rewriter *rw, uint32 storageClass, uint32 kind);
void Capability(Rewriter *rw, uint32 capability);
void Copy(Rewriter *rw, uint32 section, const uint32 *ins);

/* The function-body pass over [words, end). */
void RewriteBody(Rewriter *rw, const uint32 *words, uint32 count, uint32 start);

}  // namespace vkrspirv
