/*
 * shadercc: a guest shader into SPIR-V, with its SM4 and ZNGI dumps.
 *
 *   shadercc [--sm4-dump] [--sm3-dump] [--zngi-dump] [-o OUT.spv] FILE
 *
 * FILE holds a shader as a guest sends it with DXDefineShader (the token
 * stream, optionally followed by the signature block), or a bare shader
 * model 1 to 3 token stream. The dumps asked for
 * go to standard output, the SPIR-V module to OUT.spv. Exit status 0 on
 * success; a refused or failed shader exits 1 with one line on standard
 * error saying why, a usage error exits 2.
 *
 * The program runs on the release core. The dumps and the reasons for a
 * refusal exist only on the debug core, so for those it hands its
 * arguments to shadercc-debug, the same program on the debug core, beside
 * it; without that program a refusal still gives its step.
 */
#include "tools/shadercc/shadercc.h"

#include "public/qelMemMgr.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#ifndef QEL_DEBUG
/* Runs shadercc-debug beside this program with the same arguments; returns when it cannot. */
static void
RunOnTheDebugCore(char **argv)
{
   char self[PATH_MAX];
   ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
   if (n <= 0) {
      return;
   }
   self[n] = '\0';
   std::string debug = std::string(self) + "-debug";
   execv(debug.c_str(), argv);
}
#endif

static int
Usage(void)
{
   fprintf(stderr, "usage: shadercc [--sm4-dump] [--sm3-dump] [--zngi-dump] [-o OUT.spv] FILE\n");
   return 2;
}

int
main(int argc, char **argv)
{
   uint32 flags = 0;
   const char *out = NULL;
   const char *file = NULL;

   for (int i = 1; i < argc; i++) {
      if (strcmp(argv[i], "--sm4-dump") == 0) {
         flags |= SHADERCC_SM4_DUMP;
      } else if (strcmp(argv[i], "--sm3-dump") == 0) {
         flags |= SHADERCC_SM3_DUMP;
      } else if (strcmp(argv[i], "--zngi-dump") == 0) {
         flags |= SHADERCC_ZNGI_DUMP;
      } else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc && out == NULL) {
         out = argv[++i];
      } else if (argv[i][0] == '-' || file != NULL) {
         return Usage();
      } else {
         file = argv[i];
      }
   }
   if (file == NULL) {
      return Usage();
   }
#ifndef QEL_DEBUG
   if ((flags & (SHADERCC_SM4_DUMP | SHADERCC_SM3_DUMP | SHADERCC_ZNGI_DUMP)) != 0) {
      RunOnTheDebugCore(argv);
      fprintf(stderr, "shadercc: the dumps need shadercc-debug beside this program\n");
      return 1;
   }
#endif

   /*
    * Read with stdio, not a stream: a file stream sets up the C++ locales,
    * a good part of a short run. What cannot be read ends the input.
    */
   FILE *in = fopen(file, "rb");
   if (in == NULL) {
      fprintf(stderr, "shadercc: %s: cannot be read\n", file);
      return 1;
   }
   std::vector<char> bytes;
   char chunk[16384];
   size_t got;
   while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) {
      bytes.insert(bytes.end(), chunk, chunk + got);
   }
   fclose(in);
   std::vector<uint32> words((bytes.size() + 3) / 4 + 1, 0);
   memcpy(words.data(), bytes.data(), bytes.size());

   QELMemMgrInitPoolData();
   if (out != NULL) {
      flags |= SHADERCC_SPIRV;
   }
   ShaderCCResult result = ShaderCC_Compile(words.data(), bytes.size(), flags);
   fputs(result.sm4Dump.c_str(), stdout);
   fputs(result.sm3Dump.c_str(), stdout);
   fputs(result.zngiDump.c_str(), stdout);
   fflush(stdout);
   if (!result.ok) {
#ifndef QEL_DEBUG
      RunOnTheDebugCore(argv);
#endif
      fprintf(stderr, "shadercc: %s: %s\n", file, result.error.c_str());
      return 1;
   }
   if (out != NULL) {
      FILE *f = fopen(out, "wb");
      if (f == NULL || fwrite(result.spirv.data(), sizeof(uint32), result.spirv.size(), f) !=
                          result.spirv.size()) {
         fprintf(stderr, "shadercc: %s: cannot be written\n", out);
         if (f != NULL) {
            fclose(f);
         }
         return 1;
      }
      if (fclose(f) != 0) {
         fprintf(stderr, "shadercc: %s: cannot be written\n", out);
         return 1;
      }
   }
   return 0;
}
