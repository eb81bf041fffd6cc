/*
 * Key maps of the remote display (see vncKeyMap.h).
 */
#include "base/vncKeyMap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

// Builds hash tables from key symbols to key usages, parsed from a text file or filled in by code,
// and answers lookups in them. Both loaders return a heap map that the caller releases with
// VNCKeyMap_Free. Lookup and NumEntries dereference the map unchecked, so the NULL of a failed
// load must not reach them.
struct VNCKeyMap {
   std::unordered_map<uint32, uint32> usages;
};

VNCKeyMap *
VNCKeyMap_Load(const char *path)
{
   FILE *f = fopen(path, "r");
   if (f == NULL) {
      return NULL;
   }
   VNCKeyMap *map = new VNCKeyMap();
   char line[256];
   bool ok = true;
   while (ok && fgets(line, sizeof line, f) != NULL) {
      char *hash = strchr(line, '#');
      if (hash != NULL) {
         *hash = '\0';
      }
      char *p = line;
      while (*p == ' ' || *p == '\t') {
         p++;
      }
      if (*p == '\0' || *p == '\n' || *p == '\r') {
         continue;
      }
      char *end;
      unsigned long symbol = strtoul(p, &end, 0);
      char *end2;
      unsigned long usage = strtoul(end, &end2, 0);
      // An end pointer that did not move means no number was found, so a line with only "0x41"
      // fails the whole load.
      ok = end != p && end2 != end && symbol <= 0xFFFFFFFFul && usage <= 0xFFFFFFFFul;
      if (ok) {
         // A symbol listed twice keeps the usage of its last line.
         map->usages[(uint32)symbol] = (uint32)usage;
      }
   }
   fclose(f);
   // A file with nothing but comments and blank lines also counts as a failure.
   if (!ok || map->usages.empty()) {
      delete map;
      return NULL;
   }
   return map;
}

VNCKeyMap *
VNCKeyMap_LoadDefault(const char *name)
{
   if (strcmp(name, "us") != 0) {
      return NULL;
   }
   VNCKeyMap *map = new VNCKeyMap();
   /* Letters (both cases) and digits: keyboard usages 4..29 and 30..39. */
   for (uint32 i = 0; i < 26; i++) {
      map->usages['a' + i] = 4 + i;
      map->usages['A' + i] = 4 + i;
   }
   for (uint32 i = 1; i <= 9; i++) {
      // '1' gives 30 and '9' gives 38; '0' comes after them as 39.
      map->usages['0' + i] = 29 + i;
   }
   map->usages['0'] = 39;
   map->usages[' '] = 44;
   map->usages[0xFF0D] = 40; /* Return */
   map->usages[0xFF1B] = 41; /* Escape */
   map->usages[0xFF08] = 42; /* BackSpace */
   map->usages[0xFF09] = 43; /* Tab */
   return map;
}

void
VNCKeyMap_Free(VNCKeyMap *map)
{
   delete map;
}

uint32
VNCKeyMap_Lookup(const VNCKeyMap *map, uint32 symbol)
{
   auto it = map->usages.find(symbol);
   return it != map->usages.end() ? it->second : 0;
}

uint32
VNCKeyMap_NumEntries(const VNCKeyMap *map)
{
   return (uint32)map->usages.size();
}
