/*
 * What the fuzz targets share: a panic hook that tells the fail-stop end
 * of an input (the code's own answer to bytes it refuses) from a fault,
 * and a quiet log.
 *
 * A fault ends the run with abort(), which libFuzzer reports with the
 * input. A fail-stop panic throws FuzzFailStop out of Panic; FuzzRun
 * catches it and the input ends there. The state the code under test left
 * behind is its own: each target sets up what it needs per input.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

/*
 * How a target treats a panic while it runs one input. The targets link
 * the release core, so the panics left are the checks every build makes.
 */
enum class FuzzPanics {
   /* Every panic is a finding: the code must refuse bad bytes by its result. */
   Fault,
   /* A panic is the code's answer to bad bytes (it ends the process there). */
   FailStop,
   /*
    * Only the guest-error panic ("SVGA Error Panic", raised after a command
    * refused the guest's bytes) is that answer; any other panic (an
    * assertion or internal check that guest bytes reached) is a finding.
    */
   GuestError,
};

struct FuzzFailStop {};

/* Installs the hook and quiets the log; once, from LLVMFuzzerInitialize. */
void FuzzInit(void);
/* The hook and the quiet log only, for a program that sets its pools up itself. */
void FuzzInstallHooks(void);

/* A line printed with a finding, naming the input (the caller keeps it alive). */
void FuzzSetNote(const char *note);

/* How many inputs ended in a fail-stop panic so far. */
uint64 FuzzFailStops(void);

void FuzzBeginInput(FuzzPanics mode);
void FuzzEndInput(void);

/* Runs body for one input under mode; FALSE when it ended in a fail-stop panic. */
template <typename Body>
bool
FuzzRun(FuzzPanics mode, Body body)
{
   FuzzBeginInput(mode);
   bool completed = true;
   try {
      body();
   } catch (const FuzzFailStop &) {
      completed = false;
   }
   FuzzEndInput();
   return completed;
}

/*
 * The input as whole 32-bit words, copied into a heap block of exactly that
 * size (AddressSanitizer sees any read past the last word). The block of
 * an input without a whole word still has an address, as the callers'
 * buffers always do.
 */
class FuzzWords {
public:
   FuzzWords(const uint8_t *data, size_t size)
      : count_(size / 4), words_(new uint32[count_ == 0 ? 1 : count_])
   {
      std::memcpy(words_.get(), data, count_ * 4);
   }
   uint32 *data() const { return words_.get(); }
   size_t size() const { return count_; }
   bool empty() const { return count_ == 0; }

private:
   size_t count_;
   std::unique_ptr<uint32[]> words_;
};
