/*
 * zngiSemantic.cpp --
 *
 *    Direct3D 9 vertex declaration usages as ZNGI semantics (see
 *    public/zngiSemantic.h).
 */
#include "public/zngiSemantic.h"

#include "base/util.h"
#include "public/zngi.h"

namespace {

enum DeclUsage : uint32 {
   USAGE_PSIZE = 4,
   USAGE_POSITIONT = 9,
   USAGE_SAMPLE = 13,
};

}  // namespace

const uint32 ZNGISemantic_UsageTable[ZNGISEMANTIC_NUM_USAGES] = {
   ZNGI_SEM_POSITION,     /* POSITION */
   ZNGI_SEM_BLENDWEIGHT,  /* BLENDWEIGHT */
   ZNGI_SEM_BLENDINDICES, /* BLENDINDICES */
   ZNGI_SEM_NORMAL,       /* NORMAL */
   ZNGI_SEM_PSIZE,        /* PSIZE */
   ZNGI_SEM_GENERIC,      /* TEXCOORD */
   ZNGI_SEM_TANGENT,      /* TANGENT */
   ZNGI_SEM_BINORMAL,     /* BINORMAL */
   ZNGI_SEM_TESSFACTOR,   /* TESSFACTOR */
   ZNGI_SEM_POSITION,     /* POSITIONT */
   ZNGI_SEM_COLOR,        /* COLOR */
   ZNGI_SEM_FOG,          /* FOG */
   ZNGI_SEM_DEPTH,        /* DEPTH */
   ZNGI_SEM_SAMPLE,       /* SAMPLE */
};


void
ZNGISemantic_FromDeclUsage(uint32 usage, uint32 usageIndex, uint32 *semantic, uint32 *index)
{
   ASSERT(semantic != NULL && index != NULL);
   ASSERT(usage < ZNGISEMANTIC_NUM_USAGES);
   /* The usage comes from a guest vertex declaration: never read past the table. */
   VERIFY(usage < ZNGISEMANTIC_NUM_USAGES);
   if (usage == USAGE_SAMPLE) {
      NOT_TESTED();
   }
   *semantic = ZNGISemantic_UsageTable[usage];
   *index = usage == USAGE_PSIZE || usage == USAGE_POSITIONT ? 0 : usageIndex;
}
