/*
 * Every guest-object table of the device model fits its memory pool when
 * the guest fills it to the table's own limit: the table refuses the next
 * definition (a guest error) before the pool's strict limit could end the
 * process. The fills run under the real memory manager, whose strict pools
 * panic on an overrun.
 */
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "tests/svgadevice/deviceTestEnv.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class TableMemoryTest : public DeviceModelTest {
protected:
   static uint64 Peak(uint32 pool)
   {
      QELMemPool info;
      QELMemMgr_GetPoolInfo(pool, &info);
      return info.maxActiveSize;
   }

   static void ExpectRoom(uint32 pool, const char *what)
   {
      EXPECT_LE(Peak(pool), QELMemMgr_GetPoolLimit(pool)) << what;
   }
};

TEST_F(TableMemoryTest, TheLegacyTablesFillToTheirLimits)
{
   UseLegacy3D();
   uint32 n = 0;
   for (uint32 sid = 0; QSVGA3d_CanAddSurface(); sid++, n++) {
      SetKey(QSVGA3d_AddSurface(sid), sid);
   }
   EXPECT_EQ(n, QSVGA3D_SURFACE_MAX_ENTRIES);
   ExpectRoom(QELMMPool_SVGASurfaceTable, "surfaces");

   n = 0;
   for (uint32 cid = 0; QSVGA3d_CanAddContext(); cid++, n++) {
      SetKey(QSVGA3d_AddContext(cid), cid);
   }
   EXPECT_EQ(n, QSVGA3D_CONTEXT_MAX_ENTRIES);
   ExpectRoom(QELMMPool_SVGAContextCache, "legacy contexts");

   n = 0;
   for (uint32 shid = 0; QSVGA3d_CanAddShader(); shid++, n++) {
      uint32 key = SVGA3dShaderHT_MakeKey(shid & 0xFFFF, 1 + (shid >> 16), 0);
      QSVGA3d_AddShader(key)->key = key;
   }
   EXPECT_EQ(n, QSVGA3D_SHADER_USED_LIMIT);
   ExpectRoom(QELMMPool_SVGAShaderTable, "legacy shaders");
}

TEST_F(TableMemoryTest, EveryDXCacheFillsToItsSoftLimit)
{
   for (uint32 id = 0; id < QSVGADX_NUM_CACHES; id++) {
      SVGAObjectCache *cache = QSVGADX_GetCache((QSVGADXCacheId)id);
      const QSVGADXCacheDesc *desc = QSVGADX_GetCacheDesc((QSVGADXCacheId)id);
      uint32 n = 0;
      for (uint32 object = 0; SVGAObjectCache_HasRoom(cache); object++, n++) {
         SetKey(SVGAObjectCache_Add(cache, object), object);
      }
      EXPECT_EQ(n, desc->softLimit) << desc->name;
      ExpectRoom(desc->pool, desc->name);
   }
}

/* The bytecode pools hold their byte limit in as many shaders as the tables take. */
TEST_F(TableMemoryTest, ShaderBytecodeFitsInTheMostShaders)
{
   struct Text {
      uint32 pool;
      uint64 bytes;
      uint32 shaders;
   } texts[] = {
      { QELMMPool_SVGAShaderText, QSVGA3D_SHADER_MAX_BYTES, QSVGA3D_SHADER_USED_LIMIT },
      /* DX shaders: as many as their cache holds (fewer than the per-type limits allow). */
      { QELMMPool_SVGADXShaderText, QSVGADX_MAX_SHADER_BYTES,
        QSVGADX_GetCacheDesc(QSVGADX_CACHE_SHADER)->softLimit },
   };
   for (const Text &t : texts) {
      std::vector<void *> blocks;
      uint64 each = t.bytes / t.shaders / 4 * 4;
      uint64 left = t.bytes;
      for (uint32 i = 0; i < t.shaders; i++) {
         uint64 size = i + 1 == t.shaders ? left : each;
         blocks.push_back(QELMM_SafeMalloc(t.pool, size));
         left -= size;
      }
      ExpectRoom(t.pool, QELMemMgr_GetPoolName(t.pool));
      for (void *b : blocks) {
         QELMM_Free(t.pool, b);
      }
   }
}

}  // namespace
