/*
 * Process preferences and configuration reads.
 *
 * One process-wide store of key=value settings (see base/dictionary.h for
 * the key and value rules). It can be used before Preference_Init, so a
 * command line may set values first. All functions are thread-safe.
 *
 * Every getter takes the default first and the key second; a key that is
 * not set (or whose value does not parse as the type) gives the default.
 * String results are heap copies that the caller frees (a NULL default
 * stays NULL).
 *
 * The Config_ family reads the same store.
 */
#pragma once

#include "base/vm_basic_types.h"

/* Marks the store initialised. Settings made before are kept. */
Bool Preference_Init(void);
/* Empties the store and returns it to the state before Preference_Init. */
void Preference_Exit(void);

/*
 * This library reads no per-user preference file; the call is kept so that
 * programs can state that they never want one. Call before Preference_Init.
 */
void Preference_DisableUserPreferences(void);

/*
 * Stores the setting of a "key=value" text (one line of the dictionary
 * format). With overwrite FALSE an existing value is kept. FALSE when the
 * text is not a valid entry (nothing is stored).
 */
Bool Preference_SetFromString(const char *text, Bool overwrite);
/* Stores or replaces one value. FALSE when the key is not valid. */
Bool Preference_SetString(const char *key, const char *value);
Bool Preference_IsSet(const char *key);
Bool Preference_Unset(const char *key);

Bool Preference_GetBool(Bool defaultValue, const char *key);
int32 Preference_GetLong(int32 defaultValue, const char *key);
int64 Preference_GetInt64(int64 defaultValue, const char *key);
/* -1 (not set), 0 or 1; a boolean value gives 0 or 1, "-1" or "default" gives -1. */
int32 Preference_GetTriState(int32 defaultValue, const char *key);
char *Preference_GetString(const char *defaultValue, const char *key);
/* As Preference_GetString, with a leading "~" (alone or before '/') replaced by $HOME. */
char *Preference_GetPathName(const char *defaultValue, const char *key);

/*
 * Logs every setting, one line each, in key order:
 *   Preference: <key> = "<value>"
 * The value is written with the dictionary escapes. The value of a key that
 * names a password, secret, credential, token or key (for example
 * "RemoteDisplay.clientPassword", "RemoteDisplay.vnc.key") is not written:
 *   Preference: <key> = <masked>
 */
void Preference_Log(void);
/* Whether Preference_Log masks the value of this key. */
Bool Preference_IsSecretKey(const char *key);

Bool Config_GetBool(Bool defaultValue, const char *key);
int32 Config_GetLong(int32 defaultValue, const char *key);
int64 Config_GetInt64(int64 defaultValue, const char *key);
int32 Config_GetTriState(int32 defaultValue, const char *key);
char *Config_GetString(const char *defaultValue, const char *key);
char *Config_GetPathName(const char *defaultValue, const char *key);
