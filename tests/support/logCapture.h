/*
 * The log capture of the tests: collects the log records written while it
 * lives (or until Stop), through a log output of its own, with each
 * record's level. One capture collects at a time; records may come from
 * any thread.
 *
 * A capture made while no other log output exists also receives the
 * records the log kept from before (the first output added gets them at
 * once); LevelLogCapture leaves those out.
 */
#pragma once

#include "base/log.h"

#include <mutex>
#include <string>
#include <vector>

struct LoggedLine {
   uint32 level;
   std::string text;   /* the message without its newline */
};

class LogCapture {
public:
   LogCapture() : LogCapture(true) {}
   ~LogCapture() { Stop(); }
   LogCapture(const LogCapture &) = delete;
   LogCapture &operator=(const LogCapture &) = delete;

   /* Stops collecting; returns the messages, one per record, joined. */
   std::string Stop()
   {
      if (output_ != nullptr) {
         Log_FreeOutput(output_);
         output_ = nullptr;
         std::lock_guard<std::mutex> g(Mutex());
         Current() = nullptr;
      }
      return Text();
   }

   /* The messages collected so far, joined (collecting goes on). */
   std::string Text()
   {
      std::string all;
      for (const Record &r : Records()) {
         all += r.message;
      }
      return all;
   }

   /* Every record so far, with its level and without the newline. */
   std::vector<LoggedLine> Lines()
   {
      std::vector<LoggedLine> out;
      for (const Record &r : Records()) {
         out.push_back({ r.level, Strip(r.message) });
      }
      return out;
   }

   /* The lines that start with prefix. */
   std::vector<LoggedLine> Lines(const std::string &prefix)
   {
      std::vector<LoggedLine> out;
      for (const LoggedLine &l : Lines()) {
         if (l.text.rfind(prefix, 0) == 0) {
            out.push_back(l);
         }
      }
      return out;
   }

   /* The lines joined, each ending in a newline. */
   std::string All()
   {
      std::string all;
      for (const LoggedLine &l : Lines()) {
         all += l.text + "\n";
      }
      return all;
   }

   /* Stops; the messages that start with prefix, in order, without their newline. */
   std::vector<std::string> Messages(const std::string &prefix)
   {
      Stop();
      std::vector<std::string> out;
      for (const LoggedLine &l : Lines(prefix)) {
         out.push_back(l.text);
      }
      return out;
   }

   /* Whether one record's message is exactly text, with or without its newline. */
   bool Has(const std::string &text)
   {
      for (const Record &r : Records()) {
         if (r.message == text || Strip(r.message) == text) {
            return true;
         }
      }
      return false;
   }

   /* The index of the first record at or after from whose message contains
    * text, or -1. */
   int Find(const std::string &text, int from = 0)
   {
      std::vector<Record> records = Records();
      for (size_t i = size_t(from); i < records.size(); i++) {
         if (records[i].message.find(text) != std::string::npos) {
            return int(i);
         }
      }
      return -1;
   }

   /* Stops; whether the joined messages contain text. */
   bool Contains(const std::string &text) { return Stop().find(text) != std::string::npos; }

   /* Whether a message since the last Saw contains text; forgets those messages. */
   bool Saw(const std::string &text)
   {
      bool found = false;
      std::lock_guard<std::mutex> g(Mutex());
      for (const Record &r : records_) {
         found = found || r.message.find(text) != std::string::npos;
      }
      records_.clear();
      return found;
   }

protected:
   /* withBacklog: also the records the log kept from before the first output. */
   explicit LogCapture(bool withBacklog)
   {
      if (withBacklog) {
         Attach();
      }
      /* Not under the mutex: the first output added receives the earlier
       * records at once. */
      output_ = Log_NewCustomOutputEx("capture", Collect, LOG_OUTPUT_FLAG_SYNC);
      Log_AddOutput(output_);
      if (!withBacklog) {
         Attach();
      }
   }

private:
   struct Record {
      uint32 level;
      std::string message;
   };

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
   static std::string Strip(const std::string &m)
   {
      return !m.empty() && m.back() == '\n' ? m.substr(0, m.size() - 1) : m;
   }
   static void Collect(const LogRecord *record, const char *message)
   {
      std::lock_guard<std::mutex> g(Mutex());
      if (Current() != nullptr) {
         Current()->records_.push_back({ record->level, message });
      }
   }

   void Attach()
   {
      std::lock_guard<std::mutex> g(Mutex());
      Current() = this;
   }
   std::vector<Record> Records()
   {
      std::lock_guard<std::mutex> g(Mutex());
      return records_;
   }

   LogOutput *output_ = nullptr;
   std::vector<Record> records_;
};

/* A capture without the records from before the first log output. */
class LevelLogCapture : public LogCapture {
public:
   LevelLogCapture() : LogCapture(false) {}
};
