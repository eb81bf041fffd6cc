/*
 * Configuration dictionaries and their text format (see dictionary.h).
 */
#include "base/dictionary.h"

#include "base/dictionaryInt.h"
#include "base/log.h"
#include "base/util.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Stores text settings in insertion order with a hash index for lookup, and converts between that
// store and its line-based text. Loading passes each entry line through a shared parser into a
// temporary list, which is applied only once the whole text has parsed. Values stay strings: the
// typed getters parse them at each read, so a badly typed value shows up only then. The vector and
// the index must change together, because the index holds positions in the vector.
struct Dictionary {
   std::vector<std::pair<std::string, std::string>> entries;  // in first-set order
   std::unordered_map<std::string, size_t> index;             // key -> position in entries

   void Set(const std::string &key, const std::string &value)
   {
      auto it = index.find(key);
      if (it != index.end()) {
         entries[it->second].second = value;
      } else {
         // The new entry's position is the size before the append, so the index is filled first.
         index.emplace(key, entries.size());
         entries.emplace_back(key, value);
      }
   }

   // The result points into entries, so a later insertion or removal can invalidate it.
   const std::string *Find(const char *key) const
   {
      if (key == NULL) {
         return NULL;
      }
      auto it = index.find(key);
      return it == index.end() ? NULL : &entries[it->second].second;
   }
};

namespace {

bool
IsBlank(char c)
{
   return c == ' ' || c == '\t';
}

bool
IsKeyChar(unsigned char c)
{
   // Bytes from 0x80 up pass, so UTF-8 keys are accepted; the unsigned type keeps them from
   // comparing as negative.
   return c > 0x20 && c != 0x7f && c != '=' && c != '"';
}

std::string_view
TrimBlanks(std::string_view s)
{
   while (!s.empty() && IsBlank(s.front())) {
      s.remove_prefix(1);
   }
   while (!s.empty() && IsBlank(s.back())) {
      s.remove_suffix(1);
   }
   return s;
}

bool
ValidKey(std::string_view key)
{
   if (key.empty() || key.front() == '#') {
      return false;
   }
   for (char c : key) {
      if (!IsKeyChar((unsigned char)c)) {
         return false;
      }
   }
   return true;
}

/* The value part of an entry line (after the '='), unquoted and unescaped. */
std::optional<std::string>
ParseValue(std::string_view text)
{
   text = TrimBlanks(text);
   // Without an opening quote nothing is unescaped: C:\new stays as typed, and an empty value is
   // valid.
   if (text.empty() || text.front() != '"') {
      // Loaded lines are already split, so a newline can only come from text given to
      // Dictionary_ParseEntry.
      for (char c : text) {
         if (c == '\n' || c == '\0') {
            return std::nullopt;
         }
      }
      return std::string(text);
   }

   std::string value;
   size_t i = 1;
   for (;;) {
      if (i >= text.size()) {
         return std::nullopt;  // no closing quote
      }
      char c = text[i++];
      if (c == '"') {
         break;
      }
      if (c == '\n' || c == '\0') {
         return std::nullopt;
      }
      if (c != '\\') {
         value.push_back(c);
         continue;
      }
      if (i >= text.size()) {
         return std::nullopt;
      }
      switch (text[i++]) {
      case '\\': value.push_back('\\'); break;
      case '"':  value.push_back('"'); break;
      case 'n':  value.push_back('\n'); break;
      case 'r':  value.push_back('\r'); break;
      case 't':  value.push_back('\t'); break;
      default:   return std::nullopt;
      }
   }
   // Here i is just past the closing quote, so trailing blanks pass but "a" b is refused.
   if (!TrimBlanks(text.substr(i)).empty()) {
      return std::nullopt;  // text after the closing quote
   }
   return value;
}

bool
ParseEntryLine(std::string_view line, std::string *key, std::string *value)
{
   // The first '=' splits the line: a = b=c gives key a and value b=c. The outputs are written
   // only on success.
   size_t eq = line.find('=');
   if (eq == std::string_view::npos) {
      return false;
   }
   std::string_view k = TrimBlanks(line.substr(0, eq));
   if (!ValidKey(k)) {
      return false;
   }
   std::optional<std::string> v = ParseValue(line.substr(eq + 1));
   if (!v) {
      return false;
   }
   key->assign(k);
   *value = std::move(*v);
   return true;
}

// Inverse of the quoted branch of ParseValue. Both must know the same five escapes, or written
// text would not read back unchanged.
std::string
Quote(const std::string &value)
{
   std::string out = "\"";
   for (char c : value) {
      switch (c) {
      case '\\': out += "\\\\"; break;
      case '"':  out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:   out.push_back(c); break;
      }
   }
   out.push_back('"');
   return out;
}

// The whole text must equal one of the words, ignoring case. Blanks are not trimmed, so a quoted "
// true " fails, unlike a number in ParseInt64.
bool
ParseBool(const std::string &s, Bool *out)
{
   static const char *const trueWords[] = {"true", "yes", "on", "1"};
   static const char *const falseWords[] = {"false", "no", "off", "0"};
   for (const char *w : trueWords) {
      if (strcasecmp(s.c_str(), w) == 0) {
         *out = TRUE;
         return true;
      }
   }
   for (const char *w : falseWords) {
      if (strcasecmp(s.c_str(), w) == 0) {
         *out = FALSE;
         return true;
      }
   }
   return false;
}

bool
ParseInt64(const std::string &s, int64 min, int64 max, int64 *out)
{
   std::string_view t = TrimBlanks(s);
   if (t.empty()) {
      return false;
   }
   std::string text(t);
   // strtoll sets errno on overflow but does not reset it, so an older error would look like a
   // failure.
   errno = 0;
   char *end = NULL;
   long long v = strtoll(text.c_str(), &end, 0);
   // Rejects overflow, text without digits, trailing text such as 12abc, and values out of range.
   // Base 0 reads 0x10 as 16 and 010 as 8.
   if (errno != 0 || end == text.c_str() || *end != '\0' || v < min || v > max) {
      return false;
   }
   *out = v;
   return true;
}

}  // namespace

Bool
DictionaryParseBool(const char *text, Bool *out)
{
   return ParseBool(text, out);
}

Bool
DictionaryParseInt64(const char *text, int64 min, int64 max, int64 *out)
{
   return ParseInt64(text, min, max, out);
}

char *
DictionaryQuoteValue(const char *value)
{
   return UtilSafeStrdup1(Quote(value).c_str());
}

Dictionary *
Dictionary_Create(void)
{
   return new (std::nothrow) Dictionary();
}

void
Dictionary_Free(Dictionary *dict)
{
   delete dict;
}

Bool
Dictionary_LoadFromBuffer(Dictionary *dict, const char *buffer, size_t size)
{
   if (dict == NULL || (buffer == NULL && size != 0)) {
      return FALSE;
   }
   // strnlen stops at a NUL or at size, so the buffer needs no terminator; a NULL buffer of size 0
   // loads as empty text.
   std::string_view text(buffer == NULL ? "" : buffer, buffer == NULL ? 0 : strnlen(buffer, size));
   std::vector<std::pair<std::string, std::string>> parsed;
   unsigned lineNo = 0;

   while (!text.empty()) {
      size_t nl = text.find('\n');
      // When no newline is left, nl is npos: substr takes the rest and the removal below empties
      // text, which ends the loop.
      std::string_view line = text.substr(0, nl);
      text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
      lineNo++;
      if (!line.empty() && line.back() == '\r') {
         line.remove_suffix(1);
      }
      std::string_view trimmed = TrimBlanks(line);
      if (trimmed.empty() || trimmed.front() == '#') {
         continue;
      }
      std::string key, value;
      if (!ParseEntryLine(trimmed, &key, &value)) {
         Warning("Dictionary: line %u is not a valid entry\n", lineNo);
         return FALSE;
      }
      parsed.emplace_back(std::move(key), std::move(value));
   }
   for (auto &kv : parsed) {
      dict->Set(kv.first, kv.second);
   }
   return TRUE;
}

Bool
Dictionary_Load(Dictionary *dict, const char *path)
{
   if (dict == NULL || path == NULL) {
      return FALSE;
   }
   std::ifstream in(path, std::ios::binary);
   if (!in) {
      Warning("Dictionary: cannot open %s\n", path);
      return FALSE;
   }
   std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   if (in.bad()) {
      Warning("Dictionary: cannot read %s\n", path);
      return FALSE;
   }
   return Dictionary_LoadFromBuffer(dict, contents.data(), contents.size());
}

char *
Dictionary_ToText(const Dictionary *dict)
{
   std::string out;
   if (dict != NULL) {
      // Quoting every value keeps surrounding blanks and embedded newlines, which the unquoted
      // form would lose.
      for (const auto &kv : dict->entries) {
         out += kv.first;
         out += " = ";
         out += Quote(kv.second);
         out += '\n';
      }
   }
   return UtilSafeStrdup1(out.c_str());
}

void
Dictionary_Iterate(const Dictionary *dict, DictionaryIterateFn fn, void *clientData)
{
   if (dict == NULL || fn == NULL) {
      return;
   }
   /* A snapshot, so that the callback may change the dictionary. */
   std::vector<std::pair<std::string, std::string>> snapshot = dict->entries;
   // Entries the callback adds or removes do not affect what this run visits.
   for (const auto &kv : snapshot) {
      fn(kv.first.c_str(), kv.second.c_str(), clientData);
   }
}

uint32
Dictionary_NumEntries(const Dictionary *dict)
{
   return dict == NULL ? 0 : (uint32)dict->entries.size();
}

void
Dictionary_Clear(Dictionary *dict)
{
   if (dict != NULL) {
      dict->entries.clear();
      dict->index.clear();
   }
}

Bool
Dict_IsSet(const Dictionary *dict, const char *key)
{
   return dict != NULL && dict->Find(key) != NULL;
}

char *
Dict_GetString(const Dictionary *dict, const char *defaultValue, const char *key)
{
   const std::string *v = dict == NULL ? NULL : dict->Find(key);
   return UtilSafeStrdup1(v != NULL ? v->c_str() : defaultValue);
}

Bool
Dict_SetString(Dictionary *dict, const char *key, const char *value)
{
   // The value needs no check, since Quote can escape a newline in it; a key has no quoted form,
   // so it must fit the format.
   if (dict == NULL || key == NULL || value == NULL || !ValidKey(key)) {
      return FALSE;
   }
   dict->Set(key, value);
   return TRUE;
}

Bool
Dict_Unset(Dictionary *dict, const char *key)
{
   if (dict == NULL || key == NULL) {
      return FALSE;
   }
   auto it = dict->index.find(key);
   if (it == dict->index.end()) {
      return FALSE;
   }
   // Copied out first, because erasing the index entry invalidates the iterator.
   size_t pos = it->second;
   dict->entries.erase(dict->entries.begin() + (ptrdiff_t)pos);
   dict->index.erase(it);
   // Later entries have moved down by one: removing position 1 of 4 turns positions 2 and 3 into 1
   // and 2. This walks the whole index, so the cost grows with its size.
   for (auto &e : dict->index) {
      if (e.second > pos) {
         e.second--;
      }
   }
   return TRUE;
}

Bool
Dict_GetBool(const Dictionary *dict, Bool defaultValue, const char *key)
{
   const std::string *v = dict == NULL ? NULL : dict->Find(key);
   Bool result;
   if (v == NULL) {
      return defaultValue;
   }
   // A missing key gives the default silently; only a present but unreadable value warns.
   if (!ParseBool(*v, &result)) {
      Warning("Dictionary: %s is not a boolean; using the default\n", key);
      return defaultValue;
   }
   return result;
}

int32
Dict_GetLong(const Dictionary *dict, int32 defaultValue, const char *key)
{
   const std::string *v = dict == NULL ? NULL : dict->Find(key);
   int64 result;
   if (v == NULL) {
      return defaultValue;
   }
   // Parsed in 64 bits against the 32-bit range, so 3000000000 gives the default instead of a
   // truncated number.
   if (!ParseInt64(*v, INT32_MIN, INT32_MAX, &result)) {
      Warning("Dictionary: %s is not a 32-bit integer; using the default\n", key);
      return defaultValue;
   }
   return (int32)result;
}

int64
Dict_GetInt64(const Dictionary *dict, int64 defaultValue, const char *key)
{
   const std::string *v = dict == NULL ? NULL : dict->Find(key);
   int64 result;
   if (v == NULL) {
      return defaultValue;
   }
   if (!ParseInt64(*v, INT64_MIN, INT64_MAX, &result)) {
      Warning("Dictionary: %s is not a 64-bit integer; using the default\n", key);
      return defaultValue;
   }
   return result;
}

Bool
Dictionary_ParseEntry(const char *text, char **key, char **value)
{
   if (text == NULL || key == NULL || value == NULL) {
      return FALSE;
   }
   std::string_view line(text);
   // The line end is optional: one newline, then one carriage return, are dropped in that order.
   if (!line.empty() && line.back() == '\n') {
      line.remove_suffix(1);
   }
   if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
   }
   std::string k, v;
   // Text starting with '#' fails here, because ValidKey refuses such a key. On failure *key and
   // *value are left untouched, so the caller has nothing to free.
   if (!ParseEntryLine(TrimBlanks(line), &k, &v)) {
      return FALSE;
   }
   *key = UtilSafeStrdup1(k.c_str());
   *value = UtilSafeStrdup1(v.c_str());
   return TRUE;
}
