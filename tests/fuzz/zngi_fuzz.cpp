/*
 * ZNGI programs, the translators' own representation: the parser checks
 * every read against the length in the header and ends the process on
 * anything malformed, so a panic is the fail-stop answer here; a read
 * outside the program or undefined behaviour is a fault. The input is the program's words; it is used only when its header
 * fits and its length does not claim more words than there are.
 */
#include "tests/fuzz/fuzzSupport.h"

#include "lib/zngi/zngiParse.h"

namespace {

Bool
Accept(ZNGIVisitor *, const ZNGIToken *)
{
   return TRUE;
}

Bool
AcceptHeader(ZNGIVisitor *, const uint32 *)
{
   return TRUE;
}

Bool
AcceptEnd(ZNGIVisitor *)
{
   return TRUE;
}

}  // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   FuzzInit();
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzWords words(data, size);
   if (words.size() < 2) {
      return 0;
   }
   ZNGIParser probe;
   if (!ZNGIParse_Begin(&probe, words.data()) ||
       ZNGIParse_ProgramLength(&probe) > words.size()) {
      return 0;
   }
   FuzzWords program(data, size_t(ZNGIParse_ProgramLength(&probe)) * 4);

   FuzzRun(FuzzPanics::FailStop, [&] {
      ZNGIVisitor visitor = {};
      visitor.header = AcceptHeader;
      visitor.instruction = Accept;
      visitor.dcl = Accept;
      visitor.imm = Accept;
      visitor.property = Accept;
      visitor.section = Accept;
      visitor.end = AcceptEnd;
      ZNGIIterate_Program(program.data(), &visitor);
   });
   return 0;
}
