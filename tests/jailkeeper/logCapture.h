/*
 * Test helper: collects the messages of every log record while it lives.
 */
#pragma once

#include "base/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

class LogCapture {
public:
   LogCapture()
   {
      /* Set before the output is added, because Collect gets no context pointer and finds the
         object through Current. A second capture alive at the same time would take over the first
         one's messages. */
      Current() = this;
      output = Log_NewCustomOutputEx("capture", Collect, LOG_OUTPUT_FLAG_SYNC);
      EXPECT_TRUE(Log_AddOutput(output));
   }
   ~LogCapture()
   {
      Log_FreeOutput(output);
      Current() = nullptr;
   }
   std::string Text()
   {
      /* Collect may run on another logging thread, so the copy is made under its lock. */
      std::lock_guard<std::mutex> g(lock);
      return text;
   }

private:
   static LogCapture *&Current()
   {
      static LogCapture *current = nullptr;
      return current;
   }
   static void Collect(const LogRecord *, const char *message)
   {
      LogCapture *c = Current();
      if (c != nullptr) {
         std::lock_guard<std::mutex> g(c->lock);
         c->text += message;
      }
   }

   LogOutput *output;
   std::mutex lock;
   std::string text;
};
