/*
 * Collects the log records written while it lives, through a log output of
 * its own, for comparing log messages.
 */
#pragma once

#include "base/log.h"

#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
   LogCapture()
   {
      {
         std::lock_guard<std::mutex> lock(Mutex());
         Current() = this;
      }
      /* Not under the mutex: the first output added receives the earlier
       * records at once. */
      output_ = Log_NewCustomOutputEx("test", Record, LOG_OUTPUT_FLAG_SYNC);
      Log_AddOutput(output_);
   }
   ~LogCapture() { Stop(); }

   /* Stops collecting; returns the messages, one per record, joined. */
   std::string Stop()
   {
      if (output_ != nullptr) {
         Log_FreeOutput(output_);
         output_ = nullptr;
         std::lock_guard<std::mutex> lock(Mutex());
         Current() = nullptr;
      }
      std::string all;
      for (const std::string &m : messages_) {
         all += m;
      }
      return all;
   }

   /* The messages that start with prefix, in order, without their newline. */
   std::vector<std::string> Messages(const std::string &prefix)
   {
      Stop();
      std::vector<std::string> out;
      for (const std::string &m : messages_) {
         if (m.rfind(prefix, 0) == 0) {
            out.push_back(!m.empty() && m.back() == '\n' ? m.substr(0, m.size() - 1) : m);
         }
      }
      return out;
   }

   /* TRUE when one record's message is exactly this text. */
   bool Has(const std::string &message)
   {
      Stop();
      for (const std::string &m : messages_) {
         if (m == message) {
            return true;
         }
      }
      return false;
   }

   bool Contains(const std::string &text) { return Stop().find(text) != std::string::npos; }

private:
   static std::mutex &Mutex()
   {
      static std::mutex m;
      return m;
   }
   static LogCapture *&Current()
   {
      static LogCapture *c = nullptr;
      return c;
   }
   static void Record(const LogRecord *, const char *message)
   {
      std::lock_guard<std::mutex> lock(Mutex());
      if (Current() != nullptr) {
         Current()->messages_.push_back(message);
      }
   }

   LogOutput *output_ = nullptr;
   std::vector<std::string> messages_;
};
