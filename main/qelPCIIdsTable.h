/*
 * qelPCIIdsTable.h --
 *
 *    The device rows behind QELPciId_GetArchitecture (generated data).
 */
#pragma once

#include "base/vm_basic_types.h"

#define QEL_PCI_ID_DEVICE_COUNT 888

typedef struct QELPciIdDevice {
   uint16 vendorId;
   uint32 deviceId;
   uint32 arch;
} QELPciIdDevice;

extern const QELPciIdDevice qelPciIdDeviceTable[QEL_PCI_ID_DEVICE_COUNT];
