/*
 * A stand-in for the validator library, for the validation tests: the
 * eight entry points the renderer looks up, with a validation result the
 * test chooses. Built a second time without one entry point. The entry
 * points have the types the renderer calls them through.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Position {
   size_t line, column, index;
};

struct Diagnostic {
   Position position;
   char *error;
   bool isTextSource;
};

int gResult;
const char *gError = "fake diagnostic";
int gLastEnv = -1;
int gContexts;
int gLiveDiagnostics;
int gContextToken;

} // namespace

extern "C" {

__attribute__((visibility("default"))) void
fakeSpvSetResult(int result, const char *error)
{
   gResult = result;
   gError = error;
}

__attribute__((visibility("default"))) int
fakeSpvLastEnv(void)
{
   return gLastEnv;
}

__attribute__((visibility("default"))) int
fakeSpvContexts(void)
{
   return gContexts;
}

__attribute__((visibility("default"))) int
fakeSpvLiveDiagnostics(void)
{
   return gLiveDiagnostics;
}

__attribute__((visibility("default"))) void *
spvContextCreate(int env)
{
   gLastEnv = env;
   gContexts++;
   return &gContextToken;
}

__attribute__((visibility("default"))) void
spvContextDestroy(void *)
{
}

__attribute__((visibility("default"))) int
spvBinaryToText(void)
{
   return 0;
}

__attribute__((visibility("default"))) int
spvTextToBinaryWithOptions(void)
{
   return 0;
}

__attribute__((visibility("default"))) int
spvValidateBinary(const void *context, const uint32_t *, size_t, void **diagnostic)
{
   if (context != &gContextToken) {
      abort();
   }
   if (gResult == 0) {
      return 0;
   }
   Diagnostic *d = (Diagnostic *)calloc(1, sizeof *d);
   d->error = strdup(gError);
   gLiveDiagnostics++;
   *diagnostic = d;
   return gResult;
}

#ifndef FAKE_SPIRV_TOOLS_PARTIAL
__attribute__((visibility("default"))) void
spvTextDestroy(void *)
{
}
#endif

__attribute__((visibility("default"))) void
spvBinaryDestroy(void *)
{
}

__attribute__((visibility("default"))) void
spvDiagnosticDestroy(void *diagnostic)
{
   Diagnostic *d = static_cast<Diagnostic *>(diagnostic);
   if (d != NULL) {
      free(d->error);
      free(d);
      gLiveDiagnostics--;
   }
}

} // extern "C"
