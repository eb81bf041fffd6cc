/*
 * The configuration record: filled once at power-on, from the host's blob or
 * from the preferences, then its first page is read-only until power-off.
 */
#include "public/qelConfig.h"

#include "base/dictionary.h"
#include "base/log.h"
#include "base/preference.h"
#include "base/str.h"
#include "base/util.h"
#include "main/qel.h"
#include "main/qelLocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/* The record alone owns its first page, so protecting it guards nothing else. */
alignas(QEL_CONFIG_PROTECTED_SIZE) QELConfig record;

/* Fields a host image may not set: they are zero in the record whatever it sent. */
struct ForcedZeroField {
   size_t offset;
   size_t size;
};

constexpr ForcedZeroField forcedZeroFields[] = {
   {offsetof(QELConfig, qelReplayStartRecordingAtPowerOn), sizeof(Bool)},
   {offsetof(QELConfig, require3dRendererAvailable), sizeof(Bool)},
   {offsetof(QELConfig, requireHUXRenderer), sizeof(Bool)},
   {offsetof(QELConfig, rendererChoice), sizeof(uint32)},
   {offsetof(QELConfig, backendSwitchStress), sizeof(int32)},
   {offsetof(QELConfig, noKey74c), sizeof(uint32)},
};

void
ClearForcedZeroFields(uint8 *image)
{
   for (const ForcedZeroField &f : forcedZeroFields) {
      memset(image + f.offset, 0, f.size);
   }
}

char **
StringField(QELConfig *config, size_t offset)
{
   return reinterpret_cast<char **>(reinterpret_cast<uint8 *>(config) + offset);
}

void
ProtectFirstPage(Bool protect)
{
   QELHost_MemProtect(&record, QEL_CONFIG_PROTECTED_SIZE, protect);
}

void
SetValid(uint8 valid)
{
   __atomic_store_n(&record.valid, valid, __ATOMIC_RELEASE);
}

/* The level of a setting v: 5 when 0, else v + 8 up to 23 (unsigned). */
uint32
LevelOfSetting(uint32 v)
{
   if (v == 0) {
      return 5;
   }
   return v >= 15 ? 23 : v + 8;
}

/* Log levels from the renderer's own preferences, in both modes. */
void
QELConfig_SetLogLevels(void)
{
   uint32 all = std::max(uint32(Preference_GetLong(0, "loglevel.qelAll")),
                         uint32(Preference_GetLong(0, "loglevel.qelAll.mtt")));
   record.logLevelAll = all;
   uint32 base = LevelOfSetting(all);

   for (int i = 0; i < QEL_CONFIG_NUM_LOG_GROUPS; i++) {
      const char *group = QELConfigLogGroups[i];
      char key[64];
      VERIFY(Str_Snprintf(key, sizeof key, "loglevel.%s", group) >= 0);

      uint32 v = uint32(Preference_GetLong(0, key));
      record.logLevelGroups[i] = v;
      uint32 level = std::max(LevelOfSetting(v), base);
      uint32 existing = Log_GetLogLevel(Log_LookupGroupNumber(group));
      if (existing != LOG_LEVEL_UNSET) {
         level = std::max(level, existing);
      }
      VERIFY(Log_SetLogLevel(group, level));
   }
}

/* The renderer's own preferences. */
constexpr QELConfigSource prefsSource = {
   Preference_GetBool,   Preference_GetLong,   Preference_GetTriState,
   Preference_GetInt64,  Preference_GetString, Preference_GetPathName,
   Config_GetBool,       Config_GetLong,       QEL_RoleAllowsUnsafeFeatures,
};

} // namespace

Bool
QELConfig_IsValid(void)
{
   return __atomic_load_n(&record.valid, __ATOMIC_ACQUIRE) != 0;
}

Bool
QELConfig_IsRemote3dEnabled(void)
{
   return QELConfig_Get()->enableRemoteQEL3d != 0;
}

const QELConfig *
QELConfig_Get(void)
{
   return QELConfig_IsValid() ? &record : QELConfig_GetDefaults();
}

Bool
QELConfig_LoadFromHost(void *blob, size_t size)
{
   QELConfig_CheckKeyTable();

   if (blob == NULL || size < QEL_CONFIG_BLOB_MIN_SIZE) {
      Warning("QELConfig: Configuration blob too small (size=%zu, minimum=%zu)\n",
              blob == NULL ? size_t(0) : size, size_t(QEL_CONFIG_BLOB_MIN_SIZE));
      return FALSE;
   }

   uint8 *bytes = static_cast<uint8 *>(blob);
   QELConfigBlobHead head;
   memcpy(&head, bytes, sizeof head);
   if (head.recordSize != QEL_CONFIG_SIZE) {
      Warning("QELConfig: Configuration record size mismatch (found=%lu, expected=%u)\n",
              (unsigned long)head.recordSize, QEL_CONFIG_SIZE);
      return FALSE;
   }

   /*
    * The blob is shared with the host, which may change it at any time: the
    * text is copied out once and only the copy is parsed.
    */
   const char *text = reinterpret_cast<const char *>(bytes + QEL_CONFIG_BLOB_TEXT_OFFSET);
   size_t room = size - QEL_CONFIG_BLOB_TEXT_OFFSET;
   const char *end = static_cast<const char *>(memchr(text, '\0', room));
   if (end == NULL) {
      Warning("QELConfig: Configuration text has no NUL inside the blob (size=%zu)\n", size);
      return FALSE;
   }
   std::string settings(text, size_t(end - text));

   Dictionary *dict = Dictionary_Create();
   VERIFY(dict != NULL);
   if (!Dictionary_LoadFromBuffer(dict, settings.data(), settings.size())) {
      Warning("QELConfig: Configuration text of the host is malformed\n");
      Dictionary_Free(dict);
      return FALSE;
   }

   VERIFY(!QELConfig_IsValid());

   uint8 *image = bytes + QEL_CONFIG_BLOB_IMAGE_OFFSET;
   ClearForcedZeroFields(image);

   ProtectFirstPage(FALSE);
   memcpy(&record, image, sizeof record);
   record.valid = 0;
   ClearForcedZeroFields(reinterpret_cast<uint8 *>(&record));
   memset(record.hostOnly, 0, sizeof record.hostOnly);

   /* The image's string fields are pointers of the host: never used. */
   for (const QELConfigStringField &f : QELConfigStringFields) {
      *StringField(&record, f.offset) = NULL;
   }
   for (const QELConfigStringField &f : QELConfigStringFields) {
      *StringField(&record, f.offset) = Dict_GetString(dict, NULL, f.key);
   }
#ifdef QEL_STATS
   /*
    * A host fills "stats.enabled" with the default of the other builds; this
    * build takes its own default unless the host's settings name the key.
    */
   record.statsEnabled = Dict_GetBool(dict, QELConfig_GetDefaults()->statsEnabled, "stats.enabled");
#endif
   Dictionary_Free(dict);

   SetValid(1);
   ProtectFirstPage(TRUE);
   return TRUE;
}

void
QELConfig_InitFromPrefs(Bool featuresOnly)
{
   if (!featuresOnly) {
      /* The host channel has loaded the host's record. */
      VERIFY(QELConfig_IsValid());
      ProtectFirstPage(FALSE);
   } else {
      VERIFY(!QELConfig_IsValid());
      QELConfig_CheckKeyTable();
      ProtectFirstPage(FALSE);
      QELConfig_FillFromSource(&record, &prefsSource);
      SetValid(1);
   }

   QELConfig_SetLogLevels();
   ProtectFirstPage(TRUE);

   if (record.unsafeFeaturesEnabled) {
      Log("QELConfig: QEL UnsafeFeatures are enabled.\n");
   }
}

void
QELConfig_Exit(void)
{
   ProtectFirstPage(FALSE);
   SetValid(0);
   for (const QELConfigStringField &f : QELConfigStringFields) {
      char **field = StringField(&record, f.offset);
      free(*field);
      *field = NULL;
   }
}
