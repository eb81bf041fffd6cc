/*
 * The device model's tests run inside a set-up replay: the calling thread
 * is the svga thread, holds glLock, and the replay's set-up has created the
 * device model's tables and caches. UseLegacy3D recreates the tables with
 * the legacy shader and context tables, which the replay's own set-up
 * leaves out while its renderer caps have no 3D.
 */
#pragma once

#include "main/qelThread.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "tests/replay/replayTestEnv.h"

#include <cstring>

class DeviceModelTest : public ReplayMemTest {
protected:
   /* Every case starts from a DX-only device; UseLegacy3D adds the legacy tables. */
   void SetUp() override
   {
      ReplayMemTest::SetUp();
      QSVGA3d_Exit();
      QSVGA3d_Init(FALSE, TRUE, ReplayFifo_GetDeviceCaps());
   }

   /*
    * The cases fill the tables with bare records, which are no objects the
    * replay's teardown could unload or destroy: it starts from empty tables.
    */
   void TearDown() override
   {
      if (ReplayFifo_IsInitialized()) {
         QSVGA3d_Exit();
         QSVGA3d_Init(FALSE, TRUE, ReplayFifo_GetDeviceCaps());
         QSVGADX_Exit();
         QSVGADX_Init();
      }
      ReplayMemTest::TearDown();
   }

   static void UseLegacy3D()
   {
      QSVGA3d_Exit();
      QSVGA3d_Init(TRUE, TRUE, ReplayFifo_GetDeviceCaps());
   }

   /* TRUE when the maintenance action is pending (taking it). */
   static bool TakeMaintenanceAction()
   {
      return (QELThread_TakeSVGAActions() & QEL_ACTION_BIT(QEL_Action_QSVGA_CheckCaches)) != 0;
   }

   /* A record whose first u32 is its id, as every record of these tables. */
   static void SetKey(void *record, uint32 key) { memcpy(record, &key, sizeof key); }
};
