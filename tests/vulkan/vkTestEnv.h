/*
 * Common set-up of the Vulkan bring-up tests: the core pieces the renderer
 * start runs on (locks, memory manager, configuration from preferences),
 * glLock held as on the qel thread, a capture of every log line, and the
 * rule that no validation message may appear.
 */
#pragma once

#include "base/preference.h"
#include "main/qelLocks.h"
#include "role/replay/qelSandbox/qelRoleMain.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrVulkan.h"
#include "tests/support/logCapture.h"
#include "tools/session/validationMarks.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace vktest {

/* Preferences that pick the software device and check every call. */
inline std::initializer_list<const char *>
SoftwareDevicePrefs()
{
   static const std::initializer_list<const char *> prefs = {
      "qel.vk.validate=TRUE", "qel.vk.forceDevice=llvmpipe" };
   return prefs;
}

class VulkanEnv : public testing::Test {
protected:
   static void SetUpTestSuite()
   {
      if (!QELLocks_Exist()) {
         QELLocks_Init();
         QELRoleMain_InstallLibraryHooks();
      }
   }

   void SetUp() override
   {
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      log = std::make_unique<LogCapture>();
   }

   /* Fills the configuration from `prefs`; glLock is held from here on. */
   void Start(std::initializer_list<const char *> prefs)
   {
      for (const char *p : prefs) {
         ASSERT_TRUE(Preference_SetFromString(p, TRUE)) << p;
      }
      QELMemMgrInitPoolData();
      QELMemMgr_PowerOn();
      QELConfig_InitFromPrefs(TRUE);
      QELGL_Lock();
      started = true;
   }

   void TearDown() override
   {
      std::string text = log->Text();
      EXPECT_FALSE(HasValidationMessage(text)) << text;
      if (started) {
         QELGL_Unlock();
         QELConfig_Exit();
         QELMemMgr_PowerOff();
         QELMemMgr_Exit();
         Preference_Exit();
         started = false;
      }
      log.reset();
   }

   std::string LogText() { return log->Text(); }
   /* Starts a fresh capture (one capture lives at a time). */
   void ClearLog()
   {
      log.reset();
      log = std::make_unique<LogCapture>();
   }

   std::unique_ptr<LogCapture> log;
   bool started = false;
};

/*
 * A VulkanEnv with a device of its own: the loader and one VKRDevice,
 * closed again at tear-down. `asRenderer` also makes it the renderer's
 * device, for the modules that reach the device through VKRenderer.
 */
class DeviceEnv : public VulkanEnv {
protected:
   void OpenDevice(std::initializer_list<const char *> prefs = SoftwareDevicePrefs(),
                   bool asRenderer = false)
   {
      Start(prefs);
      ASSERT_TRUE(VKRVulkan_Init(nullptr));
      loaderUp = true;
      dev = VKRDevice_Create();
      ASSERT_NE(dev, nullptr) << LogText();
      if (asRenderer) {
         VKRenderer.device = dev;
      }
   }

   void TearDown() override
   {
      if (dev != nullptr) {
         if (VKRenderer.device == dev) {
            VKRenderer.device = nullptr;
         }
         VKRDevice_Destroy(dev);
         dev = nullptr;
      }
      if (loaderUp) {
         VKRVulkan_Exit();
         loaderUp = false;
      }
      VulkanEnv::TearDown();
   }

   VKRDevice *dev = nullptr;
   bool loaderUp = false;
};

/*
 * A renderer's power-on as renderer selection runs it: inside a switch of
 * the render-ops layer, with its table registered (the shim reads it).
 */
inline Bool
PowerOnRenderer(const QELRenderOpsTable *table, QELRenderOpsCaps *caps)
{
   QELRenderOps_PowerOn();
   QELRenderOps_BeginInstall();
   QELRenderOps_Register(table);
   Bool ok = table->PowerOn(caps);
   if (!ok) {
      QELRenderOps_Unregister(table);
   }
   QELRenderOps_EndInstall();
   if (ok) {
      QELRenderOps_BuildCapMask();
   } else {
      QELRenderOps_PowerOff();
   }
   return ok;
}

inline void
PowerOffRenderer(const QELRenderOpsTable *table)
{
   QELRenderOps_BeginInstall();
   table->PowerOff();
   QELRenderOps_Unregister(table);
   QELRenderOps_EndInstall();
   QELRenderOps_PowerOff();
}

}  // namespace vktest
