/*
 * The process preference store (see preference.h).
 */
#include "base/preference.h"

#include "base/dictionary.h"
#include "base/dictionaryInt.h"
#include "base/log.h"
#include "base/util.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Holds the settings of the process as strings in one dictionary behind one mutex, and converts
// them to typed values when they are read. Getters copy the text out under the lock and parse it
// after releasing it; an unset key yields the caller's default, and so does text that does not
// parse, with a warning. The mutex is not recursive, so code that holds it must not call a
// function that takes it. The dictionary is created on demand, so settings can be read or made
// before Preference_Init. The Config_ functions read this same store.
struct PreferenceState {
   std::mutex lock;
   Dictionary *dict = NULL;  // created on first use
   bool initialized = false;
   bool userPreferencesDisabled = false;
};

PreferenceState prefs;

/* The store, created on first use; prefs.lock must be held. */
Dictionary *
Store()
{
   if (prefs.dict == NULL) {
      prefs.dict = Dictionary_Create();
      VERIFY(prefs.dict != NULL);
   }
   return prefs.dict;
}

/* A copy of the raw value of key, or false when it is not set. */
bool
GetRaw(const char *key, std::string *value)
{
   VERIFY(key != NULL);
   std::lock_guard<std::mutex> guard(prefs.lock);
   // The check and the read share one lock, so the key cannot be unset between them.
   if (!Dict_IsSet(Store(), key)) {
      return false;
   }
   char *v = Dict_GetString(Store(), NULL, key);
   // The caller gets its own copy, which stays valid when another thread changes or frees the
   // store.
   value->assign(v);
   free(v);
   return true;
}

bool
GetInteger(const char *key, int64 min, int64 max, int64 *out)
{
   std::string v;
   if (!GetRaw(key, &v)) {
      return false;
   }
   // The caller may use *out only when the result is true. The warning names the key but not the
   // value.
   if (!DictionaryParseInt64(v.c_str(), min, max, out)) {
      Warning("Preference: %s is not an integer in range; using the default\n", key);
      return false;
   }
   return true;
}

/* Words that make a key secret wherever they stand in it (lower case). */
const char *const secretWords[] = {
   "password", "passwd", "passphrase", "secret", "credential", "token",
};

/* Endings of the last dotted part of a key that make it secret (lower case). */
const char *const secretLastParts[] = {
   "key", "privatekey", "apikey", "authkey", "sessionkey",
};

}  // namespace

Bool
Preference_Init(void)
{
   std::lock_guard<std::mutex> guard(prefs.lock);
   Store();
   prefs.initialized = true;
   return TRUE;
}

void
Preference_Exit(void)
{
   std::lock_guard<std::mutex> guard(prefs.lock);
   Dictionary_Free(prefs.dict);
   // With the pointer cleared, a later access creates an empty store instead of using the freed
   // one.
   prefs.dict = NULL;
   prefs.initialized = false;
   prefs.userPreferencesDisabled = false;
}

void
Preference_DisableUserPreferences(void)
{
   std::lock_guard<std::mutex> guard(prefs.lock);
   prefs.userPreferencesDisabled = true;
}

Bool
Preference_SetFromString(const char *text, Bool overwrite)
{
   char *key = NULL;
   char *value = NULL;
   if (!Dictionary_ParseEntry(text, &key, &value)) {
      /* The text may carry a secret: name only the failure. */
      Warning("Preference: not a key=value setting; ignored\n");
      return FALSE;
   }
   {
      std::lock_guard<std::mutex> guard(prefs.lock);
      // Without overwrite an existing value wins: a=2 after a=1 leaves 1. The result is still
      // TRUE, as it tells only that the text was well formed. Check and write stay under one lock
      // so that no other setter comes between them.
      if (overwrite || !Dict_IsSet(Store(), key)) {
         VERIFY(Dict_SetString(Store(), key, value));
      }
   }
   // The parser allocated both strings for this function.
   free(key);
   free(value);
   return TRUE;
}

Bool
Preference_SetString(const char *key, const char *value)
{
   // A NULL key is refused here, while the lookups below treat it as a fatal error.
   if (key == NULL || value == NULL) {
      return FALSE;
   }
   std::lock_guard<std::mutex> guard(prefs.lock);
   return Dict_SetString(Store(), key, value);
}

Bool
Preference_IsSet(const char *key)
{
   VERIFY(key != NULL);
   std::lock_guard<std::mutex> guard(prefs.lock);
   return Dict_IsSet(Store(), key);
}

Bool
Preference_Unset(const char *key)
{
   VERIFY(key != NULL);
   std::lock_guard<std::mutex> guard(prefs.lock);
   return Dict_Unset(Store(), key);
}

Bool
Preference_GetBool(Bool defaultValue, const char *key)
{
   std::string v;
   Bool result;
   if (!GetRaw(key, &v)) {
      return defaultValue;
   }
   // Parsed from the private copy, with the lock already released.
   if (!DictionaryParseBool(v.c_str(), &result)) {
      Warning("Preference: %s is not a boolean; using the default\n", key);
      return defaultValue;
   }
   return result;
}

int32
Preference_GetLong(int32 defaultValue, const char *key)
{
   int64 v;
   // The range given to the parser makes the cast lossless: 3000000000 is out of range and yields
   // the default, not a truncated number.
   return GetInteger(key, INT32_MIN, INT32_MAX, &v) ? (int32)v : defaultValue;
}

int64
Preference_GetInt64(int64 defaultValue, const char *key)
{
   int64 v;
   return GetInteger(key, INT64_MIN, INT64_MAX, &v) ? v : defaultValue;
}

int32
Preference_GetTriState(int32 defaultValue, const char *key)
{
   std::string v;
   Bool b;
   if (!GetRaw(key, &v)) {
      return defaultValue;
   }
   // Booleans are tried first and give 1 or 0. The word "default", in any case, gives -1 and not
   // the defaultValue argument, which is for unset or unreadable values.
   if (DictionaryParseBool(v.c_str(), &b)) {
      return b ? 1 : 0;
   }
   if (v == "-1" || strcasecmp(v.c_str(), "default") == 0) {
      return -1;
   }
   Warning("Preference: %s is not a tri-state; using the default\n", key);
   return defaultValue;
}

char *
Preference_GetString(const char *defaultValue, const char *key)
{
   std::string v;
   // The default is duplicated too, so the caller frees the result the same way in both cases.
   return GetRaw(key, &v) ? UtilSafeStrdup1(v.c_str()) : UtilSafeStrdup1(defaultValue);
}

char *
Preference_GetPathName(const char *defaultValue, const char *key)
{
   char *path = Preference_GetString(defaultValue, key);
   const char *home = getenv("HOME");
   // Only "~" alone or "~/..." is expanded. A form such as "~name/x" is returned unchanged, as is
   // any path when HOME is unset or empty.
   if (path == NULL || path[0] != '~' || (path[1] != '\0' && path[1] != '/') ||
       home == NULL || home[0] == '\0') {
      return path;
   }
   // Skips the tilde and keeps the slash: with HOME set to /home/u, "~/vm" becomes "/home/u/vm".
   std::string expanded = std::string(home) + (path + 1);
   free(path);
   return UtilSafeStrdup1(expanded.c_str());
}

Bool
Preference_IsSecretKey(const char *key)
{
   if (key == NULL) {
      return FALSE;
   }
   std::string lower(key);
   // The lambda takes unsigned char because tolower is undefined for negative char values.
   std::transform(lower.begin(), lower.end(), lower.begin(),
                  [](unsigned char c) { return (char)tolower(c); });
   for (const char *w : secretWords) {
      // These words count anywhere in the key, so "login.tokenCount" is secret as well.
      if (lower.find(w) != std::string::npos) {
         return TRUE;
      }
   }
   size_t dot = lower.rfind('.');
   // A key without a dot is its own last part.
   std::string last = dot == std::string::npos ? lower : lower.substr(dot + 1);
   for (const char *w : secretLastParts) {
      size_t n = strlen(w);
      // Longer endings match as suffixes: "web.userApiKey" ends in "apikey" and is secret. The
      // three-letter "key" must be the whole last part, so "disk.key" is secret but "ui.hotkey" is
      // not.
      if (last.size() >= n && last.compare(last.size() - n, n, w) == 0 &&
          (last.size() == n || n > 3)) {
         return TRUE;
      }
   }
   return FALSE;
}

namespace {

void
CollectEntry(const char *key, const char *value, void *clientData)
{
   auto *out = static_cast<std::vector<std::pair<std::string, std::string>> *>(clientData);
   // Copies both strings, since the entries are used after the lock is released.
   out->emplace_back(key, value);
}

}  // namespace

void
Preference_Log(void)
{
   std::vector<std::pair<std::string, std::string>> entries;
   {
      // The lock covers only the copying; sorting and logging run without it, so other threads are
      // not held up by log output.
      std::lock_guard<std::mutex> guard(prefs.lock);
      Dictionary_Iterate(Store(), CollectEntry, &entries);
   }
   // Sorts by key, which makes the log order independent of the dictionary's.
   std::sort(entries.begin(), entries.end());
   for (const auto &kv : entries) {
      // The key is still logged, so one can see that a secret is set without seeing its value.
      if (Preference_IsSecretKey(kv.first.c_str())) {
         Log("Preference: %s = <masked>\n", kv.first.c_str());
      } else {
         char *quoted = DictionaryQuoteValue(kv.second.c_str());
         Log("Preference: %s = %s\n", kv.first.c_str(), quoted);
         free(quoted);
      }
   }
}

Bool
Config_GetBool(Bool defaultValue, const char *key)
{
   // Config_ and Preference_ names share one set of keys, so a value set through
   // Preference_SetString is seen here too.
   return Preference_GetBool(defaultValue, key);
}

int32
Config_GetLong(int32 defaultValue, const char *key)
{
   return Preference_GetLong(defaultValue, key);
}

int64
Config_GetInt64(int64 defaultValue, const char *key)
{
   return Preference_GetInt64(defaultValue, key);
}

int32
Config_GetTriState(int32 defaultValue, const char *key)
{
   return Preference_GetTriState(defaultValue, key);
}

char *
Config_GetString(const char *defaultValue, const char *key)
{
   // As with the function it forwards to, the caller owns the returned string.
   return Preference_GetString(defaultValue, key);
}

char *
Config_GetPathName(const char *defaultValue, const char *key)
{
   return Preference_GetPathName(defaultValue, key);
}
