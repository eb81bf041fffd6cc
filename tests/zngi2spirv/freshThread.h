/*
 * shadercc's compiler run on a thread of its own, so that nothing the
 * calling thread kept from its earlier translations reaches the result:
 * the reference a module translated after many others must equal.
 */
#pragma once

#include "tools/shadercc/shadercc.h"

#include <thread>

namespace z2stest {

inline ShaderCCResult
CompileOnFreshThread(const uint32 *words, size_t byteSize, uint32 flags)
{
   ShaderCCResult r;
   std::thread t([&] { r = ShaderCC_Compile(words, byteSize, flags); });
   t.join();
   return r;
}

} // namespace z2stest
