/*
 * The choice of the physical device: the forced-device and vendor rules,
 * the tie-breaks and the device list in the log; and the layer and
 * extension lists the creation builds.
 */
#include "renderers/vulkan/vkrDevice.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelPCIIds.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrDeviceInt.h"
#include "renderers/vulkan/vkrUtil.h"

#include <cstring>
#include <strings.h>

namespace {

// Picks one index out of the enumerated physical devices, or -1 for none, and fills the layer and
// extension name lists for the instance creation. VKRDevice_ChoosePhysicalDevice lets ChooseIndex
// decide first and logs the array afterwards, so that the log can mark the winner. ChooseIndex
// tries the forced device, then refuses mixed GPUs, then builds a table of supported devices that
// its later passes read. Element i of the array, entry i of that table and bit i of the present
// mask all stand for the same device.
#define VKR_PCI_VENDOR_MESA 0x10005u


// A NULL option and an empty one both count as unset.
Bool
IsSet(const char *s)
{
   return s != NULL && s[0] != '\0';
}

// Stores the pointer and not the characters, so the string must live as long as the list is used.
// A full list stops at the VERIFY before anything is written past the array.
void
AppendName(VKRNameList *list, const char *name)
{
   VERIFY(list->count < VKR_MAX_NAMES);
   list->names[list->count++] = name;
}

const char *
VendorName(uint32 vendorId)
{
   return vendorId == VKR_PCI_VENDOR_MESA ? "Mesa" : QELPciId_GetVendorName(vendorId);
}

Bool
IsAmdOwnDriver(uint32 driverId)
{
   return driverId == VKR_DRIVER_AMD_PROPRIETARY || driverId == VKR_DRIVER_AMD_OPEN_SOURCE;
}

// These three helpers split Vulkan's packed version: major from bit 22 up, minor in bits 12 to 21,
// patch in the low 12 bits. For 0x401000 they give 1, 1 and 0.
uint32
VersionMajor(uint32 v)
{
   return v >> 22;
}

uint32
VersionMinor(uint32 v)
{
   return (v >> 12) & 0x3ff;
}

uint32
VersionPatch(uint32 v)
{
   return v & 0xfff;
}

/* The forced-device rule: does `force` name device `d`? */
Bool
MatchesForcedDevice(const VKRPhysicalDeviceInfo &d, const char *force)
{
   // The vendor must equal the whole option, ignoring case, while the device name, driver name and
   // driver info match on any case-sensitive substring. Driver info does not count for a CPU
   // device, which can still be forced by its vendor, device name or driver name.
   const char *vendor = VendorName(d.props.vendorID);
   const char *info = d.driverProps.driverInfo;
   if (strcasecmp(vendor, force) == 0 || strstr(d.props.deviceName, force) != NULL ||
       strstr(d.driverProps.driverName, force) != NULL ||
       (strstr(info, force) != NULL && d.props.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU)) {
      return TRUE;
   }
   // Two Intel aliases split the drivers by whether the driver info contains "devel". This one
   // ignores the case of the option; "intel-devel" below must be written exactly so.
   if (strcasecmp(force, "intel-distro") == 0 && strcasecmp(vendor, "intel") == 0 &&
       strstr(info, "devel") == NULL) {
      return TRUE;
   }
   if (strcmp(force, "intel-devel") == 0 && strcasecmp(vendor, "intel") == 0 &&
       strstr(info, "devel") != NULL) {
      return TRUE;
   }
   return strcmp(force, "amdvlk") == 0 && IsAmdOwnDriver(d.driverProps.driverID);
}

const char *
DeviceTypeName(uint32 type)
{
   // The order follows the values 0 to 4 of VkPhysicalDeviceType; a larger value falls back to
   // "Other".
   static const char *const names[] = { "Other", "Integrated", "Discrete", "Virtual", "CPU" };
   return type < 5 ? names[type] : "Other";
}

void
LogDeviceList(const VKRPhysicalDeviceInfo *devices, uint32 count, uint32 presentMask,
              int32 chosen)
{
   Bool allowUnsupported = QELConfig_Get()->vkAllowUnsupportedDevices;
   Log("Vulkan Renderer: Available Vulkan devices:\n");
   for (uint32 i = 0; i < count; i++) {
      const VKRPhysicalDeviceInfo &d = devices[i];
      // The chosen device's lines use ':' after each label and the others use '='. With chosen at
      // -1 no index matches, so the whole list shows '='.
      char c = (int32)i == chosen ? ':' : '=';
      Bool cpu = d.props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
      if (!cpu && !allowUnsupported) {
         // Called for the log line it writes about an untested GPU; the result is not used. A
         // forced device returns from ChooseIndex before any such check, so this is where it gets
         // that line.
         VKRDevice_IsGPUSupported(&d.props, d.driverProps.driverID);
      }
      uint32 api = d.props.apiVersion;
      Log("Vulkan Renderer: Vulkan Device %u:\n", i);
      Log("Vulkan Renderer:   Vendor%c '%s'\n", c, VendorName(d.props.vendorID));
      Log("Vulkan Renderer:   ID%c 0x%x\n", c, d.props.deviceID);
      Log("Vulkan Renderer:   Type%c 0x%x\n", c, (uint32)d.props.deviceType);
      Log("Vulkan Renderer:   Name%c '%s'\n", c, d.props.deviceName);
      Log("Vulkan Renderer:   GPU chip%c %s\n", c,
          QELPciId_GetArchitectureName(
             QELPciId_GetArchitecture(d.props.vendorID, d.props.deviceID)));
      Log("Vulkan Renderer:   GPU type%c %s\n", c, DeviceTypeName(d.props.deviceType));
      Log("Vulkan Renderer:   Driver Name%c '%s'\n", c, d.driverProps.driverName);
      Log("Vulkan Renderer:   Driver Version%c 0x%x\n", c, d.props.driverVersion);
      Log("Vulkan Renderer:   Driver ID%c %s\n", c,
          VKRUtil_ResultToString((uint32)d.driverProps.driverID));
      if (d.driverProps.driverInfo[0] == '\0') {
         Log("Vulkan Renderer:   Driver Info%c '0'\n", c);
      } else {
         Log("Vulkan Renderer:   Driver Info%c '%s'\n", c, d.driverProps.driverInfo);
      }
      Log("Vulkan Renderer:   API Version%c %d.%d.%d\n", c, VersionMajor(api), VersionMinor(api),
          VersionPatch(api));
      Log("Vulkan Renderer:   Device supported%c %s\n", c, cpu ? "no" : "yes");
      Log("Vulkan Renderer:   Presentation support%c %s\n", c,
          (presentMask & (1u << i)) != 0 ? "true" : "false");
   }
}

int32
ChooseIndex(const VKRPhysicalDeviceInfo *devices, uint32 count, uint32 presentMask)
{
   const QELConfig *cfg = QELConfig_Get();

   if (IsSet(cfg->vkForceDevice)) {
      // The first match in enumeration order wins and skips every later rule, including the
      // multi-GPU refusal, the supported table and presentation. Without a match the choice goes
      // on as if nothing had been forced.
      for (uint32 i = 0; i < count; i++) {
         if (MatchesForcedDevice(devices[i], cfg->vkForceDevice)) {
            return (int32)i;
         }
      }
      Warning("Vulkan Renderer: Warning: qel.vk.forceDevice='%s' but that device was not "
              "found.\n", cfg->vkForceDevice);
   }

   // Counts distinct device IDs and not entries, so one GPU listed by two drivers counts once. IDs
   // A, A, B give 2, which is refused unless multi-GPU is allowed; A, A gives 1 and passes.
   uint32 distinctIds = 0;
   for (uint32 i = 0; i < count; i++) {
      Bool seen = FALSE;
      for (uint32 j = 0; j < i; j++) {
         seen = seen || devices[j].props.deviceID == devices[i].props.deviceID;
      }
      distinctIds += seen ? 0 : 1;
   }
   if (distinctIds > 1 && !cfg->vkAllowMultiGPU) {
      Warning("Vulkan Renderer: Warning: Multi-GPU configuration not supported (set "
              "qel.vk.allowMultiGPU=TRUE to override).");
      return -1;
   }

   // Starts all FALSE, and CPU devices are never set below, not even when unsupported devices are
   // allowed. A software device can therefore be chosen only by forcing it.
   Bool supported[VKR_MAX_PHYSICAL_DEVICES] = {};
   Bool haveRadv = FALSE;
   Bool haveAmdOwn = FALSE;
   int32 lastRadv = -1;
   for (uint32 i = 0; i < count; i++) {
      const VKRPhysicalDeviceInfo &d = devices[i];
      if (d.props.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) {
         supported[i] = cfg->vkAllowUnsupportedDevices ||
                        VKRDevice_IsGPUSupported(&d.props, d.driverProps.driverID);
      }
      if (d.driverProps.driverID == VKR_DRIVER_RADV) {
         haveRadv = TRUE;
         lastRadv = (int32)i;
      }
      haveAmdOwn = haveAmdOwn || IsAmdOwnDriver(d.driverProps.driverID);
   }
   // When RADV and one of AMD's own drivers are both listed, the last RADV entry is dropped, so
   // the passes below do not pick it ahead of AMD's driver merely because it was enumerated first.
   if (haveRadv && haveAmdOwn) {
      supported[lastRadv] = FALSE;
   }

   auto isDiscrete = [&](uint32 i) {
      return devices[i].props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
   };
   auto canPresent = [&](uint32 i) { return (presentMask & (1u << i)) != 0; };

   // This pass ignores the present mask: a supported discrete GPU wins here even if it cannot
   // present. If there is none, the usual order below still applies.
   if (cfg->forceDiscreteGPU) {
      for (uint32 i = 0; i < count; i++) {
         if (supported[i] && isDiscrete(i)) {
            return (int32)i;
         }
      }
      Warning("Vulkan Renderer: Warning: qel.forceDiscreteGPU was set, but no supported "
              "discrete device was found.\n");
   }
   // Being able to present outranks being discrete. If device 0 is integrated and device 1
   // discrete, a mask of 0x1 selects 0, since device 1 fails the first loop; a mask of 0x3 selects
   // 1. With an empty mask these loops are skipped and discrete comes first.
   if (presentMask != 0) {
      for (uint32 i = 0; i < count; i++) {
         if (supported[i] && isDiscrete(i) && canPresent(i)) {
            return (int32)i;
         }
      }
      for (uint32 i = 0; i < count; i++) {
         if (supported[i] && canPresent(i)) {
            return (int32)i;
         }
      }
   }
   for (uint32 i = 0; i < count; i++) {
      if (supported[i] && isDiscrete(i)) {
         return (int32)i;
      }
   }
   for (uint32 i = 0; i < count; i++) {
      if (supported[i]) {
         return (int32)i;
      }
   }
   return -1;
}

}  // namespace

// A missing layer is only warned about and leaves the list unchanged; the caller decides whether
// it matters.
Bool
VKRDevice_AddLayer(const char *name, VKRNameList *layers)
{
   uint32 layerVersion = 0;
   uint32 impl = 0;
   if (!VKRUtil_FindInstanceLayer(name, &layerVersion, &impl)) {
      Warning("Vulkan Renderer: Unsupported layer: %s.\n", name);
      return FALSE;
   }
   Warning("Vulkan Renderer: Found %s layer (spec version %u.%u.%u, implementation version "
           "%u).\n", name, VersionMajor(layerVersion), VersionMinor(layerVersion), VersionPatch(layerVersion), impl);
   AppendName(layers, name);
   return TRUE;
}

// Despite the name, a missing extension is only reported, and the caller decides whether to go on.
// The list receives the caller's `name` and not the pointer into `available`, so `available` may
// be freed before the list is used.
Bool
VKRDevice_RequireExtension(const char *name, const char *reason,
                           const VkExtensionProperties *available, uint32 numAvailable,
                           VKRNameList *enabled)
{
   for (uint32 i = 0; i < numAvailable; i++) {
      if (strncmp(available[i].extensionName, name, VK_MAX_EXTENSION_NAME_SIZE) == 0) {
         AppendName(enabled, name);
         return TRUE;
      }
   }
   Warning("Vulkan Renderer: %s extension not supported. %s\n", name, reason);
   return FALSE;
}

// Returns TRUE on every path that returns; `tested` only decides whether the log line is written.
// Architecture indexes share one numbering across vendors, so each threshold is compared only
// inside its own vendor's case.
Bool
VKRDevice_IsGPUSupported(const VkPhysicalDeviceProperties *props, VkDriverId driverId)
{
   uint32 arch = QELPciId_GetArchitecture(props->vendorID, props->deviceID);
   Bool tested = FALSE;
   switch (props->vendorID) {
   case QEL_PCI_VENDOR_NVIDIA:
      tested = arch > VKR_ARCH_PASCAL;
      break;
   case QEL_PCI_VENDOR_INTEL:
      tested = arch > VKR_ARCH_BROADWELL;
      break;
   case QEL_PCI_VENDOR_AMD:
      // From Navi10 up, the driver version counts too, with one threshold for RADV and another for
      // AMD's own drivers because their version numbers are not comparable. Any other driver id
      // here runs into NOT_REACHED.
      if (arch >= VKR_ARCH_NAVI10) {
         if (driverId == VKR_DRIVER_RADV) {
            tested = props->driverVersion > 0x5ffffffu;
         } else if (IsAmdOwnDriver(driverId)) {
            tested = props->driverVersion > 0x8000bbu;
         } else {
            NOT_REACHED();
         }
      }
      break;
   default:
      break;
   }
   if (!tested) {
      Log("Vulkan Renderer: Running on tarnhold with explicitly enabled GPU (%x:%x)",
          props->vendorID, props->deviceID);
   }
   return TRUE;
}

int32
VKRDevice_ChoosePhysicalDevice(const VKRPhysicalDeviceInfo *devices, uint32 count,
                               uint32 presentMask)
{
   // Guards the fixed-size supported table in ChooseIndex, which is indexed by device number.
   VERIFY(count <= VKR_MAX_PHYSICAL_DEVICES);
   int32 chosen = ChooseIndex(devices, count, presentMask);
   LogDeviceList(devices, count, presentMask, chosen);
   return chosen;
}
