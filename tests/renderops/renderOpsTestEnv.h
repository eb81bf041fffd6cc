/*
 * Common set-up of the render-ops tests: the lock set and the memory
 * manager exist, the calling thread holds glLock; the fake renderer starts
 * empty.
 */
#pragma once

#include "main/qelLocks.h"
#include "public/qelMemMgr.h"
#include "tests/fakes/fakeRenderOps.h"

#include <gtest/gtest.h>

class RenderOpsTestEnv : public testing::Test {
protected:
   static void SetUpTestSuite()
   {
      if (!QELLocks_Exist()) {
         QELLocks_Init();
      }
   }

   void SetUp() override
   {
      testing::FLAGS_gtest_death_test_style = "threadsafe";
      FakeRenderOps_Reset();
      QELMemMgrInitPoolData();
      QELMemMgr_PowerOn();
      QELGL_Lock();
   }

   void TearDown() override
   {
      QELGL_Unlock();
      QELMemMgr_PowerOff();
      QELMemMgr_Exit();
   }
};
