/*
 * Configuration dictionaries: an ordered map of text keys to text values.
 *
 * Dictionary text format (the host's configuration blob and the
 * preference texts use it):
 *
 *   - The text is a sequence of lines ended by "\n" (a "\r" before the
 *     "\n" is dropped). It ends at its last byte or at a NUL byte.
 *   - Blank lines, and lines whose first non-blank character is '#', are
 *     ignored.
 *   - Every other line is one entry: key, equals sign, value.
 *       key   = the text before the first '=', without surrounding blanks
 *               (space, tab). It is not empty, does not start with '#' and
 *               holds no blank, no '"' and no control character. Keys compare
 *               byte for byte (case matters).
 *       value = the text after the first '=', without surrounding blanks.
 *               An unquoted value runs to the end of the line and is taken
 *               as it stands ('#' and '=' inside it are ordinary).
 *               A value that starts with '"' is quoted: it ends at the next
 *               '"' that is not escaped, and only blanks may follow it.
 *               Inside quotes the escapes \\ \" \n \r \t stand for a
 *               backslash, a double quote, a newline, a carriage return and
 *               a tab; any other backslash sequence is an error.
 *   - A key given twice keeps its first position and takes its last value.
 *
 *     # renderer overrides
 *     qel.vk.forceDevice = lavapipe
 *     RemoteDisplay.vnc.key = "YWJj\n"
 *
 * Loading is all or nothing: text with one malformed line changes nothing.
 */
#pragma once

#include "base/vm_basic_types.h"

typedef struct Dictionary Dictionary;

/* Called for each entry in order; key and value live until the next change. */
typedef void (*DictionaryIterateFn)(const char *key, const char *value, void *clientData);

/* A new empty dictionary; NULL only when memory is exhausted. */
Dictionary *Dictionary_Create(void);
void Dictionary_Free(Dictionary *dict);

/*
 * Adds the entries of the text buffer[0 .. size) (up to a NUL byte, if one
 * comes first). FALSE, with the dictionary unchanged and a warning naming
 * the line, when the text does not follow the format.
 */
Bool Dictionary_LoadFromBuffer(Dictionary *dict, const char *buffer, size_t size);
/* Same for the contents of a file; FALSE also when it cannot be read. */
Bool Dictionary_Load(Dictionary *dict, const char *path);

/* The entries as text in the format above (every value quoted); heap, caller frees. */
char *Dictionary_ToText(const Dictionary *dict);

void Dictionary_Iterate(const Dictionary *dict, DictionaryIterateFn fn, void *clientData);
uint32 Dictionary_NumEntries(const Dictionary *dict);
void Dictionary_Clear(Dictionary *dict);

/* Entry access. Getters return the default when the key is absent. */
Bool Dict_IsSet(const Dictionary *dict, const char *key);
/* Heap copy of the value, or of the default (NULL stays NULL); caller frees. */
char *Dict_GetString(const Dictionary *dict, const char *defaultValue, const char *key);
/* FALSE when the key is not valid (see the format). */
Bool Dict_SetString(Dictionary *dict, const char *key, const char *value);
Bool Dict_Unset(Dictionary *dict, const char *key);
/*
 * Typed reads. A value that does not parse as the type gives the default
 * and a warning. Booleans: TRUE/FALSE, yes/no, on/off, 1/0 (any case).
 * Integers: decimal, 0x hexadecimal or 0 octal, within the type's range.
 */
Bool Dict_GetBool(const Dictionary *dict, Bool defaultValue, const char *key);
int32 Dict_GetLong(const Dictionary *dict, int32 defaultValue, const char *key);
int64 Dict_GetInt64(const Dictionary *dict, int64 defaultValue, const char *key);

/*
 * Parses one "key=value" text by the line rules above (the text is one
 * line; no comment form). On success stores heap copies in *key and
 * *value (caller frees both) and returns TRUE.
 */
Bool Dictionary_ParseEntry(const char *text, char **key, char **value);
