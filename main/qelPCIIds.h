/*
 * qelPCIIds.h --
 *
 *    Names of GPU vendors, and the GPU architecture of a (vendor, device)
 *    pair of PCI ids with its display name. Pure functions over constant
 *    tables.
 */
#pragma once

#include "base/vm_basic_types.h"

#define QEL_PCI_VENDOR_AMD      0x1002
#define QEL_PCI_VENDOR_APPLE    0x106B
#define QEL_PCI_VENDOR_NVIDIA   0x10DE
#define QEL_PCI_VENDOR_QUALCOMM 0x5143
#define QEL_PCI_VENDOR_INTEL    0x8086

/* Architecture indexes are 0 to QEL_PCI_ARCH_COUNT - 1. */
#define QEL_PCI_ARCH_COUNT 49

/* Architectures of devices missing from the table, by vendor. */
#define QEL_PCI_ARCH_UNKNOWN        0    /* any other vendor, Qualcomm too */
#define QEL_PCI_ARCH_AMD_UNKNOWN    23   /* "Unknown (RDNA?)" */
#define QEL_PCI_ARCH_APPLE_UNKNOWN  25   /* "Unknown (Unknown)" */
#define QEL_PCI_ARCH_NVIDIA_UNKNOWN 32   /* "Unknown (Unknown)" */
#define QEL_PCI_ARCH_INTEL_UNKNOWN  46   /* "Unknown (Gen??)" */

/* "NVIDIA", "AMD", "Intel", "APPLE", "Qualcomm", else "Unknown". */
const char *QELPciId_GetVendorName(uint32 vendorId);

/* The device's architecture index, or its vendor's default when unknown. */
uint32 QELPciId_GetArchitecture(uint32 vendorId, uint32 deviceId);

/* Display name of an architecture index; 49 or more is an assertion failure. */
const char *QELPciId_GetArchitectureName(uint32 arch);
