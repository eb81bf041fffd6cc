/*
 * The lines by which a Vulkan validation message shows in a log: what the
 * renderer's message filter prints or counts. Tests that run with the
 * validation layer on fail when any of them appears.
 */
#pragma once

#include <string>

namespace vktest {

inline const char *const kValidationMarks[] = {
   "Vulkan error:",   "Vulkan warning:", "Vulkan info:",
   "Vulkan message:", "Vulkan Renderer: Vulkan error/warning:",
   "suppressed first validation message",
};

inline bool
HasValidationMessage(const std::string &text)
{
   for (const char *mark : kValidationMarks) {
      if (text.find(mark) != std::string::npos) {
         return true;
      }
   }
   return false;
}

} // namespace vktest
