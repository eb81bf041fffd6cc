/*
 * Copies through a guest's staging textures end to end: the shipped debug
 * program with the Vulkan renderer on the software device, under the host
 * peer with the validation layer on. A BC1 image goes into an R32G32_UINT
 * staging texture and back into a second BC1 image by predicated
 * conversions (the device model pairs the two formats), and a staging
 * texture of one byte layout is copied into an image whose formats the
 * renderer cannot convert; every byte arrives, the second copy changes
 * nothing, and the session ends in order. A guest's plain surface copy
 * reaches a staging texture too.
 */
#include "public/qelReplayProtocol.h"
#include "tools/session/dxRecords.h"
#include "tools/session/hostSession.h"
#include "tools/hostpeer/hostPeerRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using hostrec::Bytes;
using hostsession::RegionHandle;

constexpr int kTimeoutMs = 60000;
constexpr uint64 kDataOffset = 24ull << 20;
constexpr uint32 kContext = 1;
constexpr uint32 kImage = 10, kStaging = 11, kBack = 12, kOtherStaging = 13;

struct ConvertRegion {
   uint32 dstSid, dstSubResource;
   SVGA3dVolumeBox dstBox;
   uint32 srcSid, srcSubResource;
   SVGA3dVolumeBox srcBox;
};
static_assert(sizeof(ConvertRegion) == 64);

Bytes
Convert(uint32 dst, SVGA3dVolumeBox dstBox, uint32 src, SVGA3dVolumeBox srcBox)
{
   const ConvertRegion cmd = { dst, 0, dstBox, src, 0, srcBox };
   Bytes payload(sizeof cmd);
   memcpy(payload.data(), &cmd, sizeof cmd);
   return hostrec::Record3D(SVGA_3D_CMD_DX_PRED_CONVERT_REGION, payload);
}

Bytes
Download(hostsession::HostSession &session, uint32 sid, uint32 bytes)
{
   memset(session.peer.DataArea() + kDataOffset, 0xCD, bytes);
   if (!session.Write(hostrec::DownloadEntire({ sid, 0, 0 }, RegionHandle(kDataOffset), bytes),
                      kTimeoutMs) ||
       !session.Sync(kTimeoutMs)) {
      return {};
   }
   return session.Data(kDataOffset, bytes);
}

TEST(StagingCopies, BC1BlocksTravelThroughAnR32G32StagingTextureAndBack)
{
   hostsession::HostSession session{ HostPeerOptions(), "rj-staging" };
   session.UseSoftwareDevice();
   ASSERT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();

   Bytes blocks(64);
   for (size_t i = 0; i < blocks.size(); i++) {
      blocks[i] = (uint8)(i * 37 + 11);
   }
   const SVGA3dVolumeBox bc1Box = { 0, 0, 0, 16, 8, 1 }, texelBox = { 0, 0, 0, 4, 2, 1 };
   const std::vector<Bytes> records = {
      dxrec::SetGlobalContext(kContext),
      dxrec::Cmd(dxrec::kDefineContext, { kContext }),
      hostrec::DefineV3(kImage, SVGA3D_BC1_UNORM, SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1,
                        { 16, 8, 1 }),
      hostrec::UploadEntire({ kImage, 0, 0 }, blocks),
      hostrec::DefineV3(kStaging, SVGA3D_R32G32_UINT, SVGA3D_SURFACE_STAGING_COPY, 1,
                        { 4, 2, 1 }),
      hostrec::DefineV3(kBack, SVGA3D_BC1_UNORM, SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1,
                        { 16, 8, 1 }),
      Convert(kStaging, texelBox, kImage, bc1Box),
      Convert(kBack, bc1Box, kStaging, texelBox),
   };
   for (const Bytes &r : records) {
      ASSERT_TRUE(session.Write(r, kTimeoutMs)) << session.Log();
   }
   EXPECT_EQ(Download(session, kStaging, 64), blocks) << session.Log();
   EXPECT_EQ(Download(session, kBack, 64), blocks) << session.Log();

   /* 4-byte texels into 8-byte blocks: no conversion exists, the image keeps its bytes. */
   const std::vector<Bytes> refused = {
      hostrec::DefineV3(kOtherStaging, SVGA3D_R8G8B8A8_UNORM, SVGA3D_SURFACE_STAGING_COPY, 1,
                        { 4, 4, 1 }),
      dxrec::Cmd(SVGA_3D_CMD_DX_PRED_COPY_REGION,
                 { kBack, 0, kOtherStaging, 0, 0, 0, 0, 4, 4, 1, 0, 0, 0 }),
   };
   for (const Bytes &r : refused) {
      ASSERT_TRUE(session.Write(r, kTimeoutMs)) << session.Log();
   }
   EXPECT_EQ(Download(session, kBack, 64), blocks) << session.Log();
   EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.Log();
   EXPECT_NE(session.Log().find("Vulkan Renderer: Unsupported surface copy from  "
                                "SVGA3D_R8G8B8A8_UNORM to SVGA3D_BC1_UNORM"),
             std::string::npos)
      << session.Log();
   EXPECT_FALSE(session.HasValidationMessage()) << session.Log();
}

/* A guest's surface copy from an image into a staging texture copies its
 * bytes; it does not end the renderer. */
TEST(StagingCopies, SurfaceCopyIntoAStagingTextureCopiesTheBytes)
{
   hostsession::HostSession session{ HostPeerOptions(), "rj-staging" };
   session.UseSoftwareDevice();
   ASSERT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();
   Bytes texels(64);
   for (size_t i = 0; i < texels.size(); i++) {
      texels[i] = (uint8)(i * 29 + 3);
   }
   const std::vector<Bytes> records = {
      hostrec::DefineV3(kImage, SVGA3D_R32G32_UINT, SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1,
                        { 4, 2, 1 }),
      hostrec::UploadEntire({ kImage, 0, 0 }, texels),
      hostrec::DefineV3(kStaging, SVGA3D_R32G32_UINT, SVGA3D_SURFACE_STAGING_COPY, 1,
                        { 4, 2, 1 }),
      hostrec::SurfaceCopy({ kImage, 0, 0 }, { kStaging, 0, 0 },
                           { { 0, 0, 0, 4, 2, 1, 0, 0, 0 } }),
   };
   for (const Bytes &r : records) {
      ASSERT_TRUE(session.Write(r, kTimeoutMs)) << session.Log();
   }
   EXPECT_EQ(Download(session, kStaging, 64), texels) << session.Log();
   EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.Log();
   EXPECT_FALSE(session.HasValidationMessage()) << session.Log();
}

}  // namespace
