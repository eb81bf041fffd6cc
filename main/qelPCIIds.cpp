/*
 * qelPCIIds.cpp --
 *
 *    GPU vendor names and architectures by PCI id.
 */

#include "main/qelPCIIds.h"

#include "base/util.h"
#include "main/qelPCIIdsTable.h"

namespace {

const char *const kArchNames[QEL_PCI_ARCH_COUNT] = {
   "Unknown (Unknown)",
   /* AMD: 1 to 23 */
   "Tahiti (GCN)",
   "Pitcairn (GCN)",
   "Verde (GCN)",
   "Bonaire (GCN2)",
   "Hawaii (GCN2)",
   "Tonga (GCN3)",
   "Fiji (GCN3)",
   "Ellesmere (GCN4)",
   "Baffin (GCN4)",
   "Lexa (GCN4)",
   "Vega10 (GCN5)",
   "Vega12 (GCN5)",
   "Vega20 (GCN5)",
   "Navi10 (RDNA)",
   "Navi12 (RDNA)",
   "Navi14 (RDNA)",
   "Navi21 (RDNA2)",
   "Navi22 (RDNA2)",
   "Navi23 (RDNA2)",
   "Navi31 (RDNA3)",
   "Navi32 (RDNA3)",
   "Navi33 (RDNA3)",
   "Unknown (RDNA?)",
   /* Apple: 24, 25 */
   "PG (PG)",
   "Unknown (Unknown)",
   /* NVIDIA: 26 to 32 */
   "Kepler (Kepler)",
   "Maxwell (Maxwell)",
   "Pascal (Pascal)",
   "Turing (Turing)",
   "Ampere (Ampere)",
   "AdaLoveLace (AdaLoveLace)",
   "Unknown (Unknown)",
   /* Intel: 33 to 46 */
   "Ivy Bridge (Gen7)",
   "Haswell (Gen7.5)",
   "Broadwell (Gen8)",
   "Skylake (Gen9)",
   "Kaby Lake (Gen9.5)",
   "Ice Lake (Gen11)",
   "Tiger Lake (Gen12)",
   "Rocket Lake (Gen12.1)",
   "Alder Lake (Gen12.2)",
   "DG1 (Gen12.2)",
   "DG2 (Gen12.7)",
   "Lunar Lake (Gen13)",
   "Battlemage (Gen13)",
   "Unknown (Gen?\?)",
   /* Qualcomm: 47, 48 */
   "Adreno X1_85 (Gen 1)",
   "Unknown (Gen?\?)",
};

} // namespace


const char *
QELPciId_GetVendorName(uint32 vendorId)
{
   // The returned names are string literals, so callers must not free them.
   switch (vendorId) {
   case QEL_PCI_VENDOR_NVIDIA:
      return "NVIDIA";
   case QEL_PCI_VENDOR_AMD:
      return "AMD";
   case QEL_PCI_VENDOR_INTEL:
      return "Intel";
   case QEL_PCI_VENDOR_APPLE:
      return "APPLE";
   case QEL_PCI_VENDOR_QUALCOMM:
      return "Qualcomm";
   default:
      return "Unknown";
   }
}


uint32
QELPciId_GetArchitecture(uint32 vendorId, uint32 deviceId)
{
   // A linear scan in which both ids must match; if a pair were listed twice, the first row would
   // win.
   for (const QELPciIdDevice &row : qelPciIdDeviceTable) {
      if (row.vendorId == vendorId && row.deviceId == deviceId) {
         return row.arch;
      }
   }

   // The device is not in the table, so the vendor alone picks a generic value: an unlisted NVIDIA
   // device still reports as NVIDIA.
   switch (vendorId) {
   case QEL_PCI_VENDOR_NVIDIA:
      return QEL_PCI_ARCH_NVIDIA_UNKNOWN;
   case QEL_PCI_VENDOR_AMD:
      return QEL_PCI_ARCH_AMD_UNKNOWN;
   case QEL_PCI_VENDOR_APPLE:
      return QEL_PCI_ARCH_APPLE_UNKNOWN;
   case QEL_PCI_VENDOR_INTEL:
      return QEL_PCI_ARCH_INTEL_UNKNOWN;
   default:
      return QEL_PCI_ARCH_UNKNOWN;
   }
}


const char *
QELPciId_GetArchitectureName(uint32 arch)
{
   ASSERT(arch < QEL_PCI_ARCH_COUNT);
   // Repeats the asserted condition so that builds without ASSERT stay inside the array; an arch
   // equal to QEL_PCI_ARCH_COUNT would already read one past its end.
   if (arch >= QEL_PCI_ARCH_COUNT) {
      return kArchNames[QEL_PCI_ARCH_UNKNOWN];
   }
   return kArchNames[arch];
}
