/*
 * Whether a log shows a Vulkan validation warning or error: the one rule
 * by which the demo and every test that runs with the validation layer on
 * judge a log.
 *
 * The renderer's message filter prints each message on a line of its own:
 * "Vulkan error: " and "Vulkan warning: " count; "Vulkan info: " and
 * "Vulkan message: " (information and verbose messages) do not. A message
 * that arrives before the renderer has a device is printed as "Vulkan
 * Renderer: Vulkan error/warning: " whatever its severity; there the
 * layer's own text names it, and "Validation Information:" and
 * "Validation Verbose:" do not count. So the layer's note on a first run
 * that its shader-validation cache does not exist yet is no fault. The
 * line of the first suppressed message counts, as its severity is not
 * shown.
 */
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace vktest {

/* The number of validation warnings and errors in text. */
inline size_t
ValidationMessageCount(const std::string &text)
{
   static const char *const kCounted[] = {
      "Vulkan error: ",
      "Vulkan warning: ",
      "suppressed first validation message",
   };
   static const char kEarly[] = "Vulkan Renderer: Vulkan error/warning: ";
   static const char *const kEarlyNotCounted[] = {
      "Validation Information:",
      "Validation Verbose:",
   };
   size_t count = 0;
   for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) {
         end = text.size();
      }
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      bool counted = false;
      for (const char *mark : kCounted) {
         counted = counted || line.find(mark) != std::string::npos;
      }
      if (size_t early = line.find(kEarly); !counted && early != std::string::npos) {
         const size_t message = early + sizeof kEarly - 1;
         counted = true;
         for (const char *severity : kEarlyNotCounted) {
            counted = counted && line.compare(message, strlen(severity), severity) != 0;
         }
      }
      count += counted ? 1 : 0;
   }
   return count;
}

inline bool
HasValidationMessage(const std::string &text)
{
   return ValidationMessageCount(text) != 0;
}

} // namespace vktest
