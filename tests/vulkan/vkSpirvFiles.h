/*
 * The SPIR-V modules of the draw-path tests: assembly texts in
 * tests/vulkan/shaders, assembled and validated by the build.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "renderers/vulkan/vkrVulkan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vktest {

// Reads a .spv file from the build's shader directory into 32-bit words, makes shader modules from
// such words, and runs spirv-val over words held in memory. What LoadSpirv returns is what
// CreateModule takes. A missing or empty file is recorded as a test failure without stopping the
// caller, which gets an empty vector.
inline std::vector<uint32>
LoadSpirv(const char *name)
{
   std::ifstream in(std::string(RJ_TEST_SPIRV_DIR) + "/" + name + ".spv", std::ios::binary);
   std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   EXPECT_FALSE(bytes.empty()) << name;
   // The division drops a trailing partial word: 10 bytes give 2 words, and 8 bytes are copied.
   std::vector<uint32> words(bytes.size() / 4);
   memcpy(words.data(), bytes.data(), words.size() * 4);
   return words;
}

inline VkShaderModule
CreateModule(VkDevice device, const std::vector<uint32> &words)
{
   VkShaderModuleCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
   info.codeSize = words.size() * 4;
   info.pCode = words.data();
   VkShaderModule module = VK_NULL_HANDLE;
   EXPECT_EQ(VK.CreateShaderModule(device, &info, VK.allocator, &module), VK_SUCCESS);
   return module;
}

/* spirv-val's exit status on `words`. */
inline int
SpirvValStatus(const uint32 *words, size_t count)
{
   char path[] = "/tmp/rjtest-spirv-XXXXXX";
   int fd = mkstemp(path);
   EXPECT_GE(fd, 0);
   FILE *f = fdopen(fd, "wb");
   fwrite(words, 4, count, f);
   // Closing flushes the buffered words, so they are on disk before spirv-val opens the file by
   // its path.
   fclose(f);
   std::string cmd = std::string("spirv-val --target-env vulkan1.1 ") + path;
   int status = system(cmd.c_str());
   remove(path);
   return status;
}

}  // namespace vktest
