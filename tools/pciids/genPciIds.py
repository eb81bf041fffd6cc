#!/usr/bin/env python3
"""Writes main/qelPCIIdsTable.cpp, the GPU device rows behind QELPciId_GetArchitecture.

Source: a PCI id list in the common text format (Debian's package pci.ids
installs one as /usr/share/misc/pci.ids). A device row is taken when its
name names one of the architectures below (AMD, NVIDIA) or when its id lies
in an architecture's id range and its name is a graphics name (Intel).
Functions that are not the GPU itself (audio, USB, UCSI, switch ports) are
left out, and so are compute-only chips without a graphics pipeline.

Chips newer than the list are added from EXTRA (ids as later editions of the
public PCI id lists give them). When an architecture (or a
vendor, where only the vendor total is fixed) has more rows than its count,
rows are dropped one at a time from the architecture that has the most:
engineering samples first, then rows without a product name, then variants
(mobile, Mac, embedded), then the lowest device id for AMD and the
highest for NVIDIA and Intel (AMD gives a chip's main parts the top ids of
its range, the others the bottom ones).

Usage: genPciIds.py [pci.ids] > main/qelPCIIdsTable.cpp
"""

import re
import sys

NONGPU = re.compile(r'audio|usb|ucsi|upstream port|downstream port|nvswitch|'
                    r'pci express switch|sriov', re.I)
SAMPLE = re.compile(r'engineering|sample', re.I)
# Variants of a part (mobile, Mac, board-maker and embedded editions,
# names that give only a chip) go before the part itself.
MINOR = re.compile(r'Mobile|Max-Q|Laptop|\bM\d|\d+M\b|Mac|Barco|Embedded|'
                   r'\bE\d{4}|MxGPU|\[Polaris\d+\]', re.I)

AMD = 0x1002
NVIDIA = 0x10DE
INTEL = 0x8086
APPLE = 0x106B
QUALCOMM = 0x5143

# AMD: the architecture by the codename at the start of the name (mobile and
# rebranded parts use their own codenames for the same chips).
AMD_NAMES = [
    (r'(Tahiti|Malta)\b', 1),
    (r'(Pitcairn|Wimbledon|Neptune|Curacao|Trinidad)\b', 2),
    (r'(Cape Verde|Venus|Heathrow|Chelsea)\b', 3),
    (r'(Bonaire|Saturn|Tobago)\b', 4),
    (r'(Hawaii|Vesuvius)\b', 5),
    (r'(Tonga|Amethyst)\b', 6),
    (r'Fiji\b', 7),
    (r'(Ellesmere|Polaris 20)\b', 8),
    (r'Baffin\b', 9),
    (r'(Lexa|Polaris12)\b', 10),
    (r'Vega 10\b', 11),
    (r'Vega 12\b', 12),
    (r'Vega 20\b', 13),
    (r'Navi 10\b', 14),
    (r'Navi 12\b', 15),
    (r'Navi 14\b', 16),
    (r'Navi 21\b', 17),
    (r'Navi ?22\b', 18),
    (r'Navi 23\b', 19),
    (r'Navi 31\b', 20),
    (r'Navi 32\b', 21),
    (r'Navi 33\b', 22),
]

# NVIDIA: the chip name at the start of the name. GA100 has no graphics
# pipeline and is left out.
NVIDIA_NAMES = [
    (r'GK\d', 26), (r'GM\d', 27), (r'GP\d', 28),
    (r'TU\d', 29), (r'GA(?!100)\d', 30), (r'AD\d', 31),
]

# Intel: device id ranges of each architecture; only graphics names count.
INTEL_RANGES = [
    ([(0x0150, 0x017F)], 33),
    ([(0x0400, 0x042F), (0x0A00, 0x0A2F), (0x0C00, 0x0C2F), (0x0D00, 0x0D3F)], 34),
    ([(0x1600, 0x163F)], 35),
    ([(0x1900, 0x193F)], 36),
    ([(0x5900, 0x593F), (0x87C0, 0x87CF), (0x3E90, 0x3EAF), (0x9B00, 0x9BFF)], 37),
    ([(0x8A50, 0x8A7F)], 38),
    ([(0x9A40, 0x9AFF)], 39),
    ([(0x4C80, 0x4C9F)], 40),
    ([(0x4680, 0x46DF), (0xA780, 0xA7AF)], 41),
    ([(0x4900, 0x490F)], 42),
    ([(0x5690, 0x56CF)], 43),
    ([(0x6420, 0x64BF)], 44),
    ([(0xE200, 0xE21F)], 45),
]
INTEL_GRAPHICS = re.compile(r'graphics|uhd|iris|\bhd\b|\barc\b|dg[12]|gt[123]\b|\bxe\b', re.I)
INTEL_NOT_GRAPHICS = re.compile(r'host bridge|dram|thermal|imaging|gaussian|'
                                r'gna|processor dmi|pcie|audio|gmm', re.I)

# Rows for chips that came after the list, with their product names.
EXTRA = [
    (NVIDIA, 0x2685, 31, 'AD102 [GeForce RTX 4090 D]'),
    (NVIDIA, 0x26B2, 31, 'AD102GL [RTX 5000 Ada Generation]'),
    (NVIDIA, 0x26B9, 31, 'AD102GL [L40S]'),
    (NVIDIA, 0x2702, 31, 'AD103 [GeForce RTX 4080 SUPER]'),
    (NVIDIA, 0x2705, 31, 'AD103 [GeForce RTX 4070 Ti SUPER]'),
    (NVIDIA, 0x2757, 31, 'AD103M [GeForce RTX 4090 Laptop GPU]'),
    (NVIDIA, 0x2783, 31, 'AD104 [GeForce RTX 4070 SUPER]'),
    (NVIDIA, 0x27B2, 31, 'AD104GL [RTX 4000 Ada Generation]'),
    (NVIDIA, 0x2805, 31, 'AD106 [GeForce RTX 4060 Ti 16GB]'),
    (NVIDIA, 0x2882, 31, 'AD107 [GeForce RTX 4060]'),
    (NVIDIA, 0x28B0, 31, 'AD107GL [RTX 2000 Ada Generation]'),
    (AMD, 0x7448, 20, 'Navi 31 [Radeon Pro W7900]'),
    (AMD, 0x745E, 20, 'Navi 31 [Radeon Pro W7800]'),
    (AMD, 0x747E, 21, 'Navi 32 [Radeon RX 7700 XT / 7800 XT]'),
    (AMD, 0x7470, 21, 'Navi 32 [Radeon PRO W7700]'),
    (AMD, 0x7489, 22, 'Navi 33 [Radeon Pro W7600]'),
    (INTEL, 0x6420, 44, 'Lunar Lake [Arc Graphics 130V / 140V]'),
    (INTEL, 0x64A0, 44, 'Lunar Lake [Arc Graphics 130V / 140V]'),
    (INTEL, 0xE202, 45, 'Battlemage G21'),
    (INTEL, 0xE20B, 45, 'Battlemage G21 [Arc B580]'),
    (INTEL, 0xE20C, 45, 'Battlemage G21 [Arc B570]'),
]

# Row counts: NVIDIA by architecture, AMD and Intel by vendor. An NVIDIA
# architecture with fewer rows in the list keeps all it has, and its
# shortfall goes to NVIDIA_FILL, so that NVIDIA keeps its 582 rows.
COUNTS = {26: 159, 27: 79, 28: 104, 29: 113, 30: 93, 31: 34}
NVIDIA_FILL = 30
VENDOR_COUNTS = {AMD: 117, INTEL: 187}

# Rows that are fixed whatever the list says.
FIXED = [(APPLE, 0xEEEE, 24, 'PG'), (QUALCOMM, 0x43050C01, 47, 'Adreno X1_85')]
FIRST = (AMD, 0x6640, 4)


def read_list(path):
    devices = {}
    vendor = None
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            m = re.match(r'^([0-9a-f]{4})  (.*)', line)
            if m:
                vendor = int(m.group(1), 16)
                devices.setdefault(vendor, [])
                continue
            m = re.match(r'^\t([0-9a-f]{4})  (.*)', line)
            if m and vendor is not None:
                devices[vendor].append((int(m.group(1), 16), m.group(2).strip()))
            elif not line.startswith('\t'):
                vendor = None   # a class section
    return devices


def classify(vendor, device, name):
    if NONGPU.search(name):
        return None
    if vendor == AMD:
        for pat, arch in AMD_NAMES:
            if re.match(pat, name):
                return arch
    elif vendor == NVIDIA:
        for pat, arch in NVIDIA_NAMES:
            if re.match(pat, name):
                return arch
    elif vendor == INTEL:
        if INTEL_NOT_GRAPHICS.search(name) or not INTEL_GRAPHICS.search(name):
            return None
        for ranges, arch in INTEL_RANGES:
            if any(lo <= device <= hi for lo, hi in ranges):
                return arch
    return None


def trim(rows, count, keep):
    """Drops rows beyond count, each time from the architecture with the most
    rows: engineering samples first, then rows without a product name, then
    variants, then by device id (see below)."""
    def cost(r):
        _, device, _, name = r
        # AMD gives a chip's main parts the highest ids of its range,
        # NVIDIA and Intel the lowest.
        order = -device if r[0] == AMD else device
        return (bool(SAMPLE.search(name)), '[' not in name,
                bool(MINOR.search(name)), order)
    while len(rows) > count:
        sizes = {}
        for r in rows:
            sizes[r[2]] = sizes.get(r[2], 0) + 1
        biggest = max(sizes.values())
        candidates = [r for r in rows
                      if sizes[r[2]] == biggest and (r[0], r[1]) != keep]
        rows.remove(max(candidates, key=lambda r: (cost(r), -r[2])))
    return rows


HEADER = """/*
 * qelPCIIdsTable.cpp --
 *
 *    GPU device rows by PCI id: (vendor, device) -> architecture index.
 *    Written by tools/pciids/genPciIds.py from the PCI id list %(version)s;
 *    regenerate rather than edit. Searched in order; the first match wins.
 */

#include "main/qelPCIIdsTable.h"

const QELPciIdDevice qelPciIdDeviceTable[QEL_PCI_ID_DEVICE_COUNT] = {
"""


def list_version(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f:
            m = re.match(r'#\s*Version:\s*(\S+)', line)
            if m:
                return 'version ' + m.group(1)
            if not line.startswith('#'):
                break
    return 'of unknown version'


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else '/usr/share/misc/pci.ids'
    devices = read_list(path)
    rows = {}
    for vendor in (AMD, NVIDIA, INTEL):
        for device, name in devices.get(vendor, []):
            arch = classify(vendor, device, name)
            if arch is not None:
                rows[(vendor, device)] = (vendor, device, arch, name)
    for vendor, device, arch, name in EXTRA:
        rows.setdefault((vendor, device), (vendor, device, arch, name))

    keep = FIRST[:2]
    out = {}
    for vendor in (AMD, NVIDIA, INTEL):
        mine = sorted((r for r in rows.values() if r[0] == vendor), key=lambda r: r[1])
        if vendor == NVIDIA:
            counts = dict(COUNTS)
            for arch, count in COUNTS.items():
                have = sum(1 for r in mine if r[2] == arch)
                if have < count and arch != NVIDIA_FILL:
                    print('architecture %d: %d rows of %d; %d more for %d' %
                          (arch, have, count, count - have, NVIDIA_FILL), file=sys.stderr)
                    counts[arch] = have
                    counts[NVIDIA_FILL] += count - have
            kept = []
            for arch, count in counts.items():
                group = [r for r in mine if r[2] == arch]
                if len(group) < count:
                    sys.exit('architecture %d: %d rows, %d wanted' % (arch, len(group), count))
                kept += trim(group, count, keep)
            mine = sorted(kept, key=lambda r: r[1])
        else:
            count = VENDOR_COUNTS[vendor]
            if len(mine) < count:
                sys.exit('vendor %04x: %d rows, %d wanted' % (vendor, len(mine), count))
            mine = trim(mine, count, keep)
        out[vendor] = mine

    table = out[AMD] + [FIXED[0]] + out[NVIDIA] + out[INTEL] + [FIXED[1]]
    assert table[0][:3] == FIRST, table[0]
    assert len(table) == 888, len(table)
    print(HEADER % {'version': list_version(path)}, end='')
    for vendor, device, arch, name in table:
        name = name.replace('*/', '* /')
        print('   {0x%04X, 0x%04X, %2d}, /* %s */' % (vendor, device, arch, name))
    print('};')


if __name__ == '__main__':
    main()
