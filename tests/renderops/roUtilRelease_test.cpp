/*
 * Video-blit rectangles are checked in the release build too.
 */
#include "renderers/roUtil.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ROUtilRelease, RectangleThatNeedsClippingStops)
{
#ifndef QEL_RELEASE
   // GTEST_SKIP returns from the test body, so without QEL_RELEASE neither conversion below is
   // run.
   GTEST_SKIP() << "release build only";
#endif
   QELRenderOpsGuestVideoStream stream;
   std::memset(&stream, 0, sizeof stream);
   // One negative edge is enough: left is -1 while the other three edges are in order.
   stream.rect = { -1, 0, 4, 4 };
   QELRenderOpsVideoStream out;
   EXPECT_DEATH(ROUtil_ConvertVideoStreamArgs(&stream, &out), "VERIFY ");

   QELRenderOpsGuestVideoBlt blt;
   std::memset(&blt, 0, sizeof blt);
   blt.rectA = { 0, -7, 4, 4 };
   QELRenderOpsVideoBltArgs bltOut;
   EXPECT_DEATH(ROUtil_ConvertVideoBltArgs(&blt, &bltOut), "VERIFY ");
}
