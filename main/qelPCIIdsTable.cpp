/*
 * qelPCIIdsTable.cpp --
 *
 *    GPU device rows by PCI id: (vendor, device) -> architecture index.
 *    Written by tools/pciids/genPciIds.py from the PCI id list version 2023.04.10;
 *    regenerate rather than edit. Searched in order; the first match wins.
 */

#include "main/qelPCIIdsTable.h"

const QELPciIdDevice qelPciIdDeviceTable[QEL_PCI_ID_DEVICE_COUNT] = {
   {0x1002, 0x6640,  4}, /* Saturn XT [FirePro M6100] */
   {0x1002, 0x6649,  4}, /* Bonaire [FirePro W5100] */
   {0x1002, 0x664D,  4}, /* Bonaire [FirePro W5100 / Barco MXRT-5600] */
   {0x1002, 0x6658,  4}, /* Bonaire XTX [Radeon R7 260X/360] */
   {0x1002, 0x665C,  4}, /* Bonaire XT [Radeon HD 7790/8770 / R7 360 / R9 260/360 OEM] */
   {0x1002, 0x665D,  4}, /* Bonaire [Radeon R7 200 Series] */
   {0x1002, 0x665F,  4}, /* Tobago PRO [Radeon R7 360 / R9 360 OEM] */
   {0x1002, 0x66A0, 13}, /* Vega 20 [Radeon Instinct] */
   {0x1002, 0x66A1, 13}, /* Vega 20 [Radeon Pro VII/Radeon Instinct MI50 32GB] */
   {0x1002, 0x66A2, 13}, /* Vega 20 */
   {0x1002, 0x66A3, 13}, /* Vega 20 [Radeon Pro Vega II/Radeon Pro Vega II Duo] */
   {0x1002, 0x66A7, 13}, /* Vega 20 [Radeon Pro Vega 20] */
   {0x1002, 0x66AF, 13}, /* Vega 20 [Radeon VII] */
   {0x1002, 0x6780,  1}, /* Tahiti XT GL [FirePro W9000] */
   {0x1002, 0x6784,  1}, /* Tahiti [FirePro Series Graphics Adapter] */
   {0x1002, 0x6788,  1}, /* Tahiti [FirePro Series Graphics Adapter] */
   {0x1002, 0x678A,  1}, /* Tahiti PRO GL [FirePro Series] */
   {0x1002, 0x6798,  1}, /* Tahiti XT [Radeon HD 7970/8970 OEM / R9 280X] */
   {0x1002, 0x679A,  1}, /* Tahiti PRO [Radeon HD 7950/8950 OEM / R9 280] */
   {0x1002, 0x679B,  1}, /* Malta [Radeon HD 7990/8990 OEM] */
   {0x1002, 0x679E,  1}, /* Tahiti LE [Radeon HD 7870 XT] */
   {0x1002, 0x67A0,  5}, /* Hawaii XT GL [FirePro W9100] */
   {0x1002, 0x67A1,  5}, /* Hawaii PRO GL [FirePro W8100] */
   {0x1002, 0x67AA,  5}, /* Hawaii */
   {0x1002, 0x67B0,  5}, /* Hawaii XT / Grenada XT [Radeon R9 290X/390X] */
   {0x1002, 0x67B1,  5}, /* Hawaii PRO [Radeon R9 290/390] */
   {0x1002, 0x67B9,  5}, /* Vesuvius [Radeon R9 295X2] */
   {0x1002, 0x67BE,  5}, /* Hawaii LE */
   {0x1002, 0x67C2,  8}, /* Ellesmere [Radeon Pro V7300X / V7350x2] */
   {0x1002, 0x67C4,  8}, /* Ellesmere [Radeon Pro WX 7100] */
   {0x1002, 0x67C7,  8}, /* Ellesmere [Radeon Pro WX 5100] */
   {0x1002, 0x67D0,  8}, /* Ellesmere [Radeon Pro V7300X / V7350x2] */
   {0x1002, 0x67D7,  8}, /* Ellesmere [Radeon Pro WX 5100 / Barco MXRT-6700] */
   {0x1002, 0x67DF,  8}, /* Ellesmere [Radeon RX 470/480/570/570X/580/580X/590] */
   {0x1002, 0x67E0,  9}, /* Baffin [Radeon Pro WX 4170] */
   {0x1002, 0x67E3,  9}, /* Baffin [Radeon Pro WX 4100] */
   {0x1002, 0x67E8,  9}, /* Baffin [Radeon Pro WX 4130/4150] */
   {0x1002, 0x67E9,  9}, /* Baffin [Polaris11] */
   {0x1002, 0x67EB,  9}, /* Baffin [Radeon Pro V5300X] */
   {0x1002, 0x67EF,  9}, /* Baffin [Radeon RX 460/560D / Pro 450/455/460/555/555X/560/560X] */
   {0x1002, 0x67FF,  9}, /* Baffin [Radeon RX 550 640SP / RX 560/560X] */
   {0x1002, 0x6801,  2}, /* Neptune XT [Radeon HD 8970M] */
   {0x1002, 0x6808,  2}, /* Pitcairn XT GL [FirePro W7000] */
   {0x1002, 0x6809,  2}, /* Pitcairn LE GL [FirePro W5000] */
   {0x1002, 0x6810,  2}, /* Curacao XT / Trinidad XT [Radeon R7 370 / R9 270X/370X] */
   {0x1002, 0x6811,  2}, /* Curacao PRO [Radeon R7 370 / R9 270/370 OEM] */
   {0x1002, 0x6818,  2}, /* Pitcairn XT [Radeon HD 7870 GHz Edition] */
   {0x1002, 0x6819,  2}, /* Pitcairn PRO [Radeon HD 7850 / R7 265 / R9 270 1024SP] */
   {0x1002, 0x6828,  3}, /* Cape Verde PRO [FirePro W600] */
   {0x1002, 0x682C,  3}, /* Cape Verde GL [FirePro W4100] */
   {0x1002, 0x682F,  3}, /* Chelsea LP [Radeon HD 7730M] */
   {0x1002, 0x6835,  3}, /* Cape Verde PRX [Radeon R9 255 OEM] */
   {0x1002, 0x6837,  3}, /* Cape Verde LE [Radeon HD 7730/8730] */
   {0x1002, 0x683D,  3}, /* Cape Verde XT [Radeon HD 7770/8760 / R7 250X] */
   {0x1002, 0x683F,  3}, /* Cape Verde PRO [Radeon HD 7750/8740 / R7 250E] */
   {0x1002, 0x6862, 11}, /* Vega 10 XT [Radeon PRO SSG] */
   {0x1002, 0x6863, 11}, /* Vega 10 XTX [Radeon Vega Frontier Edition] */
   {0x1002, 0x6864, 11}, /* Vega 10 [Radeon Pro V340/Instinct MI25x2] */
   {0x1002, 0x6867, 11}, /* Vega 10 XL [Radeon Pro Vega 56] */
   {0x1002, 0x6868, 11}, /* Vega 10 [Radeon PRO WX 8100/8200] */
   {0x1002, 0x6869, 11}, /* Vega 10 XGA [Radeon Pro Vega 48] */
   {0x1002, 0x686B, 11}, /* Vega 10 XTXA [Radeon Pro Vega 64X] */
   {0x1002, 0x687F, 11}, /* Vega 10 XL/XT [Radeon RX Vega 56/64] */
   {0x1002, 0x6929,  6}, /* Tonga XT GL [FirePro S7150] */
   {0x1002, 0x692B,  6}, /* Tonga PRO GL [FirePro W7100] */
   {0x1002, 0x692F,  6}, /* Tonga XTV GL [FirePro S7150V] */
   {0x1002, 0x6930,  6}, /* Tonga PRO [Radeon R9 380 4GB] */
   {0x1002, 0x6938,  6}, /* Tonga XT / Amethyst XT [Radeon R9 380X / R9 M295X] */
   {0x1002, 0x6939,  6}, /* Tonga PRO [Radeon R9 285/380] */
   {0x1002, 0x693B,  6}, /* Tonga PRO GL [FirePro W7100 / Barco MXRT-7600] */
   {0x1002, 0x6981, 10}, /* Lexa XT [Radeon PRO WX 3200] */
   {0x1002, 0x6985, 10}, /* Lexa XT [Radeon PRO WX 3100] */
   {0x1002, 0x6986, 10}, /* Polaris12 */
   {0x1002, 0x6987, 10}, /* Lexa [Radeon 540X/550X/630 / RX 640 / E9171 MCM] */
   {0x1002, 0x698F, 10}, /* Lexa XT [Radeon PRO WX 3100 / Barco MXRT 4700] */
   {0x1002, 0x6995, 10}, /* Lexa XT [Radeon PRO WX 2100] */
   {0x1002, 0x699F, 10}, /* Lexa PRO [Radeon 540/540X/550/550X / RX 540X/550/550X] */
   {0x1002, 0x69A0, 12}, /* Vega 12 */
   {0x1002, 0x69A1, 12}, /* Vega 12 */
   {0x1002, 0x69A2, 12}, /* Vega 12 */
   {0x1002, 0x69A3, 12}, /* Vega 12 */
   {0x1002, 0x69AF, 12}, /* Vega 12 [Radeon Pro Vega 20] */
   {0x1002, 0x6FDF,  8}, /* Polaris 20 XL [Radeon RX 580 2048SP] */
   {0x1002, 0x7300,  7}, /* Fiji [Radeon R9 FURY / NANO Series] */
   {0x1002, 0x7310, 14}, /* Navi 10 [Radeon Pro W5700X] */
   {0x1002, 0x7312, 14}, /* Navi 10 [Radeon Pro W5700] */
   {0x1002, 0x7319, 14}, /* Navi 10 [Radeon Pro 5700 XT] */
   {0x1002, 0x731B, 14}, /* Navi 10 [Radeon Pro 5700] */
   {0x1002, 0x731F, 14}, /* Navi 10 [Radeon RX 5600 OEM/5600 XT / 5700/5700 XT] */
   {0x1002, 0x7340, 16}, /* Navi 14 [Radeon RX 5500/5500M / Pro 5500M] */
   {0x1002, 0x7341, 16}, /* Navi 14 [Radeon Pro W5500] */
   {0x1002, 0x7347, 16}, /* Navi 14 [Radeon Pro W5500M] */
   {0x1002, 0x734F, 16}, /* Navi 14 [Radeon Pro W5300M] */
   {0x1002, 0x7360, 15}, /* Navi 12 [Radeon Pro 5600M/V520/BC-160] */
   {0x1002, 0x7362, 15}, /* Navi 12 [Radeon Pro V520/V540] */
   {0x1002, 0x73A1, 17}, /* Navi 21 [Radeon Pro V620] */
   {0x1002, 0x73A2, 17}, /* Navi 21 Pro-XTA [Radeon Pro W6900X] */
   {0x1002, 0x73A3, 17}, /* Navi 21 GL-XL [Radeon PRO W6800] */
   {0x1002, 0x73A5, 17}, /* Navi 21 [Radeon RX 6950 XT] */
   {0x1002, 0x73AB, 17}, /* Navi 21 Pro-XLA [Radeon Pro W6800X/Radeon Pro W6800X Duo] */
   {0x1002, 0x73AF, 17}, /* Navi 21 [Radeon RX 6900 XT] */
   {0x1002, 0x73BF, 17}, /* Navi 21 [Radeon RX 6800/6800 XT / 6900 XT] */
   {0x1002, 0x73C3, 18}, /* Navi 22 */
   {0x1002, 0x73DF, 18}, /* Navi 22 [Radeon RX 6700/6700 XT/6750 XT / 6800M/6850M XT] */
   {0x1002, 0x73E0, 19}, /* Navi 23 */
   {0x1002, 0x73E1, 19}, /* Navi 23 WKS-XM [Radeon PRO W6600M] */
   {0x1002, 0x73E3, 19}, /* Navi 23 WKS-XL [Radeon PRO W6600] */
   {0x1002, 0x73EF, 19}, /* Navi 23 [Radeon RX 6650 XT / 6700S / 6800S] */
   {0x1002, 0x73FF, 19}, /* Navi 23 [Radeon RX 6600/6600 XT/6600M] */
   {0x1002, 0x7448, 20}, /* Navi 31 [Radeon Pro W7900] */
   {0x1002, 0x744C, 20}, /* Navi 31 [Radeon RX 7900 XT/7900 XTX] */
   {0x1002, 0x745E, 20}, /* Navi 31 [Radeon Pro W7800] */
   {0x1002, 0x7470, 21}, /* Navi 32 [Radeon PRO W7700] */
   {0x1002, 0x747E, 21}, /* Navi 32 [Radeon RX 7700 XT / 7800 XT] */
   {0x1002, 0x7480, 22}, /* Navi 33 [Radeon RX 7700S/7600S] */
   {0x1002, 0x7483, 22}, /* Navi 33 [Radeon RX 7600M/7600M XT] */
   {0x1002, 0x7489, 22}, /* Navi 33 [Radeon Pro W7600] */
   {0x106B, 0xEEEE, 24}, /* PG */
   {0x10DE, 0x0FC0, 26}, /* GK107 [GeForce GT 640 OEM] */
   {0x10DE, 0x0FC1, 26}, /* GK107 [GeForce GT 640] */
   {0x10DE, 0x0FC2, 26}, /* GK107 [GeForce GT 630 OEM] */
   {0x10DE, 0x0FC5, 26}, /* GK107 [GeForce GT 1030] */
   {0x10DE, 0x0FC6, 26}, /* GK107 [GeForce GTX 650] */
   {0x10DE, 0x0FC8, 26}, /* GK107 [GeForce GT 740] */
   {0x10DE, 0x0FC9, 26}, /* GK107 [GeForce GT 730] */
   {0x10DE, 0x0FCD, 26}, /* GK107M [GeForce GT 755M] */
   {0x10DE, 0x0FCE, 26}, /* GK107M [GeForce GT 640M LE] */
   {0x10DE, 0x0FD1, 26}, /* GK107M [GeForce GT 650M] */
   {0x10DE, 0x0FD2, 26}, /* GK107M [GeForce GT 640M] */
   {0x10DE, 0x0FD3, 26}, /* GK107M [GeForce GT 640M LE] */
   {0x10DE, 0x0FD4, 26}, /* GK107M [GeForce GTX 660M] */
   {0x10DE, 0x0FD5, 26}, /* GK107M [GeForce GT 650M Mac Edition] */
   {0x10DE, 0x0FD6, 26}, /* GK107M */
   {0x10DE, 0x0FD8, 26}, /* GK107M [GeForce GT 640M Mac Edition] */
   {0x10DE, 0x0FD9, 26}, /* GK107M [GeForce GT 645M] */
   {0x10DE, 0x0FDB, 26}, /* GK107M */
   {0x10DE, 0x0FDF, 26}, /* GK107M [GeForce GT 740M] */
   {0x10DE, 0x0FE0, 26}, /* GK107M [GeForce GTX 660M Mac Edition] */
   {0x10DE, 0x0FE1, 26}, /* GK107M [GeForce GT 730M] */
   {0x10DE, 0x0FE2, 26}, /* GK107M [GeForce GT 745M] */
   {0x10DE, 0x0FE3, 26}, /* GK107M [GeForce GT 745M] */
   {0x10DE, 0x0FE4, 26}, /* GK107M [GeForce GT 750M] */
   {0x10DE, 0x0FE5, 26}, /* GK107 [GeForce K340 USM] */
   {0x10DE, 0x0FE6, 26}, /* GK107 [GRID K1 NVS USM] */
   {0x10DE, 0x0FE7, 26}, /* GK107GL [GRID K100 vGPU] */
   {0x10DE, 0x0FE8, 26}, /* GK107M [N14P-GS] */
   {0x10DE, 0x0FE9, 26}, /* GK107M [GeForce GT 750M Mac Edition] */
   {0x10DE, 0x0FEA, 26}, /* GK107M [GeForce GT 755M Mac Edition] */
   {0x10DE, 0x0FEC, 26}, /* GK107M [GeForce 710A] */
   {0x10DE, 0x0FED, 26}, /* GK107M [GeForce 820M] */
   {0x10DE, 0x0FEE, 26}, /* GK107M [GeForce 810M] */
   {0x10DE, 0x0FEF, 26}, /* GK107GL [GRID K340] */
   {0x10DE, 0x0FF1, 26}, /* GK107 [NVS 1000] */
   {0x10DE, 0x0FF2, 26}, /* GK107GL [GRID K1] */
   {0x10DE, 0x0FF3, 26}, /* GK107GL [Quadro K420] */
   {0x10DE, 0x0FF5, 26}, /* GK107GL [GRID K1 Tesla USM] */
   {0x10DE, 0x0FF6, 26}, /* GK107GLM [Quadro K1100M] */
   {0x10DE, 0x0FF7, 26}, /* GK107GL [GRID K140Q vGPU] */
   {0x10DE, 0x0FF8, 26}, /* GK107GLM [Quadro K500M] */
   {0x10DE, 0x0FF9, 26}, /* GK107GL [Quadro K2000D] */
   {0x10DE, 0x0FFA, 26}, /* GK107GL [Quadro K600] */
   {0x10DE, 0x0FFB, 26}, /* GK107GLM [Quadro K2000M] */
   {0x10DE, 0x0FFC, 26}, /* GK107GLM [Quadro K1000M] */
   {0x10DE, 0x0FFD, 26}, /* GK107 [NVS 510] */
   {0x10DE, 0x0FFE, 26}, /* GK107GL [Quadro K2000] */
   {0x10DE, 0x0FFF, 26}, /* GK107GL [Quadro 410] */
   {0x10DE, 0x1001, 26}, /* GK110B [GeForce GTX TITAN Z] */
   {0x10DE, 0x1003, 26}, /* GK110 [GeForce GTX Titan LE] */
   {0x10DE, 0x1004, 26}, /* GK110 [GeForce GTX 780] */
   {0x10DE, 0x1005, 26}, /* GK110 [GeForce GTX TITAN] */
   {0x10DE, 0x1007, 26}, /* GK110 [GeForce GTX 780 Rev. 2] */
   {0x10DE, 0x1008, 26}, /* GK110 [GeForce GTX 780 Ti 6GB] */
   {0x10DE, 0x100A, 26}, /* GK110B [GeForce GTX 780 Ti] */
   {0x10DE, 0x100C, 26}, /* GK110B [GeForce GTX TITAN Black] */
   {0x10DE, 0x101E, 26}, /* GK110GL [Tesla K20X] */
   {0x10DE, 0x101F, 26}, /* GK110GL [Tesla K20] */
   {0x10DE, 0x1020, 26}, /* GK110GL [Tesla K20X] */
   {0x10DE, 0x1021, 26}, /* GK110GL [Tesla K20Xm] */
   {0x10DE, 0x1022, 26}, /* GK110GL [Tesla K20c] */
   {0x10DE, 0x1023, 26}, /* GK110BGL [Tesla K40m] */
   {0x10DE, 0x1024, 26}, /* GK180GL [Tesla K40c] */
   {0x10DE, 0x1026, 26}, /* GK110GL [Tesla K20s] */
   {0x10DE, 0x1027, 26}, /* GK110BGL [Tesla K40st] */
   {0x10DE, 0x1028, 26}, /* GK110GL [Tesla K20m] */
   {0x10DE, 0x1029, 26}, /* GK110BGL [Tesla K40s] */
   {0x10DE, 0x102A, 26}, /* GK110BGL [Tesla K40t] */
   {0x10DE, 0x102D, 26}, /* GK210GL [Tesla K80] */
   {0x10DE, 0x102E, 26}, /* GK110BGL [Tesla K40d] */
   {0x10DE, 0x102F, 26}, /* GK110BGL [Tesla Stella Solo] */
   {0x10DE, 0x103A, 26}, /* GK110GL [Quadro K6000] */
   {0x10DE, 0x103C, 26}, /* GK110GL [Quadro K5200] */
   {0x10DE, 0x103F, 26}, /* GK110BGL [Tesla Stella SXM] */
   {0x10DE, 0x1180, 26}, /* GK104 [GeForce GTX 680] */
   {0x10DE, 0x1182, 26}, /* GK104 [GeForce GTX 760 Ti] */
   {0x10DE, 0x1183, 26}, /* GK104 [GeForce GTX 660 Ti] */
   {0x10DE, 0x1184, 26}, /* GK104 [GeForce GTX 770] */
   {0x10DE, 0x1185, 26}, /* GK104 [GeForce GTX 660 OEM] */
   {0x10DE, 0x1186, 26}, /* GK104 [GeForce GTX 660 Ti] */
   {0x10DE, 0x1187, 26}, /* GK104 [GeForce GTX 760] */
   {0x10DE, 0x1188, 26}, /* GK104 [GeForce GTX 690] */
   {0x10DE, 0x1189, 26}, /* GK104 [GeForce GTX 670] */
   {0x10DE, 0x118A, 26}, /* GK104GL [GRID K520] */
   {0x10DE, 0x118B, 26}, /* GK104GL [GRID K2 GeForce USM] */
   {0x10DE, 0x118C, 26}, /* GK104 [GRID K2 NVS USM] */
   {0x10DE, 0x118D, 26}, /* GK104GL [GRID K200 vGPU] */
   {0x10DE, 0x118E, 26}, /* GK104 [GeForce GTX 760 OEM] */
   {0x10DE, 0x118F, 26}, /* GK104GL [Tesla K10] */
   {0x10DE, 0x1191, 26}, /* GK104 [GeForce GTX 760 Rev. 2] */
   {0x10DE, 0x1193, 26}, /* GK104 [GeForce GTX 760 Ti OEM] */
   {0x10DE, 0x1194, 26}, /* GK104GL [Tesla K8] */
   {0x10DE, 0x1195, 26}, /* GK104 [GeForce GTX 660 Rev. 2] */
   {0x10DE, 0x1198, 26}, /* GK104M [GeForce GTX 880M] */
   {0x10DE, 0x1199, 26}, /* GK104M [GeForce GTX 870M] */
   {0x10DE, 0x119A, 26}, /* GK104M [GeForce GTX 860M] */
   {0x10DE, 0x119D, 26}, /* GK104M [GeForce GTX 775M Mac Edition] */
   {0x10DE, 0x119E, 26}, /* GK104M [GeForce GTX 780M Mac Edition] */
   {0x10DE, 0x119F, 26}, /* GK104M [GeForce GTX 780M] */
   {0x10DE, 0x11A0, 26}, /* GK104M [GeForce GTX 680M] */
   {0x10DE, 0x11A1, 26}, /* GK104M [GeForce GTX 670MX] */
   {0x10DE, 0x11A2, 26}, /* GK104M [GeForce GTX 675MX Mac Edition] */
   {0x10DE, 0x11A3, 26}, /* GK104M [GeForce GTX 680MX] */
   {0x10DE, 0x11A7, 26}, /* GK104M [GeForce GTX 675MX] */
   {0x10DE, 0x11A8, 26}, /* GK104GLM [Quadro K5100M] */
   {0x10DE, 0x11A9, 26}, /* GK104M [GeForce GTX 870M] */
   {0x10DE, 0x11AF, 26}, /* GK104GLM [GRID IceCube] */
   {0x10DE, 0x11B0, 26}, /* GK104GL [GRID K240Q / K260Q vGPU] */
   {0x10DE, 0x11B1, 26}, /* GK104GL [GRID K2 Tesla USM] */
   {0x10DE, 0x11B4, 26}, /* GK104GL [Quadro K4200] */
   {0x10DE, 0x11B6, 26}, /* GK104GLM [Quadro K3100M] */
   {0x10DE, 0x11B7, 26}, /* GK104GLM [Quadro K4100M] */
   {0x10DE, 0x11B8, 26}, /* GK104GLM [Quadro K5100M] */
   {0x10DE, 0x11B9, 26}, /* GK104GLM */
   {0x10DE, 0x11BA, 26}, /* GK104GL [Quadro K5000] */
   {0x10DE, 0x11BB, 26}, /* GK104GL [Quadro 4100] */
   {0x10DE, 0x11BC, 26}, /* GK104GLM [Quadro K5000M] */
   {0x10DE, 0x11BD, 26}, /* GK104GLM [Quadro K4000M] */
   {0x10DE, 0x11BE, 26}, /* GK104GLM [Quadro K3000M] */
   {0x10DE, 0x11BF, 26}, /* GK104GL [GRID K2] */
   {0x10DE, 0x11C0, 26}, /* GK106 [GeForce GTX 660] */
   {0x10DE, 0x11C2, 26}, /* GK106 [GeForce GTX 650 Ti Boost] */
   {0x10DE, 0x11C3, 26}, /* GK106 [GeForce GTX 650 Ti OEM] */
   {0x10DE, 0x11C4, 26}, /* GK106 [GeForce GTX 645 OEM] */
   {0x10DE, 0x11C5, 26}, /* GK106 [GeForce GT 740] */
   {0x10DE, 0x11C6, 26}, /* GK106 [GeForce GTX 650 Ti] */
   {0x10DE, 0x11C7, 26}, /* GK106 [GeForce GTX 750 Ti] */
   {0x10DE, 0x11C8, 26}, /* GK106 [GeForce GTX 650 OEM] */
   {0x10DE, 0x11CB, 26}, /* GK106 [GeForce GT 740] */
   {0x10DE, 0x11E0, 26}, /* GK106M [GeForce GTX 770M] */
   {0x10DE, 0x11E1, 26}, /* GK106M [GeForce GTX 765M] */
   {0x10DE, 0x11E2, 26}, /* GK106M [GeForce GTX 765M] */
   {0x10DE, 0x11E3, 26}, /* GK106M [GeForce GTX 760M] */
   {0x10DE, 0x11FA, 26}, /* GK106GL [Quadro K4000] */
   {0x10DE, 0x11FC, 26}, /* GK106GLM [Quadro K2100M] */
   {0x10DE, 0x1280, 26}, /* GK208 [GeForce GT 635] */
   {0x10DE, 0x1281, 26}, /* GK208 [GeForce GT 710] */
   {0x10DE, 0x1282, 26}, /* GK208 [GeForce GT 640 Rev. 2] */
   {0x10DE, 0x1284, 26}, /* GK208 [GeForce GT 630 Rev. 2] */
   {0x10DE, 0x1286, 26}, /* GK208 [GeForce GT 720] */
   {0x10DE, 0x1287, 26}, /* GK208B [GeForce GT 730] */
   {0x10DE, 0x1288, 26}, /* GK208B [GeForce GT 720] */
   {0x10DE, 0x1289, 26}, /* GK208 [GeForce GT 710] */
   {0x10DE, 0x128A, 26}, /* GK208B */
   {0x10DE, 0x128B, 26}, /* GK208B [GeForce GT 710] */
   {0x10DE, 0x128C, 26}, /* GK208B */
   {0x10DE, 0x1290, 26}, /* GK208M [GeForce GT 730M] */
   {0x10DE, 0x1291, 26}, /* GK208M [GeForce GT 735M] */
   {0x10DE, 0x1292, 26}, /* GK208M [GeForce GT 740M] */
   {0x10DE, 0x1293, 26}, /* GK208M [GeForce GT 730M] */
   {0x10DE, 0x1294, 26}, /* GK208M [GeForce GT 740M] */
   {0x10DE, 0x1295, 26}, /* GK208M [GeForce 710M] */
   {0x10DE, 0x1296, 26}, /* GK208M [GeForce 825M] */
   {0x10DE, 0x1298, 26}, /* GK208M [GeForce GT 720M] */
   {0x10DE, 0x1299, 26}, /* GK208BM [GeForce 920M] */
   {0x10DE, 0x129A, 26}, /* GK208BM [GeForce 910M] */
   {0x10DE, 0x12A0, 26}, /* GK208 */
   {0x10DE, 0x12B9, 26}, /* GK208GLM [Quadro K610M] */
   {0x10DE, 0x12BA, 26}, /* GK208GLM [Quadro K510M] */
   {0x10DE, 0x1340, 27}, /* GM108M [GeForce 830M] */
   {0x10DE, 0x1341, 27}, /* GM108M [GeForce 840M] */
   {0x10DE, 0x1344, 27}, /* GM108M [GeForce 845M] */
   {0x10DE, 0x1346, 27}, /* GM108M [GeForce 930M] */
   {0x10DE, 0x1347, 27}, /* GM108M [GeForce 940M] */
   {0x10DE, 0x1348, 27}, /* GM108M [GeForce 945M / 945A] */
   {0x10DE, 0x1349, 27}, /* GM108M [GeForce 930M] */
   {0x10DE, 0x134B, 27}, /* GM108M [GeForce 940MX] */
   {0x10DE, 0x134D, 27}, /* GM108M [GeForce 940MX] */
   {0x10DE, 0x134E, 27}, /* GM108M [GeForce 930MX] */
   {0x10DE, 0x134F, 27}, /* GM108M [GeForce 920MX] */
   {0x10DE, 0x137A, 27}, /* GM108GLM [Quadro K620M / Quadro M500M] */
   {0x10DE, 0x137B, 27}, /* GM108GLM [Quadro M520 Mobile] */
   {0x10DE, 0x137D, 27}, /* GM108M [GeForce 940A] */
   {0x10DE, 0x1380, 27}, /* GM107 [GeForce GTX 750 Ti] */
   {0x10DE, 0x1381, 27}, /* GM107 [GeForce GTX 750] */
   {0x10DE, 0x1382, 27}, /* GM107 [GeForce GTX 745] */
   {0x10DE, 0x1389, 27}, /* GM107GL [GRID M30] */
   {0x10DE, 0x1390, 27}, /* GM107M [GeForce 845M] */
   {0x10DE, 0x1391, 27}, /* GM107M [GeForce GTX 850M] */
   {0x10DE, 0x1392, 27}, /* GM107M [GeForce GTX 860M] */
   {0x10DE, 0x1393, 27}, /* GM107M [GeForce 840M] */
   {0x10DE, 0x1398, 27}, /* GM107M [GeForce 845M] */
   {0x10DE, 0x1399, 27}, /* GM107M [GeForce 945M] */
   {0x10DE, 0x139A, 27}, /* GM107M [GeForce GTX 950M] */
   {0x10DE, 0x139B, 27}, /* GM107M [GeForce GTX 960M] */
   {0x10DE, 0x139C, 27}, /* GM107M [GeForce 940M] */
   {0x10DE, 0x139D, 27}, /* GM107M [GeForce GTX 750 Ti] */
   {0x10DE, 0x13B0, 27}, /* GM107GLM [Quadro M2000M] */
   {0x10DE, 0x13B1, 27}, /* GM107GLM [Quadro M1000M] */
   {0x10DE, 0x13B2, 27}, /* GM107GLM [Quadro M600M] */
   {0x10DE, 0x13B3, 27}, /* GM107GLM [Quadro K2200M] */
   {0x10DE, 0x13B4, 27}, /* GM107GLM [Quadro M620 Mobile] */
   {0x10DE, 0x13B6, 27}, /* GM107GLM [Quadro M1200 Mobile] */
   {0x10DE, 0x13B9, 27}, /* GM107GL [NVS 810] */
   {0x10DE, 0x13BA, 27}, /* GM107GL [Quadro K2200] */
   {0x10DE, 0x13BB, 27}, /* GM107GL [Quadro K620] */
   {0x10DE, 0x13BC, 27}, /* GM107GL [Quadro K1200] */
   {0x10DE, 0x13BD, 27}, /* GM107GL [Tesla M10] */
   {0x10DE, 0x13C0, 27}, /* GM204 [GeForce GTX 980] */
   {0x10DE, 0x13C1, 27}, /* GM204 */
   {0x10DE, 0x13C2, 27}, /* GM204 [GeForce GTX 970] */
   {0x10DE, 0x13C3, 27}, /* GM204 */
   {0x10DE, 0x13D7, 27}, /* GM204M [GeForce GTX 980M] */
   {0x10DE, 0x13D8, 27}, /* GM204M [GeForce GTX 960 OEM / 970M] */
   {0x10DE, 0x13D9, 27}, /* GM204M [GeForce GTX 965M] */
   {0x10DE, 0x13DA, 27}, /* GM204M [GeForce GTX 980 Mobile] */
   {0x10DE, 0x13E7, 27}, /* GM204GL [GeForce GTX 980 Engineering Sample] */
   {0x10DE, 0x13F0, 27}, /* GM204GL [Quadro M5000] */
   {0x10DE, 0x13F1, 27}, /* GM204GL [Quadro M4000] */
   {0x10DE, 0x13F2, 27}, /* GM204GL [Tesla M60] */
   {0x10DE, 0x13F3, 27}, /* GM204GL [Tesla M6] */
   {0x10DE, 0x13F8, 27}, /* GM204GLM [Quadro M5000M / M5000 SE] */
   {0x10DE, 0x13F9, 27}, /* GM204GLM [Quadro M4000M] */
   {0x10DE, 0x13FA, 27}, /* GM204GLM [Quadro M3000M] */
   {0x10DE, 0x13FB, 27}, /* GM204GLM [Quadro M5500] */
   {0x10DE, 0x1401, 27}, /* GM206 [GeForce GTX 960] */
   {0x10DE, 0x1402, 27}, /* GM206 [GeForce GTX 950] */
   {0x10DE, 0x1404, 27}, /* GM206 [GeForce GTX 960 FAKE] */
   {0x10DE, 0x1406, 27}, /* GM206 [GeForce GTX 960 OEM] */
   {0x10DE, 0x1407, 27}, /* GM206 [GeForce GTX 750 v2] */
   {0x10DE, 0x1427, 27}, /* GM206M [GeForce GTX 965M] */
   {0x10DE, 0x1430, 27}, /* GM206GL [Quadro M2000] */
   {0x10DE, 0x1431, 27}, /* GM206GL [Tesla M4] */
   {0x10DE, 0x1436, 27}, /* GM206GLM [Quadro M2200 Mobile] */
   {0x10DE, 0x15F0, 28}, /* GP100GL [Quadro GP100] */
   {0x10DE, 0x15F1, 28}, /* GP100GL */
   {0x10DE, 0x15F7, 28}, /* GP100GL [Tesla P100 PCIe 12GB] */
   {0x10DE, 0x15F8, 28}, /* GP100GL [Tesla P100 PCIe 16GB] */
   {0x10DE, 0x15F9, 28}, /* GP100GL [Tesla P100 SXM2 16GB] */
   {0x10DE, 0x1617, 27}, /* GM204M [GeForce GTX 980M] */
   {0x10DE, 0x1618, 27}, /* GM204M [GeForce GTX 970M] */
   {0x10DE, 0x1619, 27}, /* GM204M [GeForce GTX 965M] */
   {0x10DE, 0x161A, 27}, /* GM204M [GeForce GTX 980 Mobile] */
   {0x10DE, 0x1667, 27}, /* GM204M [GeForce GTX 965M] */
   {0x10DE, 0x1725, 28}, /* GP100 */
   {0x10DE, 0x172E, 28}, /* GP100 */
   {0x10DE, 0x172F, 28}, /* GP100 */
   {0x10DE, 0x174D, 27}, /* GM108M [GeForce MX130] */
   {0x10DE, 0x174E, 27}, /* GM108M [GeForce MX110] */
   {0x10DE, 0x1789, 27}, /* GM107GL [GRID M3-3020] */
   {0x10DE, 0x179C, 27}, /* GM107 [GeForce 940MX] */
   {0x10DE, 0x17C2, 27}, /* GM200 [GeForce GTX TITAN X] */
   {0x10DE, 0x17C8, 27}, /* GM200 [GeForce GTX 980 Ti] */
   {0x10DE, 0x17F0, 27}, /* GM200GL [Quadro M6000] */
   {0x10DE, 0x17F1, 27}, /* GM200GL [Quadro M6000 24GB] */
   {0x10DE, 0x17FD, 27}, /* GM200GL [Tesla M40] */
   {0x10DE, 0x1B00, 28}, /* GP102 [TITAN X] */
   {0x10DE, 0x1B01, 28}, /* GP102 [GeForce GTX 1080 Ti 10GB] */
   {0x10DE, 0x1B02, 28}, /* GP102 [TITAN Xp] */
   {0x10DE, 0x1B04, 28}, /* GP102 */
   {0x10DE, 0x1B06, 28}, /* GP102 [GeForce GTX 1080 Ti] */
   {0x10DE, 0x1B07, 28}, /* GP102 [P102-100] */
   {0x10DE, 0x1B30, 28}, /* GP102GL [Quadro P6000] */
   {0x10DE, 0x1B38, 28}, /* GP102GL [Tesla P40] */
   {0x10DE, 0x1B39, 28}, /* GP102GL [Tesla P10] */
   {0x10DE, 0x1B70, 28}, /* GP102GL */
   {0x10DE, 0x1B78, 28}, /* GP102GL */
   {0x10DE, 0x1B80, 28}, /* GP104 [GeForce GTX 1080] */
   {0x10DE, 0x1B81, 28}, /* GP104 [GeForce GTX 1070] */
   {0x10DE, 0x1B82, 28}, /* GP104 [GeForce GTX 1070 Ti] */
   {0x10DE, 0x1B83, 28}, /* GP104 [GeForce GTX 1060 6GB] */
   {0x10DE, 0x1B84, 28}, /* GP104 [GeForce GTX 1060 3GB] */
   {0x10DE, 0x1B87, 28}, /* GP104 [P104-100] */
   {0x10DE, 0x1BA0, 28}, /* GP104M [GeForce GTX 1080 Mobile] */
   {0x10DE, 0x1BA1, 28}, /* GP104M [GeForce GTX 1070 Mobile] */
   {0x10DE, 0x1BA2, 28}, /* GP104M [GeForce GTX 1070 Mobile] */
   {0x10DE, 0x1BA9, 28}, /* GP104M */
   {0x10DE, 0x1BAA, 28}, /* GP104M */
   {0x10DE, 0x1BAD, 28}, /* GP104 [GeForce GTX 1070 Engineering Sample] */
   {0x10DE, 0x1BB0, 28}, /* GP104GL [Quadro P5000] */
   {0x10DE, 0x1BB1, 28}, /* GP104GL [Quadro P4000] */
   {0x10DE, 0x1BB3, 28}, /* GP104GL [Tesla P4] */
   {0x10DE, 0x1BB4, 28}, /* GP104GL [Tesla P6] */
   {0x10DE, 0x1BB5, 28}, /* GP104GLM [Quadro P5200 Mobile] */
   {0x10DE, 0x1BB6, 28}, /* GP104GLM [Quadro P5000 Mobile] */
   {0x10DE, 0x1BB7, 28}, /* GP104GLM [Quadro P4000 Mobile] */
   {0x10DE, 0x1BB8, 28}, /* GP104GLM [Quadro P3000 Mobile] */
   {0x10DE, 0x1BB9, 28}, /* GP104GLM [Quadro P4200 Mobile] */
   {0x10DE, 0x1BBB, 28}, /* GP104GLM [Quadro P3200 Mobile] */
   {0x10DE, 0x1BC7, 28}, /* GP104 [P104-101] */
   {0x10DE, 0x1BE0, 28}, /* GP104BM [GeForce GTX 1080 Mobile] */
   {0x10DE, 0x1BE1, 28}, /* GP104BM [GeForce GTX 1070 Mobile] */
   {0x10DE, 0x1C00, 28}, /* GP106 */
   {0x10DE, 0x1C01, 28}, /* GP106 */
   {0x10DE, 0x1C02, 28}, /* GP106 [GeForce GTX 1060 3GB] */
   {0x10DE, 0x1C03, 28}, /* GP106 [GeForce GTX 1060 6GB] */
   {0x10DE, 0x1C04, 28}, /* GP106 [GeForce GTX 1060 5GB] */
   {0x10DE, 0x1C06, 28}, /* GP106 [GeForce GTX 1060 6GB Rev. 2] */
   {0x10DE, 0x1C07, 28}, /* GP106 [P106-100] */
   {0x10DE, 0x1C09, 28}, /* GP106 [P106-090] */
   {0x10DE, 0x1C20, 28}, /* GP106M [GeForce GTX 1060 Mobile] */
   {0x10DE, 0x1C21, 28}, /* GP106M [GeForce GTX 1050 Ti Mobile] */
   {0x10DE, 0x1C22, 28}, /* GP106M [GeForce GTX 1050 Mobile] */
   {0x10DE, 0x1C23, 28}, /* GP106M [GeForce GTX 1060 Mobile Rev. 2] */
   {0x10DE, 0x1C2D, 28}, /* GP106M */
   {0x10DE, 0x1C30, 28}, /* GP106GL [Quadro P2000] */
   {0x10DE, 0x1C31, 28}, /* GP106GL [Quadro P2200] */
   {0x10DE, 0x1C35, 28}, /* GP106M [Quadro P2000 Mobile] */
   {0x10DE, 0x1C36, 28}, /* GP106 [P106M] */
   {0x10DE, 0x1C60, 28}, /* GP106BM [GeForce GTX 1060 Mobile 6GB] */
   {0x10DE, 0x1C61, 28}, /* GP106BM [GeForce GTX 1050 Ti Mobile] */
   {0x10DE, 0x1C62, 28}, /* GP106BM [GeForce GTX 1050 Mobile] */
   {0x10DE, 0x1C70, 28}, /* GP106GL */
   {0x10DE, 0x1C81, 28}, /* GP107 [GeForce GTX 1050] */
   {0x10DE, 0x1C82, 28}, /* GP107 [GeForce GTX 1050 Ti] */
   {0x10DE, 0x1C83, 28}, /* GP107 [GeForce GTX 1050 3GB] */
   {0x10DE, 0x1C8C, 28}, /* GP107M [GeForce GTX 1050 Ti Mobile] */
   {0x10DE, 0x1C8D, 28}, /* GP107M [GeForce GTX 1050 Mobile] */
   {0x10DE, 0x1C8E, 28}, /* GP107M */
   {0x10DE, 0x1C8F, 28}, /* GP107M [GeForce GTX 1050 Ti Max-Q] */
   {0x10DE, 0x1C90, 28}, /* GP107M [GeForce MX150] */
   {0x10DE, 0x1C91, 28}, /* GP107M [GeForce GTX 1050 3 GB Max-Q] */
   {0x10DE, 0x1C92, 28}, /* GP107M [GeForce GTX 1050 Mobile] */
   {0x10DE, 0x1C94, 28}, /* GP107M [GeForce MX350] */
   {0x10DE, 0x1C96, 28}, /* GP107M [GeForce MX350] */
   {0x10DE, 0x1CA7, 28}, /* GP107GL */
   {0x10DE, 0x1CA8, 28}, /* GP107GL */
   {0x10DE, 0x1CAA, 28}, /* GP107GL */
   {0x10DE, 0x1CB1, 28}, /* GP107GL [Quadro P1000] */
   {0x10DE, 0x1CB2, 28}, /* GP107GL [Quadro P600] */
   {0x10DE, 0x1CB3, 28}, /* GP107GL [Quadro P400] */
   {0x10DE, 0x1CB6, 28}, /* GP107GL [Quadro P620] */
   {0x10DE, 0x1CBA, 28}, /* GP107GLM [Quadro P2000 Mobile] */
   {0x10DE, 0x1CBB, 28}, /* GP107GLM [Quadro P1000 Mobile] */
   {0x10DE, 0x1CBC, 28}, /* GP107GLM [Quadro P600 Mobile] */
   {0x10DE, 0x1CBD, 28}, /* GP107GLM [Quadro P620] */
   {0x10DE, 0x1CCC, 28}, /* GP107BM [GeForce GTX 1050 Ti Mobile] */
   {0x10DE, 0x1CCD, 28}, /* GP107BM [GeForce GTX 1050 Mobile] */
   {0x10DE, 0x1CFA, 28}, /* GP107GL [Quadro P2000] */
   {0x10DE, 0x1CFB, 28}, /* GP107GL [Quadro P1000] */
   {0x10DE, 0x1D01, 28}, /* GP108 [GeForce GT 1030] */
   {0x10DE, 0x1D02, 28}, /* GP108 [GeForce GT 1010] */
   {0x10DE, 0x1D10, 28}, /* GP108M [GeForce MX150] */
   {0x10DE, 0x1D11, 28}, /* GP108M [GeForce MX230] */
   {0x10DE, 0x1D12, 28}, /* GP108M [GeForce MX150] */
   {0x10DE, 0x1D13, 28}, /* GP108M [GeForce MX250] */
   {0x10DE, 0x1D16, 28}, /* GP108M [GeForce MX330] */
   {0x10DE, 0x1D33, 28}, /* GP108GLM [Quadro P500 Mobile] */
   {0x10DE, 0x1D34, 28}, /* GP108GLM [Quadro P520] */
   {0x10DE, 0x1D52, 28}, /* GP108BM [GeForce MX250] */
   {0x10DE, 0x1D56, 28}, /* GP108BM [GeForce MX330] */
   {0x10DE, 0x1E02, 29}, /* TU102 [TITAN RTX] */
   {0x10DE, 0x1E03, 29}, /* TU102 [GeForce RTX 2080 Ti 12GB] */
   {0x10DE, 0x1E04, 29}, /* TU102 [GeForce RTX 2080 Ti] */
   {0x10DE, 0x1E07, 29}, /* TU102 [GeForce RTX 2080 Ti Rev. A] */
   {0x10DE, 0x1E09, 29}, /* TU102 [CMP 50HX] */
   {0x10DE, 0x1E2D, 29}, /* TU102 [GeForce RTX 2080 Ti Engineering Sample] */
   {0x10DE, 0x1E2E, 29}, /* TU102 [GeForce RTX 2080 Ti 12GB Engineering Sample] */
   {0x10DE, 0x1E30, 29}, /* TU102GL [Quadro RTX 6000/8000] */
   {0x10DE, 0x1E36, 29}, /* TU102GL [Quadro RTX 6000] */
   {0x10DE, 0x1E37, 29}, /* TU102GL [Tesla T10 16GB / GRID RTX T10-2/T10-4/T10-8] */
   {0x10DE, 0x1E38, 29}, /* TU102GL [Tesla T40 24GB] */
   {0x10DE, 0x1E3C, 29}, /* TU102GL */
   {0x10DE, 0x1E3D, 29}, /* TU102GL */
   {0x10DE, 0x1E3E, 29}, /* TU102GL */
   {0x10DE, 0x1E78, 29}, /* TU102GL [Quadro RTX 6000/8000] */
   {0x10DE, 0x1E81, 29}, /* TU104 [GeForce RTX 2080 SUPER] */
   {0x10DE, 0x1E82, 29}, /* TU104 [GeForce RTX 2080] */
   {0x10DE, 0x1E84, 29}, /* TU104 [GeForce RTX 2070 SUPER] */
   {0x10DE, 0x1E87, 29}, /* TU104 [GeForce RTX 2080 Rev. A] */
   {0x10DE, 0x1E89, 29}, /* TU104 [GeForce RTX 2060] */
   {0x10DE, 0x1E90, 29}, /* TU104M [GeForce RTX 2080 Mobile] */
   {0x10DE, 0x1E91, 29}, /* TU104M [GeForce RTX 2070 SUPER Mobile / Max-Q] */
   {0x10DE, 0x1E93, 29}, /* TU104M [GeForce RTX 2080 SUPER Mobile / Max-Q] */
   {0x10DE, 0x1EAB, 29}, /* TU104M */
   {0x10DE, 0x1EAE, 29}, /* TU104M [GeForce GTX 2080 Engineering Sample] */
   {0x10DE, 0x1EB0, 29}, /* TU104GL [Quadro RTX 5000] */
   {0x10DE, 0x1EB1, 29}, /* TU104GL [Quadro RTX 4000] */
   {0x10DE, 0x1EB4, 29}, /* TU104GL [T4G] */
   {0x10DE, 0x1EB5, 29}, /* TU104GLM [Quadro RTX 5000 Mobile / Max-Q] */
   {0x10DE, 0x1EB6, 29}, /* TU104GLM [Quadro RTX 4000 Mobile / Max-Q] */
   {0x10DE, 0x1EB8, 29}, /* TU104GL [Tesla T4] */
   {0x10DE, 0x1EB9, 29}, /* TU104GL */
   {0x10DE, 0x1EBA, 29}, /* TU104GL [PG189 SKU600] */
   {0x10DE, 0x1EBE, 29}, /* TU104GL */
   {0x10DE, 0x1EC2, 29}, /* TU104 [GeForce RTX 2070 SUPER] */
   {0x10DE, 0x1EC7, 29}, /* TU104 [GeForce RTX 2070 SUPER] */
   {0x10DE, 0x1ED0, 29}, /* TU104BM [GeForce RTX 2080 Mobile] */
   {0x10DE, 0x1ED1, 29}, /* TU104BM [GeForce RTX 2070 SUPER Mobile / Max-Q] */
   {0x10DE, 0x1ED3, 29}, /* TU104BM [GeForce RTX 2080 SUPER Mobile / Max-Q] */
   {0x10DE, 0x1EF5, 29}, /* TU104GLM [Quadro RTX 5000 Mobile Refresh] */
   {0x10DE, 0x1F02, 29}, /* TU106 [GeForce RTX 2070] */
   {0x10DE, 0x1F03, 29}, /* TU106 [GeForce RTX 2060 12GB] */
   {0x10DE, 0x1F04, 29}, /* TU106 */
   {0x10DE, 0x1F06, 29}, /* TU106 [GeForce RTX 2060 SUPER] */
   {0x10DE, 0x1F07, 29}, /* TU106 [GeForce RTX 2070 Rev. A] */
   {0x10DE, 0x1F08, 29}, /* TU106 [GeForce RTX 2060 Rev. A] */
   {0x10DE, 0x1F09, 29}, /* TU106 [GeForce GTX 1660 SUPER] */
   {0x10DE, 0x1F0A, 29}, /* TU106 [GeForce GTX 1650] */
   {0x10DE, 0x1F0B, 29}, /* TU106 [CMP 40HX] */
   {0x10DE, 0x1F10, 29}, /* TU106M [GeForce RTX 2070 Mobile] */
   {0x10DE, 0x1F11, 29}, /* TU106M [GeForce RTX 2060 Mobile] */
   {0x10DE, 0x1F12, 29}, /* TU106M [GeForce RTX 2060 Max-Q] */
   {0x10DE, 0x1F14, 29}, /* TU106M [GeForce RTX 2070 Mobile / Max-Q Refresh] */
   {0x10DE, 0x1F15, 29}, /* TU106M [GeForce RTX 2060 Mobile] */
   {0x10DE, 0x1F2E, 29}, /* TU106M */
   {0x10DE, 0x1F36, 29}, /* TU106GLM [Quadro RTX 3000 Mobile / Max-Q] */
   {0x10DE, 0x1F42, 29}, /* TU106 [GeForce RTX 2060 SUPER] */
   {0x10DE, 0x1F47, 29}, /* TU106 [GeForce RTX 2060 SUPER] */
   {0x10DE, 0x1F50, 29}, /* TU106BM [GeForce RTX 2070 Mobile / Max-Q] */
   {0x10DE, 0x1F51, 29}, /* TU106BM [GeForce RTX 2060 Mobile] */
   {0x10DE, 0x1F54, 29}, /* TU106BM [GeForce RTX 2070 Mobile] */
   {0x10DE, 0x1F55, 29}, /* TU106BM [GeForce RTX 2060 Mobile] */
   {0x10DE, 0x1F76, 29}, /* TU106GLM [Quadro RTX 3000 Mobile Refresh] */
   {0x10DE, 0x1F81, 29}, /* TU117 */
   {0x10DE, 0x1F82, 29}, /* TU117 [GeForce GTX 1650] */
   {0x10DE, 0x1F83, 29}, /* TU117 [GeForce GTX 1630] */
   {0x10DE, 0x1F91, 29}, /* TU117M [GeForce GTX 1650 Mobile / Max-Q] */
   {0x10DE, 0x1F92, 29}, /* TU117M [GeForce GTX 1650 Mobile] */
   {0x10DE, 0x1F94, 29}, /* TU117M [GeForce GTX 1650 Mobile] */
   {0x10DE, 0x1F95, 29}, /* TU117M [GeForce GTX 1650 Ti Mobile] */
   {0x10DE, 0x1F96, 29}, /* TU117M [GeForce GTX 1650 Mobile / Max-Q] */
   {0x10DE, 0x1F97, 29}, /* TU117M [GeForce MX450] */
   {0x10DE, 0x1F98, 29}, /* TU117M [GeForce MX450] */
   {0x10DE, 0x1F99, 29}, /* TU117M */
   {0x10DE, 0x1F9C, 29}, /* TU117M [GeForce MX450] */
   {0x10DE, 0x1F9D, 29}, /* TU117M [GeForce GTX 1650 Mobile / Max-Q] */
   {0x10DE, 0x1F9F, 29}, /* TU117M [GeForce MX550] */
   {0x10DE, 0x1FA0, 29}, /* TU117M [GeForce MX550] */
   {0x10DE, 0x1FA1, 29}, /* TU117M */
   {0x10DE, 0x1FAE, 29}, /* TU117GL */
   {0x10DE, 0x1FB0, 29}, /* TU117GLM [Quadro T1000 Mobile] */
   {0x10DE, 0x1FB1, 29}, /* TU117GL [T600] */
   {0x10DE, 0x1FB2, 29}, /* TU117GLM [Quadro T400 Mobile] */
   {0x10DE, 0x1FB6, 29}, /* TU117GLM [T600 Laptop GPU] */
   {0x10DE, 0x1FB7, 29}, /* TU117GLM [T550 Laptop GPU] */
   {0x10DE, 0x1FB8, 29}, /* TU117GLM [Quadro T2000 Mobile / Max-Q] */
   {0x10DE, 0x1FB9, 29}, /* TU117GLM [Quadro T1000 Mobile] */
   {0x10DE, 0x1FBA, 29}, /* TU117GLM [T600 Mobile] */
   {0x10DE, 0x1FBB, 29}, /* TU117GLM [Quadro T500 Mobile] */
   {0x10DE, 0x1FBC, 29}, /* TU117GLM [T1200 Laptop GPU] */
   {0x10DE, 0x1FBF, 29}, /* TU117GL */
   {0x10DE, 0x1FD9, 29}, /* TU117BM [GeForce GTX 1650 Mobile Refresh] */
   {0x10DE, 0x1FDD, 29}, /* TU117BM [GeForce GTX 1650 Mobile Refresh] */
   {0x10DE, 0x1FF0, 29}, /* TU117GL [T1000 8GB] */
   {0x10DE, 0x1FF2, 29}, /* TU117GL [T400 4GB] */
   {0x10DE, 0x1FF9, 29}, /* TU117GLM [Quadro T1000 Mobile] */
   {0x10DE, 0x2182, 29}, /* TU116 [GeForce GTX 1660 Ti] */
   {0x10DE, 0x2183, 29}, /* TU116 */
   {0x10DE, 0x2184, 29}, /* TU116 [GeForce GTX 1660] */
   {0x10DE, 0x2187, 29}, /* TU116 [GeForce GTX 1650 SUPER] */
   {0x10DE, 0x2188, 29}, /* TU116 [GeForce GTX 1650] */
   {0x10DE, 0x2189, 29}, /* TU116 [CMP 30HX] */
   {0x10DE, 0x2191, 29}, /* TU116M [GeForce GTX 1660 Ti Mobile] */
   {0x10DE, 0x2192, 29}, /* TU116M [GeForce GTX 1650 Ti Mobile] */
   {0x10DE, 0x21AE, 29}, /* TU116GL */
   {0x10DE, 0x21BF, 29}, /* TU116GL */
   {0x10DE, 0x21C2, 29}, /* TU116 */
   {0x10DE, 0x21C4, 29}, /* TU116 [GeForce GTX 1660 SUPER] */
   {0x10DE, 0x21D1, 29}, /* TU116BM [GeForce GTX 1660 Ti Mobile] */
   {0x10DE, 0x2200, 30}, /* GA102 */
   {0x10DE, 0x2203, 30}, /* GA102 [GeForce RTX 3090 Ti] */
   {0x10DE, 0x2204, 30}, /* GA102 [GeForce RTX 3090] */
   {0x10DE, 0x2205, 30}, /* GA102 [GeForce RTX 3080 Ti 20GB] */
   {0x10DE, 0x2206, 30}, /* GA102 [GeForce RTX 3080] */
   {0x10DE, 0x2207, 30}, /* GA102 [GeForce RTX 3070 Ti] */
   {0x10DE, 0x2208, 30}, /* GA102 [GeForce RTX 3080 Ti] */
   {0x10DE, 0x220A, 30}, /* GA102 [GeForce RTX 3080 12GB] */
   {0x10DE, 0x220D, 30}, /* GA102 [CMP 90HX] */
   {0x10DE, 0x2216, 30}, /* GA102 [GeForce RTX 3080 Lite Hash Rate] */
   {0x10DE, 0x222B, 30}, /* GA102 [GeForce RTX 3090 Engineering Sample] */
   {0x10DE, 0x222F, 30}, /* GA102 [GeForce RTX 3080 11GB / 12GB Engineering Sample] */
   {0x10DE, 0x2230, 30}, /* GA102GL [RTX A6000] */
   {0x10DE, 0x2231, 30}, /* GA102GL [RTX A5000] */
   {0x10DE, 0x2232, 30}, /* GA102GL [RTX A4500] */
   {0x10DE, 0x2233, 30}, /* GA102GL [RTX A5500] */
   {0x10DE, 0x2235, 30}, /* GA102GL [A40] */
   {0x10DE, 0x2236, 30}, /* GA102GL [A10] */
   {0x10DE, 0x2237, 30}, /* GA102GL [A10G] */
   {0x10DE, 0x2238, 30}, /* GA102GL [A10M] */
   {0x10DE, 0x223F, 30}, /* GA102GL */
   {0x10DE, 0x2414, 30}, /* GA103 [GeForce RTX 3060 Ti] */
   {0x10DE, 0x2420, 30}, /* GA103M [GeForce RTX 3080 Ti Mobile] */
   {0x10DE, 0x2438, 30}, /* GA103GLM [RTX A5500 Laptop GPU] */
   {0x10DE, 0x2460, 30}, /* GA103M [GeForce RTX 3080 Ti Laptop GPU] */
   {0x10DE, 0x2482, 30}, /* GA104 [GeForce RTX 3070 Ti] */
   {0x10DE, 0x2483, 30}, /* GA104 */
   {0x10DE, 0x2484, 30}, /* GA104 [GeForce RTX 3070] */
   {0x10DE, 0x2486, 30}, /* GA104 [GeForce RTX 3060 Ti] */
   {0x10DE, 0x2487, 30}, /* GA104 [GeForce RTX 3060] */
   {0x10DE, 0x2488, 30}, /* GA104 [GeForce RTX 3070 Lite Hash Rate] */
   {0x10DE, 0x2489, 30}, /* GA104 [GeForce RTX 3060 Ti Lite Hash Rate] */
   {0x10DE, 0x248A, 30}, /* GA104 [CMP 70HX] */
   {0x10DE, 0x249C, 30}, /* GA104M [GeForce RTX 3080 Mobile / Max-Q 8GB/16GB] */
   {0x10DE, 0x249D, 30}, /* GA104M [GeForce RTX 3070 Mobile / Max-Q] */
   {0x10DE, 0x249F, 30}, /* GA104M */
   {0x10DE, 0x24A0, 30}, /* GA104 [Geforce RTX 3070 Ti Laptop GPU] */
   {0x10DE, 0x24A4, 30}, /* GA104M */
   {0x10DE, 0x24B0, 30}, /* GA104GL [RTX A4000] */
   {0x10DE, 0x24B1, 30}, /* GA104GL [RTX A4000H] */
   {0x10DE, 0x24B6, 30}, /* GA104GLM [RTX A5000 Mobile] */
   {0x10DE, 0x24B7, 30}, /* GA104GLM [RTX A4000 Mobile] */
   {0x10DE, 0x24B8, 30}, /* GA104GLM [RTX A3000 Mobile] */
   {0x10DE, 0x24B9, 30}, /* GA104GLM [RTX A3000 12GB Laptop GPU] */
   {0x10DE, 0x24BA, 30}, /* GA104GLM [RTX A4500 Laptop GPU] */
   {0x10DE, 0x24BB, 30}, /* GA104GLM [RTX A3000 Laptop GPU] */
   {0x10DE, 0x24C7, 30}, /* GA104 [GeForce RTX 3060 GDDR6X] */
   {0x10DE, 0x24C8, 30}, /* GA104 [GeForce RTX 3070 GDDR6X] */
   {0x10DE, 0x24C9, 30}, /* GA104 [GeForce RTX 3060 Ti GDDR6X] */
   {0x10DE, 0x24DC, 30}, /* GA104M [GeForce RTX 3080 Mobile / Max-Q 8GB/16GB] */
   {0x10DE, 0x24DD, 30}, /* GA104M [GeForce RTX 3070 Mobile / Max-Q] */
   {0x10DE, 0x24DF, 30}, /* GA104M */
   {0x10DE, 0x24E0, 30}, /* GA104M [Geforce RTX 3070 Ti Laptop GPU] */
   {0x10DE, 0x24FA, 30}, /* GA104 [RTX A4500 Embedded GPU ] */
   {0x10DE, 0x2501, 30}, /* GA106 [GeForce RTX 3060] */
   {0x10DE, 0x2503, 30}, /* GA106 [GeForce RTX 3060] */
   {0x10DE, 0x2504, 30}, /* GA106 [GeForce RTX 3060 Lite Hash Rate] */
   {0x10DE, 0x2505, 30}, /* GA106 */
   {0x10DE, 0x2507, 30}, /* GA106 [Geforce RTX 3050] */
   {0x10DE, 0x2508, 30}, /* GA106 [GeForce RTX 3050 OEM] */
   {0x10DE, 0x2509, 30}, /* GA106 [GeForce RTX 3060 12GB Rev. 2] */
   {0x10DE, 0x2520, 30}, /* GA106M [GeForce RTX 3060 Mobile / Max-Q] */
   {0x10DE, 0x2521, 30}, /* GA106M [GeForce RTX 3060 Laptop GPU] */
   {0x10DE, 0x2523, 30}, /* GA106M [GeForce RTX 3050 Ti Mobile / Max-Q] */
   {0x10DE, 0x2531, 30}, /* GA106 [RTX A2000] */
   {0x10DE, 0x2544, 30}, /* GA106 [GeForce RTX 3060] */
   {0x10DE, 0x2560, 30}, /* GA106M [GeForce RTX 3060 Mobile / Max-Q] */
   {0x10DE, 0x2561, 30}, /* GA106M [GeForce RTX 3060 Laptop GPU] */
   {0x10DE, 0x2563, 30}, /* GA106M [GeForce RTX 3050 Ti Mobile / Max-Q] */
   {0x10DE, 0x2571, 30}, /* GA106 [RTX A2000 12GB] */
   {0x10DE, 0x2582, 30}, /* GA107 [GeForce RTX 3050 8GB] */
   {0x10DE, 0x2583, 30}, /* GA107 [GeForce RTX 3050 4GB] */
   {0x10DE, 0x25A0, 30}, /* GA107M [GeForce RTX 3050 Ti Mobile] */
   {0x10DE, 0x25A2, 30}, /* GA107M [GeForce RTX 3050 Mobile] */
   {0x10DE, 0x25A3, 30}, /* GA107 */
   {0x10DE, 0x25A4, 30}, /* GA107 */
   {0x10DE, 0x25A5, 30}, /* GA107M [GeForce RTX 3050 Mobile] */
   {0x10DE, 0x25A6, 30}, /* GA107M [GeForce MX570] */
   {0x10DE, 0x25A7, 30}, /* GA107M [GeForce MX570] */
   {0x10DE, 0x25A9, 30}, /* GA107M [GeForce RTX 2050] */
   {0x10DE, 0x25AA, 30}, /* GA107M [GeForce MX570 A] */
   {0x10DE, 0x25AB, 30}, /* GA107M [GeForce RTX 3050 4GB Laptop GPU] */
   {0x10DE, 0x25AD, 30}, /* GA107 [GeForce RTX 2050] */
   {0x10DE, 0x25B5, 30}, /* GA107GLM [RTX A4 Mobile] */
   {0x10DE, 0x25B6, 30}, /* GA107GL [A2 / A16] */
   {0x10DE, 0x25B8, 30}, /* GA107GLM [RTX A2000 Mobile] */
   {0x10DE, 0x25B9, 30}, /* GA107GLM [RTX A1000 Laptop GPU] */
   {0x10DE, 0x25BA, 30}, /* GA107GLM [RTX A2000 8GB Laptop GPU] */
   {0x10DE, 0x25BB, 30}, /* GA107GLM [RTX A500 Laptop GPU] */
   {0x10DE, 0x25BC, 30}, /* GA107GLM [RTX A1000 6GB Laptop GPU] */
   {0x10DE, 0x25BD, 30}, /* GA107GLM [RTX A500 Laptop GPU] */
   {0x10DE, 0x25E0, 30}, /* GA107BM [GeForce RTX 3050 Ti Mobile] */
   {0x10DE, 0x25E2, 30}, /* GA107BM [GeForce RTX 3050 Mobile] */
   {0x10DE, 0x25E5, 30}, /* GA107BM [GeForce RTX 3050 Mobile] */
   {0x10DE, 0x25ED, 30}, /* GA107 [GeForce RTX 2050] */
   {0x10DE, 0x25F9, 30}, /* GA107 [RTX A1000 Embedded GPU ] */
   {0x10DE, 0x25FA, 30}, /* GA107 [RTX A2000 Embedded GPU] */
   {0x10DE, 0x25FB, 30}, /* GA107 [RTX A500 Embedded GPU] */
   {0x10DE, 0x2681, 31}, /* AD102 [RTX TITAN Ada] */
   {0x10DE, 0x2684, 31}, /* AD102 [GeForce RTX 4090] */
   {0x10DE, 0x2685, 31}, /* AD102 [GeForce RTX 4090 D] */
   {0x10DE, 0x26B1, 31}, /* AD102GL [L6000 / RTX 6000 Ada Generation] */
   {0x10DE, 0x26B2, 31}, /* AD102GL [RTX 5000 Ada Generation] */
   {0x10DE, 0x26B5, 31}, /* AD102GL [L40] */
   {0x10DE, 0x26B8, 31}, /* AD102GL [L40G] */
   {0x10DE, 0x26B9, 31}, /* AD102GL [L40S] */
   {0x10DE, 0x26F5, 31}, /* AD102GL [L40 CNX] */
   {0x10DE, 0x2702, 31}, /* AD103 [GeForce RTX 4080 SUPER] */
   {0x10DE, 0x2704, 31}, /* AD103 [GeForce RTX 4080] */
   {0x10DE, 0x2705, 31}, /* AD103 [GeForce RTX 4070 Ti SUPER] */
   {0x10DE, 0x2730, 31}, /* AD103GLM [RTX 5000 Ada Generation Laptop GPU] */
   {0x10DE, 0x2757, 31}, /* AD103M [GeForce RTX 4090 Laptop GPU] */
   {0x10DE, 0x2782, 31}, /* AD104 [GeForce RTX 4070 Ti] */
   {0x10DE, 0x2783, 31}, /* AD104 [GeForce RTX 4070 SUPER] */
   {0x10DE, 0x2786, 31}, /* AD104 [GeForce RTX 4070] */
   {0x10DE, 0x27A0, 31}, /* AD104M [GeForce RTX 4080 Max-Q / Mobile] */
   {0x10DE, 0x27B0, 31}, /* AD104GL [RTX 4000 SFF Ada Generation] */
   {0x10DE, 0x27B2, 31}, /* AD104GL [RTX 4000 Ada Generation] */
   {0x10DE, 0x27B7, 31}, /* AD104GL [L16] */
   {0x10DE, 0x27B8, 31}, /* AD104GL [L4] */
   {0x10DE, 0x27BA, 31}, /* AD104GLM [RTX 4000 Ada Generation Laptop GPU] */
   {0x10DE, 0x27BB, 31}, /* AD104GLM [RTX 3500 Ada Generation Laptop GPU] */
   {0x10DE, 0x27E0, 31}, /* AD104M [GeForce RTX 4080 Max-Q / Mobile] */
   {0x10DE, 0x2803, 31}, /* AD106 [GeForce RTX 4060 Ti] */
   {0x10DE, 0x2805, 31}, /* AD106 [GeForce RTX 4060 Ti 16GB] */
   {0x10DE, 0x2820, 31}, /* AD106M [GeForce RTX 4070 Max-Q / Mobile] */
   {0x10DE, 0x2838, 31}, /* AD106GLM [RTX 3000 Ada Generation Laptop GPU] */
   {0x10DE, 0x2860, 31}, /* AD106M [GeForce RTX 4070 Max-Q / Mobile] */
   {0x10DE, 0x2882, 31}, /* AD107 [GeForce RTX 4060] */
   {0x10DE, 0x28A0, 31}, /* AD107M [GeForce RTX 4060 Max-Q / Mobile] */
   {0x10DE, 0x28A1, 31}, /* AD107M [GeForce RTX 4050 Max-Q / Mobile] */
   {0x10DE, 0x28B0, 31}, /* AD107GL [RTX 2000 Ada Generation] */
   {0x8086, 0x0152, 33}, /* Xeon E3-1200 v2/3rd Gen Core processor Graphics Controller */
   {0x8086, 0x0156, 33}, /* 3rd Gen Core processor Graphics Controller */
   {0x8086, 0x015A, 33}, /* Xeon E3-1200 v2/Ivy Bridge Graphics Controller */
   {0x8086, 0x015E, 33}, /* Xeon E3-1200 v2/3rd Gen Core processor Graphics Controller */
   {0x8086, 0x0162, 33}, /* IvyBridge GT2 [HD Graphics 4000] */
   {0x8086, 0x0166, 33}, /* 3rd Gen Core processor Graphics Controller */
   {0x8086, 0x016A, 33}, /* Xeon E3-1200 v2/3rd Gen Core processor Graphics Controller */
   {0x8086, 0x0172, 33}, /* Xeon E3-1200 v2/3rd Gen Core processor Graphics Controller */
   {0x8086, 0x0176, 33}, /* 3rd Gen Core processor Graphics Controller */
   {0x8086, 0x0402, 34}, /* Xeon E3-1200 v3/4th Gen Core Processor Integrated Graphics Controller */
   {0x8086, 0x0406, 34}, /* Haswell Integrated Graphics Controller */
   {0x8086, 0x040A, 34}, /* Xeon E3-1200 v3 Processor Integrated Graphics Controller */
   {0x8086, 0x0412, 34}, /* Xeon E3-1200 v3/4th Gen Core Processor Integrated Graphics Controller */
   {0x8086, 0x0416, 34}, /* 4th Gen Core Processor Integrated Graphics Controller */
   {0x8086, 0x041A, 34}, /* Xeon E3-1200 v3 Processor Integrated Graphics Controller */
   {0x8086, 0x041E, 34}, /* 4th Generation Core Processor Family Integrated Graphics Controller */
   {0x8086, 0x0A06, 34}, /* Haswell-ULT Integrated Graphics Controller */
   {0x8086, 0x0A16, 34}, /* Haswell-ULT Integrated Graphics Controller */
   {0x8086, 0x0A22, 34}, /* Haswell-ULT Integrated Graphics Controller */
   {0x8086, 0x0A26, 34}, /* Haswell-ULT Integrated Graphics Controller */
   {0x8086, 0x0A2A, 34}, /* Haswell-ULT Integrated Graphics Controller */
   {0x8086, 0x0A2E, 34}, /* Haswell-ULT Integrated Graphics Controller */
   {0x8086, 0x0D16, 34}, /* Crystal Well Integrated Graphics Controller */
   {0x8086, 0x0D26, 34}, /* Crystal Well Integrated Graphics Controller */
   {0x8086, 0x0D36, 34}, /* Crystal Well Integrated Graphics Controller */
   {0x8086, 0x1602, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x1606, 35}, /* HD Graphics */
   {0x8086, 0x160A, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x160B, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x160D, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x160E, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x1612, 35}, /* HD Graphics 5600 */
   {0x8086, 0x1616, 35}, /* HD Graphics 5500 */
   {0x8086, 0x161A, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x161B, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x161D, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x161E, 35}, /* HD Graphics 5300 */
   {0x8086, 0x1622, 35}, /* Iris Pro Graphics 6200 */
   {0x8086, 0x1626, 35}, /* HD Graphics 6000 */
   {0x8086, 0x162A, 35}, /* Iris Pro Graphics P6300 */
   {0x8086, 0x162B, 35}, /* Iris Graphics 6100 */
   {0x8086, 0x162D, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x162E, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x1632, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x1636, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x163A, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x163B, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x163D, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x163E, 35}, /* Broadwell-U Integrated Graphics */
   {0x8086, 0x1902, 36}, /* HD Graphics 510 */
   {0x8086, 0x1906, 36}, /* HD Graphics 510 */
   {0x8086, 0x190B, 36}, /* HD Graphics 510 */
   {0x8086, 0x1912, 36}, /* HD Graphics 530 */
   {0x8086, 0x1916, 36}, /* Skylake GT2 [HD Graphics 520] */
   {0x8086, 0x191B, 36}, /* HD Graphics 530 */
   {0x8086, 0x191D, 36}, /* HD Graphics P530 */
   {0x8086, 0x191E, 36}, /* HD Graphics 515 */
   {0x8086, 0x1921, 36}, /* HD Graphics 520 */
   {0x8086, 0x1923, 36}, /* HD Graphics 535 */
   {0x8086, 0x1926, 36}, /* Iris Graphics 540 */
   {0x8086, 0x1927, 36}, /* Iris Graphics 550 */
   {0x8086, 0x192B, 36}, /* Iris Graphics 555 */
   {0x8086, 0x192D, 36}, /* Iris Graphics P555 */
   {0x8086, 0x1932, 36}, /* Iris Pro Graphics 580 */
   {0x8086, 0x193A, 36}, /* Iris Pro Graphics P580 */
   {0x8086, 0x193B, 36}, /* Iris Pro Graphics 580 */
   {0x8086, 0x193D, 36}, /* Iris Pro Graphics P580 */
   {0x8086, 0x3E90, 37}, /* CoffeeLake-S GT1 [UHD Graphics 610] */
   {0x8086, 0x3E91, 37}, /* CoffeeLake-S GT2 [UHD Graphics 630] */
   {0x8086, 0x3E92, 37}, /* CoffeeLake-S GT2 [UHD Graphics 630] */
   {0x8086, 0x3E93, 37}, /* CoffeeLake-S GT1 [UHD Graphics 610] */
   {0x8086, 0x3E94, 37}, /* Coffee Lake-S GT2 [UHD Graphics P630] */
   {0x8086, 0x3E96, 37}, /* CoffeeLake-S GT2 [UHD Graphics P630] */
   {0x8086, 0x3E98, 37}, /* CoffeeLake-S GT2 [UHD Graphics 630] */
   {0x8086, 0x3E9A, 37}, /* Coffee Lake-S GT2 [UHD Graphics P630] */
   {0x8086, 0x3E9B, 37}, /* CoffeeLake-H GT2 [UHD Graphics 630] */
   {0x8086, 0x3E9C, 37}, /* Coffee Lake-S GT1 [UHD Graphics 610] */
   {0x8086, 0x3EA0, 37}, /* WhiskeyLake-U GT2 [UHD Graphics 620] */
   {0x8086, 0x3EA1, 37}, /* Whiskey Lake-U GT1 [UHD Graphics 610] */
   {0x8086, 0x3EA5, 37}, /* CoffeeLake-U GT3e [Iris Plus Graphics 655] */
   {0x8086, 0x3EA6, 37}, /* Coffee Lake-U GT3 [Iris Plus Graphics 645] */
   {0x8086, 0x3EA8, 37}, /* Coffee Lake-U GT3 [Iris Plus Graphics 655] */
   {0x8086, 0x3EA9, 37}, /* Coffee Lake-U GT2 [UHD Graphics 620] */
   {0x8086, 0x4680, 41}, /* AlderLake-S GT1 */
   {0x8086, 0x4682, 41}, /* Alder Lake-S GT1 [UHD Graphics 730] */
   {0x8086, 0x4688, 41}, /* Alder Lake-HX GT1 [UHD Graphics 770] */
   {0x8086, 0x468A, 41}, /* Alder Lake-S [UHD Graphics] */
   {0x8086, 0x468B, 41}, /* Alder Lake-S [UHD Graphics] */
   {0x8086, 0x4690, 41}, /* Alder Lake-S GT1 [UHD Graphics 770] */
   {0x8086, 0x4692, 41}, /* Alder Lake-S GT1 [UHD Graphics 730] */
   {0x8086, 0x4693, 41}, /* Alder Lake-S GT1 [UHD Graphics 710] */
   {0x8086, 0x46A0, 41}, /* AlderLake-P GT2 */
   {0x8086, 0x46A1, 41}, /* UHD Graphics */
   {0x8086, 0x46A3, 41}, /* Alder Lake-P GT1 [UHD Graphics] */
   {0x8086, 0x46A6, 41}, /* Alder Lake-P Integrated Graphics Controller */
   {0x8086, 0x46A8, 41}, /* Alder Lake-UP3 GT2 [Iris Xe Graphics] */
   {0x8086, 0x46AA, 41}, /* Alder Lake-UP4 GT2 [Iris Xe Graphics] */
   {0x8086, 0x46B0, 41}, /* AlderLake-P [Iris Xe Graphics] */
   {0x8086, 0x46B1, 41}, /* AlderLake-P [Iris Xe Graphics] */
   {0x8086, 0x46B3, 41}, /* Alder Lake-UP3 GT1 [UHD Graphics] */
   {0x8086, 0x46B6, 41}, /* AlderLake-P [Iris Xe Graphics] */
   {0x8086, 0x46B8, 41}, /* AlderLake-P [Iris Xe Graphics] */
   {0x8086, 0x46BA, 41}, /* AlderLake-P [Iris Xe Graphics] */
   {0x8086, 0x46C0, 41}, /* AlderLake-M GT1 */
   {0x8086, 0x46C1, 41}, /* AlderLake-M [Iris Xe Graphics] */
   {0x8086, 0x46C3, 41}, /* Alder Lake-UP4 GT1 [UHD Graphics] */
   {0x8086, 0x46D0, 41}, /* Alder Lake-N [UHD Graphics] */
   {0x8086, 0x46D1, 41}, /* Alder Lake-N [UHD Graphics] */
   {0x8086, 0x46D2, 41}, /* Alder Lake-N [UHD Graphics] */
   {0x8086, 0x4905, 42}, /* DG1 [Iris Xe MAX Graphics] */
   {0x8086, 0x4906, 42}, /* DG1 [Iris Xe Pod] */
   {0x8086, 0x4908, 42}, /* DG1 [Iris Xe Graphics] */
   {0x8086, 0x4909, 42}, /* DG1 [Iris Xe MAX 100] */
   {0x8086, 0x4C8A, 40}, /* RocketLake-S GT1 [UHD Graphics 750] */
   {0x8086, 0x4C8B, 40}, /* RocketLake-S GT1 [UHD Graphics 730] */
   {0x8086, 0x4C90, 40}, /* RocketLake-S GT1 [UHD Graphics P750] */
   {0x8086, 0x4C9A, 40}, /* RocketLake-S [UHD Graphics] */
   {0x8086, 0x5690, 43}, /* DG2 [Arc A770M] */
   {0x8086, 0x5691, 43}, /* DG2 [Arc A730M] */
   {0x8086, 0x5692, 43}, /* DG2 [Arc A550M] */
   {0x8086, 0x5693, 43}, /* DG2 [Arc A370M] */
   {0x8086, 0x5694, 43}, /* DG2 [Arc A350M] */
   {0x8086, 0x5695, 43}, /* DG2 [Iris Xe MAX A200M] */
   {0x8086, 0x56A0, 43}, /* DG2 [Arc A770] */
   {0x8086, 0x56A1, 43}, /* DG2 [Arc A750] */
   {0x8086, 0x56A2, 43}, /* DG2 [Arc A580] */
   {0x8086, 0x56A5, 43}, /* DG2 [Arc A380] */
   {0x8086, 0x56A6, 43}, /* DG2 [Arc A310] */
   {0x8086, 0x56B0, 43}, /* DG2 [Arc Pro A30M] */
   {0x8086, 0x56B1, 43}, /* DG2 [Arc Pro A40/A50] */
   {0x8086, 0x5902, 37}, /* HD Graphics 610 */
   {0x8086, 0x5906, 37}, /* HD Graphics 610 */
   {0x8086, 0x590B, 37}, /* HD Graphics 610 */
   {0x8086, 0x5912, 37}, /* HD Graphics 630 */
   {0x8086, 0x5916, 37}, /* HD Graphics 620 */
   {0x8086, 0x5917, 37}, /* UHD Graphics 620 */
   {0x8086, 0x591B, 37}, /* HD Graphics 630 */
   {0x8086, 0x591C, 37}, /* UHD Graphics 615 */
   {0x8086, 0x591D, 37}, /* HD Graphics P630 */
   {0x8086, 0x591E, 37}, /* HD Graphics 615 */
   {0x8086, 0x5921, 37}, /* HD Graphics 620 */
   {0x8086, 0x5923, 37}, /* HD Graphics 635 */
   {0x8086, 0x5926, 37}, /* Iris Plus Graphics 640 */
   {0x8086, 0x5927, 37}, /* Iris Plus Graphics 650 */
   {0x8086, 0x6420, 44}, /* Lunar Lake [Arc Graphics 130V / 140V] */
   {0x8086, 0x64A0, 44}, /* Lunar Lake [Arc Graphics 130V / 140V] */
   {0x8086, 0x87C0, 37}, /* UHD Graphics 617 */
   {0x8086, 0x87CA, 37}, /* UHD Graphics 617 */
   {0x8086, 0x8A51, 38}, /* Iris Plus Graphics G7 (Ice Lake) */
   {0x8086, 0x8A52, 38}, /* Iris Plus Graphics G7 */
   {0x8086, 0x8A53, 38}, /* Iris Plus Graphics G7 */
   {0x8086, 0x8A56, 38}, /* Iris Plus Graphics G1 (Ice Lake) */
   {0x8086, 0x8A58, 38}, /* Ice Lake-Y GT1 [UHD Graphics G1] */
   {0x8086, 0x8A5A, 38}, /* Iris Plus Graphics G4 (Ice Lake) */
   {0x8086, 0x8A5C, 38}, /* Iris Plus Graphics G4 (Ice Lake) */
   {0x8086, 0x9A40, 39}, /* Tiger Lake-UP4 GT2 [Iris Xe Graphics] */
   {0x8086, 0x9A49, 39}, /* TigerLake-LP GT2 [Iris Xe Graphics] */
   {0x8086, 0x9A60, 39}, /* TigerLake-H GT1 [UHD Graphics] */
   {0x8086, 0x9A68, 39}, /* TigerLake-H GT1 [UHD Graphics] */
   {0x8086, 0x9A70, 39}, /* Tiger Lake-H GT1 [UHD Graphics] */
   {0x8086, 0x9A78, 39}, /* Tiger Lake-LP GT2 [UHD Graphics G4] */
   {0x8086, 0x9B21, 37}, /* Comet Lake-U GT2 [UHD Graphics 620] */
   {0x8086, 0x9B41, 37}, /* CometLake-U GT2 [UHD Graphics] */
   {0x8086, 0x9BA4, 37}, /* Comet Lake-H GT1 [UHD Graphics 610] */
   {0x8086, 0x9BA8, 37}, /* CometLake-S GT1 [UHD Graphics 610] */
   {0x8086, 0x9BAA, 37}, /* Comet Lake UHD Graphics */
   {0x8086, 0x9BC4, 37}, /* CometLake-H GT2 [UHD Graphics] */
   {0x8086, 0x9BC5, 37}, /* CometLake-S GT2 [UHD Graphics 630] */
   {0x8086, 0x9BC6, 37}, /* Comet Lake-S GT2 [UHD Graphics P630] */
   {0x8086, 0x9BC8, 37}, /* CometLake-S GT2 [UHD Graphics 630] */
   {0x8086, 0x9BE6, 37}, /* Comet Lake-S GT2 [UHD Graphics P630] */
   {0x8086, 0x9BF6, 37}, /* Coffee Lake-S GT2 [UHD Graphics P630] */
   {0x8086, 0xA780, 41}, /* Raptor Lake-S GT1 [UHD Graphics 770] */
   {0x8086, 0xA781, 41}, /* Raptor Lake-S UHD Graphics */
   {0x8086, 0xA782, 41}, /* Raptor Lake-S UHD Graphics */
   {0x8086, 0xA783, 41}, /* Raptor Lake-S UHD Graphics */
   {0x8086, 0xA788, 41}, /* Raptor Lake-S UHD Graphics */
   {0x8086, 0xA789, 41}, /* Raptor Lake-S UHD Graphics */
   {0x8086, 0xA78A, 41}, /* Raptor Lake-S UHD Graphics */
   {0x8086, 0xA78B, 41}, /* Raptor Lake-S UHD Graphics */
   {0x8086, 0xA7A0, 41}, /* Raptor Lake-P [Iris Xe Graphics] */
   {0x8086, 0xA7A1, 41}, /* Raptor Lake-P [Iris Xe Graphics] */
   {0x8086, 0xA7A8, 41}, /* Raptor Lake-P [UHD Graphics] */
   {0x8086, 0xA7A9, 41}, /* Raptor Lake-P [UHD Graphics] */
   {0x8086, 0xE202, 45}, /* Battlemage G21 */
   {0x8086, 0xE20B, 45}, /* Battlemage G21 [Arc B580] */
   {0x8086, 0xE20C, 45}, /* Battlemage G21 [Arc B570] */
   {0x5143, 0x43050C01, 47}, /* Adreno X1_85 */
};
