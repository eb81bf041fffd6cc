/*
 * Set-up of the view tests: the surface environment plus views made
 * through the shim-backend slot and destroyed (before their surfaces) at
 * the end of each test.
 */
#pragma once

#include "renderers/vulkan/vkrRenderOps.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "tests/vulkan/vkSurfaceEnv.h"

#include <vector>

namespace vktest {

class ViewEnv : public SurfaceEnv {
protected:
   void TearDown() override
   {
      if (dev != nullptr) {
         for (VKRResourceView *v : views) {
            VKRRenderOps_ShimDestroyView(v);
         }
         views.clear();
      }
      SurfaceEnv::TearDown();
   }

   static Shim3DViewDesc ViewDesc(uint32 kind, uint32 format, uint32 dimension,
                                  uint32 firstMip = 0, uint32 mipCount = 1,
                                  uint32 firstSlice = 0, uint32 sliceCount = 1)
   {
      Shim3DViewDesc d = {};
      d.kind = kind;
      d.format = format;
      d.dimension = dimension;
      d.firstMip = firstMip;
      d.mipCount = mipCount;
      d.firstSlice = firstSlice;
      d.sliceCount = sliceCount;
      return d;
   }

   static Shim3DViewDesc BufferViewDesc(uint32 kind, uint32 format, uint32 first, uint32 count,
                                        uint8 flags = 0)
   {
      Shim3DViewDesc d = ViewDesc(kind, format, VKR_VIEW_DIM_BUFFER, 0, 1, 0, 1);
      d.firstElement = first;
      d.elementCount = count;
      d.flags = flags;
      return d;
   }

   /* Through the shim slot; kept for destruction at the end of the test. */
   VKRResourceView *View(uint32 sid, const Shim3DViewDesc &d)
   {
      VKRResourceView *v = VKRRenderOps_ShimDefineView(&d, sid);
      if (v != nullptr) {
         views.push_back(v);
      }
      return v;
   }

   void DestroyView(VKRResourceView *v)
   {
      std::erase(views, v);
      VKRRenderOps_ShimDestroyView(v);
   }

   std::vector<VKRResourceView *> views;
};

}  // namespace vktest
