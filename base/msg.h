/*
 * User messages, localisable texts and the message locale.
 *
 * Localisable text format: a fixed marker, the message identifier in
 * parentheses, then the text (a printf format):
 *     "@&!*@*@(msg.log.initFailed)Unable to proceed without a log file.\n"
 * MSG_MAGIC is the marker. Only the text after the identifier is a format;
 * the marker and the identifier are taken literally. A text without the
 * marker (or with an unterminated identifier) has the empty identifier and
 * is all text. No message catalogues are installed on this system, so
 * every message shows its own text in every language.
 *
 * A message list holds one or more messages in order. Posting a list logs
 * it and hands its text to the installed callbacks (or, without them,
 * writes it as a warning).
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstdarg>
#include <cstring>

#define MSG_MAGIC "@&!*@*@"
#define MSG_MAGICAL(s) (::strncmp((s), MSG_MAGIC, sizeof MSG_MAGIC - 1) == 0)

typedef enum MsgSeverity {
   MSG_INFO = 0,
   MSG_INFO_TIMEOUT = 1,
   MSG_WARNING = 2,
   MSG_ERROR = 3,
} MsgSeverity;

typedef struct MsgList MsgList;

MsgList *MsgList_Create(const char *idFmt, ...) PRINTF_DECL(1, 2);
MsgList *MsgList_VCreate(const char *idFmt, va_list args);
/* Appends a message (creating the list when *list is NULL). */
void MsgList_Append(MsgList **list, const char *idFmt, ...) PRINTF_DECL(2, 3);
void MsgList_VAppend(MsgList **list, const char *idFmt, va_list args);
/* Moves the messages of other to the end of *list; other is consumed. */
void MsgList_AppendMsgList(MsgList **list, MsgList *other);
void MsgList_Free(MsgList *list);
/* Identifier of the first message ("" when it has none). */
const char *MsgList_GetMsgID(const MsgList *list);
/* The texts of all messages joined; heap, caller frees. */
char *MsgList_ToString(const MsgList *list);
/* Logs each message as "[<id>] <text>". */
void MsgList_Log(const MsgList *list);

/* The user-interface side of messages. */
typedef struct MsgCallback {
   void (*post)(const char *text);   /* a posted message */
   int (*hint)(const char *text);    /* a hint; the answer is returned by Msg_Hint */
   int (*question)(const char *const *buttons, int defaultAnswer, const char *text); /* never called */
   Bool (*progress)(const char *text, int percent, Bool cancelButton);               /* never called */
} MsgCallback;

/* Installs the callbacks (copied); NULL removes them. */
void Msg_SetCallback(const MsgCallback *callback);

void Msg_Post(MsgSeverity severity, const char *idFmt, ...) PRINTF_DECL(2, 3);
/* Logs the list, then delivers its text. The list stays the caller's. */
void Msg_PostMsgList(MsgSeverity severity, const MsgList *list);
/* Logs and delivers a hint; the callback's answer, 0 without one. */
int Msg_Hint(const char *idFmt, ...) PRINTF_DECL(1, 2);
/* Drops the callbacks and the selected languages. */
void Msg_Exit(void);

/*
 * The user's language from the environment (LC_ALL, LC_MESSAGES, LANG, in
 * that order): "de_DE.UTF-8" gives "de"; unset, "C" or "POSIX" give "en".
 * Heap, caller frees.
 */
char *Msg_GetUserLanguage(void);
/* Selects a language for a message domain. TRUE (no catalogue is needed). */
Bool Msg_SetLocale(const char *language, const char *domain);
/* The language selected for a domain, or NULL; valid until the next change. */
const char *Msg_GetLocale(const char *domain);
