/*
 * A host-peer session of the shipped debug program with the Vulkan
 * renderer on the software device and the validation layer on, for end-
 * to-end tests of surface work: guest surfaces filled from FIFO A and read
 * back whole through a data buffer. The session must end cleanly with the
 * layer silent. Also the 32-bit image helpers those tests compare with.
 */
#pragma once

#include "tools/session/hostSession.h"
#include "tools/hostpeer/hostPeerRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace e2esurface {

using hostrec::Bytes;

constexpr int kTimeoutMs = 60000;
constexpr uint64 kDownloadOffset = 24ull << 20;

/* A w x h image of 32-bit texels of one value. */
inline Bytes
Solid(uint32 w, uint32 h, uint32 value)
{
   Bytes px(w * h * 4);
   for (uint32 i = 0; i < w * h; i++) {
      memcpy(&px[i * 4], &value, 4);
   }
   return px;
}

inline uint32
Texel(const Bytes &img, uint32 w, uint32 x, uint32 y)
{
   uint32 v;
   memcpy(&v, &img[(y * w + x) * 4], 4);
   return v;
}

class SurfaceSession : public testing::Test {
protected:
   explicit SurfaceSession(const char *name) : session{ HostPeerOptions(), name } {}

   void SetUp() override
   {
      peer.SetSetting("svga.driverErrorWarn", "TRUE");
      Configure();
      session.UseSoftwareDevice();
      ASSERT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();
   }

   void TearDown() override
   {
      peer.SendExit();
      EXPECT_EQ(session.Finish(kTimeoutMs), 0) << peer.LogText();
      EXPECT_NE(peer.LogText().find("Found VK_LAYER_KHRONOS_validation layer"), std::string::npos)
         << "the validation layer was not on";
      EXPECT_FALSE(session.HasValidationMessage()) << peer.LogText() << peer.Output();
   }

   /* Settings of the host's configuration, before the program starts. */
   virtual void Configure() {}

   void Write(const Bytes &bytes) { ASSERT_TRUE(session.Write(bytes, kTimeoutMs)) << peer.LogText(); }

   /* A 2D surface of one mip, filled with `pixels`. */
   void Surface(uint32 sid, uint32 format, uint32 w, uint32 h, const Bytes &pixels, uint64 flags)
   {
      Write(hostrec::DefineV3(sid, format, flags, 1, { w, h, 1 }));
      Write(hostrec::UploadEntire({ sid, 0, 0 }, pixels));
   }

   Bytes Read(uint32 sid, uint32 size)
   {
      memset(peer.DataArea() + kDownloadOffset, 0xCD, size);
      Write(hostrec::DownloadEntire({ sid, 0, 0 }, hostsession::RegionHandle(kDownloadOffset),
                                    size));
      EXPECT_TRUE(session.Sync(kTimeoutMs)) << peer.LogText();
      return session.Data(kDownloadOffset, size);
   }

   hostsession::HostSession session;
   HostPeer &peer = session.peer;
};

}  // namespace e2esurface
