/*
 * Collects what the code under test logs, for comparing log lines.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

class LogCapture {
public:
   LogCapture() { ::testing::internal::CaptureStderr(); }
   ~LogCapture() { Stop(); }
   const std::string &Stop()
   {
      if (!stopped_) {
         text_ = ::testing::internal::GetCapturedStderr();
         stopped_ = true;
      }
      return text_;
   }

   /* The messages that start with prefix, in order. A message ends at a
    * newline or where the next message of one of the channel's modules
    * starts (some messages carry no newline of their own). */
   std::vector<std::string> Messages(const std::string &prefix)
   {
      static const char *const starts[] = { "QELComm: ", "QELSandbox: ", "QELSandboxComm: " };
      const std::string &t = Stop();
      std::vector<std::string> out;
      for (size_t pos = t.find(prefix); pos != std::string::npos;
           pos = t.find(prefix, pos + prefix.size())) {
         size_t end = t.find('\n', pos);
         for (const char *s : starts) {
            end = std::min(end, t.find(s, pos + prefix.size()));
         }
         out.push_back(t.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
      }
      return out;
   }

   bool Contains(const std::string &s) { return Stop().find(s) != std::string::npos; }

private:
   bool stopped_ = false;
   std::string text_;
};
