/*
 * User messages and the message locale (see msg.h).
 */
#include "base/msg.h"

#include "base/log.h"
#include "base/util.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Builds lists of user messages from marked printf formats and delivers them to the log and to the
// installed callbacks. Creating or appending from a format runs MakeItem, which splits off the
// identifier and formats at once, so a list holds finished text and needs no arguments later.
// Posting and hinting write the list out first, then pass its joined text to a callback copied out
// of msgState. That global also keeps the language chosen per domain. Its mutex guards the
// callbacks and the map, while lists have no lock of their own.
struct MsgList {
   struct Item {
      std::string id;
      std::string text;
   };
   std::vector<Item> items;
};

namespace {

struct MsgState {
   std::mutex lock;
   bool haveCallback = false;
   MsgCallback callback = {};
   std::map<std::string, std::string> locales;  // domain -> language
};

MsgState msgState;

std::string
FormatV(const char *fmt, va_list args)
{
   va_list copy;
   // Measuring consumes the va_list it is given, so it runs on a copy and leaves args intact for
   // the second pass.
   va_copy(copy, args);
   int n = vsnprintf(NULL, 0, fmt, copy);
   va_end(copy);
   if (n < 0) {
      return fmt;  // a format the C library refuses: keep it as plain text
   }
   // The extra byte takes the terminator that vsnprintf writes, and the resize drops it again. For
   // "a%d" with 12, n is 3, the buffer has 4 bytes and the result is "a12".
   std::string out((size_t)n + 1, '\0');
   vsnprintf(&out[0], out.size(), fmt, args);
   out.resize((size_t)n);
   return out;
}

/* One message from a localisable text and its arguments. */
MsgList::Item
MakeItem(const char *idFmt, va_list args)
{
   MsgList::Item item;
   const char *fmt = idFmt;
   const size_t magicLen = sizeof MSG_MAGIC - 1;
   // When the marker matches, the text has at least magicLen characters, so the index reads at
   // worst the terminator.
   if (strncmp(idFmt, MSG_MAGIC, magicLen) == 0 && idFmt[magicLen] == '(') {
      const char *idStart = idFmt + magicLen + 1;
      const char *idEnd = strchr(idStart, ')');
      if (idEnd != NULL) {
         // "@&!*@*@(msg.a)Hi %d" gives the identifier "msg.a" and the format "Hi %d". Without a
         // closing parenthesis, fmt stays at the start and the marker is shown as text.
         item.id.assign(idStart, (size_t)(idEnd - idStart));
         fmt = idEnd + 1;
      }
   }
   /* No catalogue is installed: the text given is the text in every language. */
   item.text = FormatV(fmt, args);
   return item;
}

const char *
SeverityName(MsgSeverity severity)
{
   switch (severity) {
   case MSG_INFO:         return "Info";
   case MSG_INFO_TIMEOUT: return "Info";
   case MSG_WARNING:      return "Warning";
   case MSG_ERROR:        return "Error";
   }
   return "Unknown";
}

// Hands out a copy taken under the lock, so callers run the callback unlocked. A callback may then
// call Msg_SetCallback without deadlocking on the non-recursive mutex.
bool
GetCallback(MsgCallback *out)
{
   std::lock_guard<std::mutex> guard(msgState.lock);
   *out = msgState.callback;
   return msgState.haveCallback;
}

/* Writes the lines of a list with Log (shown elsewhere) or Warning (shown only here). */
void
WriteList(const char *what, const MsgList *list, bool asWarning)
{
   auto out = asWarning ? Warning : Log;
   out("%s\n", what);
   for (const MsgList::Item &item : list->items) {
      // A line break is added only where the text lacks one, so each message ends its own log
      // line.
      bool newline = !item.text.empty() && item.text.back() == '\n';
      out("[%s] %s%s", item.id.c_str(), item.text.c_str(), newline ? "" : "\n");
   }
}

}  // namespace

MsgList *
MsgList_VCreate(const char *idFmt, va_list args)
{
   VERIFY(idFmt != NULL);
   MsgList *list = new MsgList();
   list->items.push_back(MakeItem(idFmt, args));
   return list;
}

MsgList *
MsgList_Create(const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   MsgList *list = MsgList_VCreate(idFmt, args);
   va_end(args);
   return list;
}

void
MsgList_VAppend(MsgList **list, const char *idFmt, va_list args)
{
   VERIFY(list != NULL && idFmt != NULL);
   if (*list == NULL) {
      *list = new MsgList();
   }
   (*list)->items.push_back(MakeItem(idFmt, args));
}

void
MsgList_Append(MsgList **list, const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   MsgList_VAppend(list, idFmt, args);
   va_end(args);
}

void
MsgList_AppendMsgList(MsgList **list, MsgList *other)
{
   VERIFY(list != NULL);
   if (other == NULL) {
      return;
   }
   // An empty destination adopts the other list itself, so no item is moved and nothing is
   // deleted.
   if (*list == NULL) {
      *list = other;
      return;
   }
   // Appending a list to itself would grow the vector while iterating over it and then delete the
   // result.
   VERIFY(*list != other);
   for (MsgList::Item &item : other->items) {
      (*list)->items.push_back(std::move(item));
   }
   delete other;
}

void
MsgList_Free(MsgList *list)
{
   delete list;
}

// The pointer refers to storage inside the first item, so freeing the list or appending to it can
// invalidate it.
const char *
MsgList_GetMsgID(const MsgList *list)
{
   return list == NULL || list->items.empty() ? "" : list->items[0].id.c_str();
}

// Texts are joined with no separator, so line breaks come only from the texts themselves.
char *
MsgList_ToString(const MsgList *list)
{
   std::string out;
   if (list != NULL) {
      for (const MsgList::Item &item : list->items) {
         out += item.text;
      }
   }
   return UtilSafeStrdup1(out.c_str());
}

void
MsgList_Log(const MsgList *list)
{
   if (list != NULL) {
      WriteList("MsgList:", list, false);
   }
}

void
Msg_SetCallback(const MsgCallback *callback)
{
   std::lock_guard<std::mutex> guard(msgState.lock);
   msgState.haveCallback = callback != NULL;
   msgState.callback = callback != NULL ? *callback : MsgCallback{};
}

void
Msg_PostMsgList(MsgSeverity severity, const MsgList *list)
{
   if (list == NULL) {
      return;
   }
   MsgCallback cb;
   // GetCallback must run first because it fills cb. An installed set with a NULL post counts as
   // no callback, which sends the list to Warning instead of Log.
   bool haveCallback = GetCallback(&cb) && cb.post != NULL;
   std::string what = std::string("Msg_Post: ") + SeverityName(severity);
   WriteList(what.c_str(), list, !haveCallback);
   if (haveCallback) {
      char *text = MsgList_ToString(list);
      cb.post(text);
      // The text lives only for the duration of the callback, which must copy what it wants to
      // keep.
      free(text);
   }
}

void
Msg_Post(MsgSeverity severity, const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   MsgList *list = MsgList_VCreate(idFmt, args);
   va_end(args);
   Msg_PostMsgList(severity, list);
   MsgList_Free(list);
}

int
Msg_Hint(const char *idFmt, ...)
{
   va_list args;
   va_start(args, idFmt);
   MsgList *list = MsgList_VCreate(idFmt, args);
   va_end(args);

   MsgCallback cb;
   bool haveCallback = GetCallback(&cb) && cb.hint != NULL;
   WriteList("Msg_Hint:", list, !haveCallback);
   // Stays 0 when no hint callback exists, so callers can't tell that from a callback answering 0.
   int answer = 0;
   if (haveCallback) {
      char *text = MsgList_ToString(list);
      answer = cb.hint(text);
      free(text);
   }
   MsgList_Free(list);
   return answer;
}

void
Msg_Exit(void)
{
   std::lock_guard<std::mutex> guard(msgState.lock);
   msgState.haveCallback = false;
   msgState.callback = MsgCallback{};
   msgState.locales.clear();
}

char *
Msg_GetUserLanguage(void)
{
   const char *value = NULL;
   for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      value = getenv(name);
      // An empty variable counts as unset, so LC_ALL="" lets LC_MESSAGES decide.
      if (value != NULL && value[0] != '\0') {
         break;
      }
      value = NULL;
   }
   std::string lang;
   if (value != NULL) {
      for (const char *p = value; *p != '\0' && *p != '_' && *p != '.' && *p != '@'; p++) {
         lang.push_back((char)tolower((unsigned char)*p));
      }
   }
   bool letters = !lang.empty();
   for (char c : lang) {
      letters = letters && c >= 'a' && c <= 'z';
   }
   // "C.UTF-8" is cut to "c" and becomes "en". So does "pt-BR", since the hyphen doesn't end the
   // scan and fails the letters test.
   if (!letters || lang == "c" || lang == "posix") {
      lang = "en";
   }
   return UtilSafeStrdup1(lang.c_str());
}

Bool
Msg_SetLocale(const char *language, const char *domain)
{
   VERIFY(language != NULL && domain != NULL);
   std::lock_guard<std::mutex> guard(msgState.lock);
   msgState.locales[domain] = language;
   return TRUE;
}

const char *
Msg_GetLocale(const char *domain)
{
   if (domain == NULL) {
      return NULL;
   }
   std::lock_guard<std::mutex> guard(msgState.lock);
   auto it = msgState.locales.find(domain);
   // Map nodes don't move, so selecting a language for another domain leaves this pointer valid.
   // Setting this domain again or Msg_Exit ends its life.
   return it == msgState.locales.end() ? NULL : it->second.c_str();
}
