/*
 * The shader corpus of the tests: the compiled guest shaders beside the
 * project (shared/corpus/sm4, its README gives the layout), read in place.
 * Its folder comes from RJ_SM4_CORPUS; tests skip with a message when it
 * is absent.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace corpus {

struct Shader {
   std::string id;
   std::string stage;   /* vs, ps, gs, hs, ds, cs */
   std::string version; /* 4.0, 4.1, 5.0 */
   std::string path;    /* the .bin */
};

inline std::string
Folder()
{
   const char *dir = getenv("RJ_SM4_CORPUS");
   return dir != nullptr ? dir : "";
}

/* The shaders of MANIFEST in its order; empty when the corpus is absent. */
inline std::vector<Shader>
Shaders()
{
   std::vector<Shader> out;
   std::string dir = Folder();
   if (dir.empty()) {
      return out;
   }
   std::ifstream manifest(dir + "/MANIFEST");
   std::string line;
   while (std::getline(manifest, line)) {
      std::istringstream fields(line);
      Shader s;
      if (fields >> s.id >> s.stage >> s.version) {
         s.path = dir + "/" + s.id + ".bin";
         out.push_back(s);
      }
   }
   return out;
}

/* The file's bytes as words, with its byte size. */
inline std::vector<uint32>
ReadWords(const std::string &path, size_t *bytes)
{
   std::ifstream in(path, std::ios::binary);
   std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   *bytes = data.size();
   std::vector<uint32> words((data.size() + 3) / 4 + 1, 0);
   memcpy(words.data(), data.data(), data.size());
   return words;
}

#define SKIP_WITHOUT_CORPUS(shaders)                                           \
   do {                                                                        \
      if ((shaders).empty()) {                                                 \
         GTEST_SKIP() << "the SM4 shader corpus is absent (RJ_SM4_CORPUS="     \
                      << corpus::Folder() << "): nothing to translate";         \
      }                                                                        \
   } while (0)

} // namespace corpus
