/*
 * The shader corpus of the tests: the compiled guest shaders beside the
 * project (shared/corpus/sm4, its README gives the layout), read in place.
 * Its folder comes from RJ_SM4_CORPUS; tests skip with a message when it
 * is absent.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_formats.h"
#include "public/zngi.h"
#include "public/zngiScan.h"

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

/* Bytes of a program's tokens: its length word (the second) in words, times four. */
inline size_t
TokenBytes(const std::vector<uint32> &words)
{
   return words.size() > 1 ? (size_t)words[1] * 4 : 0;
}

#define SKIP_WITHOUT_CORPUS(shaders)                                           \
   do {                                                                        \
      if ((shaders).empty()) {                                                 \
         GTEST_SKIP() << "the SM4 shader corpus is absent (RJ_SM4_CORPUS="     \
                      << corpus::Folder() << "): nothing to translate";         \
      }                                                                        \
   } while (0)

/* A UAV format whose channel type matches a declared return type. */
inline uint32
UavFormat(uint32 returnType)
{
   switch (returnType) {
   case ZNGI_RET_SINT:
      return SVGA3D_R32_SINT;
   case ZNGI_RET_UNORM:
   case ZNGI_RET_SNORM:
   case ZNGI_RET_FLOAT:
      return SVGA3D_R32_FLOAT;
   default:
      return SVGA3D_R32_UINT;
   }
}

/* The signature block after the token stream, when there is one. */
inline ZNGIGuestSignature
SignatureOf(const std::vector<uint32> &words,
            size_t bytes)
{
   ZNGIGuestSignature sig = {};
   size_t n = bytes / 4;
   if (n < 2) {
      return sig;
   }
   size_t l = words[1];
   if (l + 4 > n || words[l] != 0x08a92d12u) {
      return sig;
   }
   sig.numInputs = words[l + 1];
   sig.numOutputs = words[l + 2];
   sig.numPatchConstants = words[l + 3];
   const SM4SignatureEntry *e = (const SM4SignatureEntry *)&words[l + 4];
   if (l + 4 + 5 * (size_t)(sig.numInputs + sig.numOutputs + sig.numPatchConstants) > n) {
      return ZNGIGuestSignature{};
   }
   sig.inputs = e;
   sig.outputs = e + sig.numInputs;
   sig.patchConstants = e + sig.numInputs + sig.numOutputs;
   return sig;
}

} // namespace corpus
