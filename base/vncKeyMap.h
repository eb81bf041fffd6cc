/*
 * Key maps of the remote display: a table from remote key symbols to HID
 * key usages. A map file holds one "symbol usage" pair per line (numbers
 * in decimal or 0x hexadecimal, '#' starts a comment); the default "us"
 * map is built in.
 */
#pragma once

#include "base/vm_basic_types.h"

typedef struct VNCKeyMap VNCKeyMap;

/* NULL when the file cannot be read or a line does not parse. */
VNCKeyMap *VNCKeyMap_Load(const char *path);
/* The built-in map of that name; only "us" exists. */
VNCKeyMap *VNCKeyMap_LoadDefault(const char *name);
void VNCKeyMap_Free(VNCKeyMap *map);
/* The usage of a symbol, 0 when the map has none. */
uint32 VNCKeyMap_Lookup(const VNCKeyMap *map, uint32 symbol);
uint32 VNCKeyMap_NumEntries(const VNCKeyMap *map);
