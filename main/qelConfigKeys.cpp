/*
 * The key table of the configuration record: one row per field of QELConfig
 * with its key, kind and default, and the fill that walks it.
 *
 * Rows are in the order in which the fill reads them: field order, except
 * that a row whose value depends on another field comes after that field.
 * The table is checked against the record's layout at compile time and again
 * before the first fill.
 */
#include "public/qelConfig.h"

#include "base/panic.h"
#include "base/util.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

// Maps the fields of the configuration record to their keys, kinds and defaults, and fills a
// record from a set of getter functions. The macros build a constexpr array of rows, CheckRows
// compares it with the struct layout, and QELConfig_FillFromSource zeroes a record and passes each
// row to FillRow. FillRow settles the row's rule, then reads by kind and stores the result at the
// row's offset. The getters come from the caller, or from defaultSource, which answers with the
// defaults. Later rows may read bytes that earlier rows stored, so row order matters. Store copies
// the low bytes of a wider integer, which needs a little-endian machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the record image is little-endian");

/* The statistics build dumps its statistics unless told not to. */
#ifdef QEL_STATS
#define QELCONFIG_STATS_ENABLED_DEFAULT 1
#else
// Other builds start from 0. The value ends up in the statsEnabled row, and a load from the host
// in the statistics build takes its fallback from that row through QELConfig_GetDefaults, so both
// paths agree on one number.
#define QELCONFIG_STATS_ENABLED_DEFAULT 0
#endif

// The list of pointer fields, for code that must visit all strings without knowing the rows. A
// host load uses it to drop the image's pointers and to look up each key in the host's settings,
// and QELConfig_Exit uses it to free them. A string field left out would keep a pointer from the
// host image and would not be freed, so CheckRows insists that this table and the string rows
// match one to one. The order of entries has no meaning.
constexpr QELConfigStringField QELConfigStringFields[QEL_CONFIG_NUM_STRINGS] = {
   {"qelReplay.locale", offsetof(QELConfig, qelReplayLocale)},
   {"displayName", offsetof(QELConfig, displayName)},
   {"qel.gamingMouse.policy", offsetof(QELConfig, gamingMousePolicy)},
   {"qel.x.displayStringFallback", offsetof(QELConfig, xDisplayStringFallback)},
   {"qel.x.displayStringOverride", offsetof(QELConfig, xDisplayStringOverride)},
   {"RemoteDisplay.expectedThumbprintOverride",
    offsetof(QELConfig, remoteDisplayExpectedThumbprintOverride)},
   {"RemoteDisplay.clientUsername", offsetof(QELConfig, remoteDisplayClientUsername)},
   {"RemoteDisplay.clientPassword", offsetof(QELConfig, remoteDisplayClientPassword)},
   {"RemoteDisplay.serverPassword", offsetof(QELConfig, remoteDisplayServerPassword)},
   {"qel.mtl.forceDevice", offsetof(QELConfig, mtlForceDevice)},
   {"qel.mtl.debugErrorMode", offsetof(QELConfig, mtlDebugErrorMode)},
   {"qel.mtl.errorMode", offsetof(QELConfig, mtlErrorMode)},
   {"qel.mtl.breakOnError", offsetof(QELConfig, mtlBreakOnError)},
   {"qel.spirv.libSPIRVTools", offsetof(QELConfig, spirvLibSPIRVTools)},
   {"qel.vk.forceDevice", offsetof(QELConfig, vkForceDevice)},
   {"qel.vk.disabledExtensions", offsetof(QELConfig, vkDisabledExtensions)},
   {"qel.dx11.driverType", offsetof(QELConfig, dx11DriverType)},
   {"qel.dx11.featureLevel", offsetof(QELConfig, dx11FeatureLevel)},
   {"qel.dx11.libDX11Trace", offsetof(QELConfig, dx11LibDX11Trace)},
   {"qel.dx12.gpuPreference", offsetof(QELConfig, dx12GpuPreference)},
   {"qel.dx12.useDxilFromPath", offsetof(QELConfig, dx12UseDxilFromPath)},
   {"qel.shim.useDxilFromPath", offsetof(QELConfig, shimUseDxilFromPath)},
   {"qel.sandbox.qelSandboxPath", offsetof(QELConfig, sandboxQelSandboxPath)},
   {"qel.forceRenderer", offsetof(QELConfig, forceRenderer)},
   {"qel.use3dRenderer", offsetof(QELConfig, use3dRenderer)},
   {"qel.forcePresentation", offsetof(QELConfig, forcePresentation)},
   {"qel.coverage.dataDir", offsetof(QELConfig, coverageDataDir)},
   {"qel.sw.plugin", offsetof(QELConfig, swPlugin)},
   {"qel.ml.libPexaBackend", offsetof(QELConfig, mlLibPexaBackend)},
   {"qel.develConsolePassthroughKeyboardDevice",
    offsetof(QELConfig, develConsolePassthroughKeyboardDevice)},
   {"qel.hidConsolePassthrough", offsetof(QELConfig, hidConsolePassthrough)},
   {"qel.sandbox.sbdf", offsetof(QELConfig, sandboxSbdf)},
};

// The position of a name is the index of its word in logLevelGroups, so reordering this list means
// reordering the CFG_LOG_LEVEL rows as well. The log-level step builds its key from the name:
// index 2 is "qelMouse", read from "loglevel.qelMouse" and kept in logLevelGroups[2]. CheckRows
// compares each row's key with the name at its index.
constexpr const char *QELConfigLogGroups[QEL_CONFIG_NUM_LOG_GROUPS] = {
   "qel", "qelHostCursor", "qelMouse", "qelKeyboard", "qelClient",
   "qelInput", "qelFrame", "qelServer", "qelRenderOps", "qelSWB",
   "qelCursorPosition", "qvnc", "qelVulkanCmds", "qsvga", "xled",
};

namespace {

// The kind selects the getter and the field widths that SizeFitsKind accepts. A new kind needs a
// case in SizeFitsKind and one in ReadSetting or FillRow, because ReadSetting ends in NOT_REACHED
// for a kind it does not list.
enum RowKind : uint8 {
   // The valid flag and the log-level words have this kind too, but FillRow returns on their rules
   // before it looks at the kind, so their value is not stored.
   KIND_CONST,    // no key: the row's value is stored
   KIND_BOOL,     // 0 or 1 in one byte
   // The getter works in 32 bits and Store then keeps the low bytes, so a setting too large for a
   // narrow field is cut and not clamped: 300 in a 1-byte field becomes 300 - 256 = 44.
   KIND_INT,      // a 32-bit setting in a 1-, 2-, 4- or 8-byte field
   KIND_INT64,    // a 64-bit setting
   KIND_TRISTATE, // -1, 0 or 1 in a 4- or 1-byte field
   // Strings do not pass through Store. Their default is defaultString, not value, and
   // QELConfig_ReadString writes the pointer.
   KIND_STRING,
   KIND_PATH,     // a string read as a path name
};

// The rule says how the value is found before or instead of the plain read by kind. Some rules
// finish the row inside FillRow's first switch, others only change the default or let the row go
// on to the second switch. CheckRows ties each rule to the keys and kinds it can work with, so a
// new rule has to be taught to both functions.
enum RowRule : uint8 {
   // The plain case: one key with the row's own default, or for KIND_CONST the stored value with
   // no key at all.
   RULE_NONE,
   RULE_CONFIG,             // read through the Config_ family
   RULE_VALID,              // the valid flag: the filler sets it last
   RULE_UNSAFE_FEATURES,    // the role's answer, no key
   RULE_LOG_LEVEL,          // 0 here; the log-level step fills it
   RULE_HOST_ONLY,          // string taken only from a host load
   RULE_AND,                // key, then key2 only when key is TRUE; both TRUE gives 1
   RULE_OR,                 // key, then key2 only when key is FALSE
   RULE_OR_FIRST,           // key2, key3, then key, each only while all before are FALSE
   RULE_DEFAULT_FROM_KEY,   // key2 (same default) gives the default of key
   RULE_DEFAULT_FROM_FIELD, // the byte at ruleField is the default
   RULE_IF_SET,             // byte at ruleField set: ruleValue, key not read
   RULE_IF_CLEAR,           // byte at ruleField clear: ruleValue, key not read
};

// One field of the record and the way to fill it. The struct is an aggregate of plain values and
// literal pointers, so the whole table can be a compile-time constant and be checked in a
// static_assert.
struct Row {
   // Byte offset of the field in QELConfig. The braces of the ROW macro do not allow narrowing, so
   // an offset that does not fit in 16 bits fails to compile and is not cut short.
   uint16 offset;
   // Width of the field as sizeof gives it. Store copies this many bytes, so changing the type of
   // a field in the struct changes the store without an edit here, as long as SizeFitsKind still
   // accepts the width for the kind.
   uint16 size;
   RowKind kind;
   RowRule rule;
   // A byte offset into the record, not a row index. It means something only for the rules that
   // IsFieldRule accepts; the other rows hold 0 here, and that 0 must not be taken for a reference
   // to the field at offset 0.
   uint16 ruleField;
   int64 value; // the default, or the fixed value of a row without key
   // Stored in place of a setting by RULE_IF_SET and RULE_IF_CLEAR when their condition holds; 0
   // and unread for the other rules.
   int64 ruleValue;
   // Null for a row that has no setting. For a log-level row the key is present although the fill
   // does not read it; it is there so that CheckRows can compare it with the group name and find
   // duplicates.
   const char *key;
   // Set exactly for the rules IsKeyedRule names. The order in which key and key2 are read depends
   // on the rule, not on their position here.
   const char *key2;
   const char *key3;
   // For string and path rows only. Null is a valid default and reaches the getter as a null
   // default, which differs from an empty string.
   const char *defaultString;
};

// Puts the arguments into the member order of Row, which is not the order of the macro's
// parameters: ruleField moves ahead of value. The sizeof operand is not evaluated, so the null
// pointer is not dereferenced. The field may also be an array element, which is how each log group
// and each GL override gets a row of its own.
#define ROW(kind, rule, f, value, key, key2, key3, ruleField, ruleValue, str)  \
   {offsetof(QELConfig, f), sizeof(((QELConfig *)nullptr)->f), kind, rule,     \
    ruleField, value, ruleValue, key, key2, key3, str}

// The 1 is the value the flag has in a finished record, but FillRow returns on RULE_VALID without
// storing it. Whoever fills the record sets the flag after all other fields are in place, because
// readers take a set flag to mean that the record is complete.
#define CFG_VALID(f) ROW(KIND_CONST, RULE_VALID, f, 1, nullptr, nullptr, nullptr, 0, 0, nullptr)
// A field without a key: the source is not asked, so no setting can change it in a fill.
#define CFG_CONST(f, v) ROW(KIND_CONST, RULE_NONE, f, v, nullptr, nullptr, nullptr, 0, 0, nullptr)
// The kind is Bool although there is no key, which is why CheckRows treats this rule as an
// exception when it tests for a key.
#define CFG_UNSAFE_FEATURES(f)                                                 \
   ROW(KIND_BOOL, RULE_UNSAFE_FEATURES, f, 0, nullptr, nullptr, nullptr, 0, 0, nullptr)
// The fill leaves the word at 0 and QELConfig_SetLogLevels writes it later. The key given here
// only has to match the one that step builds for itself.
#define CFG_LOG_LEVEL(f, k) ROW(KIND_CONST, RULE_LOG_LEVEL, f, 0, k, nullptr, nullptr, 0, 0, nullptr)
// The default is used when the source has no answer of its own; GetBool turns whatever comes back
// into 0 or 1 before it is stored.
#define CFG_BOOL(f, d, k) ROW(KIND_BOOL, RULE_NONE, f, d, k, nullptr, nullptr, 0, 0, nullptr)
#define CFG_CONFIG_BOOL(f, d, k) ROW(KIND_BOOL, RULE_CONFIG, f, d, k, nullptr, nullptr, 0, 0, nullptr)
// The default is cast to 32 bits on its way to the getter, so it must fit there even when the
// field is 8 bytes wide. Use CFG_INT64 for larger values.
#define CFG_INT(f, d, k) ROW(KIND_INT, RULE_NONE, f, d, k, nullptr, nullptr, 0, 0, nullptr)
#define CFG_CONFIG_INT(f, d, k) ROW(KIND_INT, RULE_CONFIG, f, d, k, nullptr, nullptr, 0, 0, nullptr)
#define CFG_INT64(f, d, k) ROW(KIND_INT64, RULE_NONE, f, d, k, nullptr, nullptr, 0, 0, nullptr)
#define CFG_TRI(f, d, k) ROW(KIND_TRISTATE, RULE_NONE, f, d, k, nullptr, nullptr, 0, 0, nullptr)
// The numeric value stays 0 and is not used; the default goes into defaultString. Each use also
// needs an entry with the same key and field in QELConfigStringFields, or the build stops.
#define CFG_STRING(f, d, k) ROW(KIND_STRING, RULE_NONE, f, 0, k, nullptr, nullptr, 0, 0, d)
#define CFG_PATH(f, d, k) ROW(KIND_PATH, RULE_NONE, f, 0, k, nullptr, nullptr, 0, 0, d)
// A fill leaves this pointer NULL without asking the source, so the preferences cannot set it. The
// key is still needed, since a host load looks it up through QELConfigStringFields.
#define CFG_HOST_STRING(f, k)                                                  \
   ROW(KIND_STRING, RULE_HOST_ONLY, f, 0, k, nullptr, nullptr, 0, 0, nullptr)
// Both keys get the same default. With a default of 1, as for defaultAllowKeyboardUngrab, neither
// key set gives 1, and a FALSE on either one gives 0.
#define CFG_BOOL_AND(f, d, k, k2) ROW(KIND_BOOL, RULE_AND, f, d, k, k2, nullptr, 0, 0, nullptr)
// Both keys get the same default. With a default of 0, as for glAllowBlacklistedDrivers, the
// result is 1 as soon as one of the two is TRUE, and a FALSE on one key cannot cancel a TRUE on
// the other.
#define CFG_BOOL_OR(f, d, k, k2) ROW(KIND_BOOL, RULE_OR, f, d, k, k2, nullptr, 0, 0, nullptr)
// The field's own key k is read last, after k2 and k3. For xinfoNoSHM the order is "vga.noSHM",
// "svga.noSHM", "xinfo.noSHM".
#define CFG_BOOL_OR_FIRST(f, d, k, k2, k3)                                     \
   ROW(KIND_BOOL, RULE_OR_FIRST, f, d, k, k2, k3, 0, 0, nullptr)
// The second key supplies a fallback and not a combined value. With only
// "qel.x.screenSaverTimeout" = 600 the field is 600; if "qel.screenSaverTimeout" is set as well,
// for example to 0, that one wins and the field is 0.
#define CFG_INT_DEFAULT_FROM_KEY(f, d, k, k2)                                  \
   ROW(KIND_INT, RULE_DEFAULT_FROM_KEY, f, d, k, k2, nullptr, 0, 0, nullptr)
// The default is the value src already holds in the record being filled, after any setting of its
// own. Setting "qel.mtl.enableIAB" to FALSE therefore also turns the default of mtlEnableIABForCBs
// to 0, while its own key can still make it 1. The row must come after the row of src.
#define CFG_BOOL_DEFAULT_FROM_FIELD(f, k, src)                                 \
   ROW(KIND_BOOL, RULE_DEFAULT_FROM_FIELD, f, 0, k, nullptr, nullptr,          \
       offsetof(QELConfig, src), 0, nullptr)
// Shared body of the conditional rows below. Here v goes to ruleValue and d to value: v is stored
// when the condition on cond holds, and d is only the default for reading the key when it does
// not.
#define CFG_IF(kind, rule, f, d, k, cond, v)                                   \
   ROW(kind, rule, f, d, k, nullptr, nullptr, offsetof(QELConfig, cond), v, nullptr)
// For renderOpsLogCaps, a set renderopsVerboseLogCaps gives 1 even if "qel.renderOps.logCaps" says
// FALSE, because that key is then not read.
#define CFG_BOOL_IF_SET(f, d, k, cond, v) CFG_IF(KIND_BOOL, RULE_IF_SET, f, d, k, cond, v)
// For shimShaderInterfaces, a clear unsafeFeaturesEnabled gives 0 whatever the key says; the key
// counts only when the role allows unsafe features.
#define CFG_BOOL_IF_CLEAR(f, d, k, cond, v) CFG_IF(KIND_BOOL, RULE_IF_CLEAR, f, d, k, cond, v)
#define CFG_TRI_IF_SET(f, d, k, cond, v) CFG_IF(KIND_TRISTATE, RULE_IF_SET, f, d, k, cond, v)
// For sandboxLogOzdShadowLevel, a set sandboxLogOzdShadowAll gives 24; otherwise the key is read
// with 3 as its default.
#define CFG_INT_IF_SET(f, d, k, cond, v) CFG_IF(KIND_INT, RULE_IF_SET, f, d, k, cond, v)

// To add a setting, add its field to QELConfig, a row here after any field it depends on, and
// raise kNumRows. A string also needs its entry in QELConfigStringFields. Renaming a key means
// changing it in that table too. The position of a row decides only when it is filled; where it is
// stored comes from the offset.
constexpr Row rows[] = {
   /* Header. */
   CFG_VALID(valid),
   CFG_CONST(noKey001, 0),
   CFG_CONST(noKey002, 1),
   CFG_CONST(noKey003, 1),
   CFG_CONST(noKey004, 0),

   /* Replay recording and command logging. */
   CFG_BOOL(qelReplayLogCommands, 0, "qelReplay.logCommands"),
   CFG_BOOL(qelReplayLogCommandsNoWarn, 0, "qelReplay.logCommandsNoWarn"),
   CFG_BOOL(qelReplayLogQueries, 0, "qelReplay.logQueries"),
   CFG_BOOL(qelReplayLogStreamOut, 0, "qelReplay.logStreamOut"),
   CFG_BOOL(qelReplayCheckQueries, 0, "qelReplay.checkQueries"),
   CFG_BOOL(qelReplayUseGzip, 1, "qelReplay.useGzip"),
   CFG_BOOL(qelReplayEnableHotkey, 0, "qelReplay.enableHotkey"),
   CFG_BOOL(qelReplayReplayMapsForRead, 1, "qelReplay.replayMapsForRead"),
   CFG_BOOL(qelReplayStartRecordingAtPowerOn, 0, "qelReplay.startRecordingAtPowerOn"),
   CFG_INT(qelReplayRotateFileSeconds, 0, "qelReplay.rotateFileSeconds"),
   CFG_BOOL(qelReplayAggressiveFlush, 0, "qelReplay.aggressiveFlush"),
   CFG_BOOL(qelReplayReportDXContext, 1, "qelReplay.reportDXContext"),
   CFG_CONST(noKey01a, 0),
   CFG_BOOL(qelReplayNoDlClose, 0, "qelReplay.noDlClose"),
   CFG_BOOL(qelReplaySleepToFence, 0, "qelReplay.sleepToFence"),
   CFG_HOST_STRING(qelReplayLocale, "qelReplay.locale"),

   /* VNC server. */
   CFG_BOOL(qelVNCServerEnableDevApi, 0, "qelVNCServer.enableDevApi"),
   CFG_BOOL(qelVNCServerUseDevApiVer2, 1, "qelVNCServer.useDevApiVer2"),
   CFG_BOOL(qelVNCServerUseUnversionedDevApi, 0, "qelVNCServer.useUnversionedDevApi"),
   CFG_BOOL(qelVNCServerBlankConsole, 0, "qelVNCServer.blankConsole"),
   CFG_BOOL(qelVNCServerExitOnClientDisconnect, 0, "qelVNCServer.exitOnClientDisconnect"),
   CFG_INT(qelVNCServerRestrictScreen, -1, "qelVNCServer.restrictScreen"),
   CFG_INT(qelVNCServerDevApiMaxFrameRate, 0, "qelVNCServer.devApiMaxFrameRate"),
   CFG_INT(qelVNCServerMaxReadbackCount, 2, "qelVNCServer.maxReadbackCount"),

   /* Keyboard. */
   CFG_TRI(keyboardCanDelayLControl, -1, "qel.keyboard.canDelayLControl"),
   CFG_TRI(keyboardCanDelayRControl, -1, "qel.keyboard.canDelayRControl"),
   CFG_TRI(keyboardCanDelayLAlt, -1, "qel.keyboard.canDelayLAlt"),
   CFG_TRI(keyboardCanDelayRAlt, -1, "qel.keyboard.canDelayRAlt"),
   CFG_TRI(keyboardCanDelayLShift, -1, "qel.keyboard.canDelayLShift"),
   CFG_TRI(keyboardCanDelayRShift, -1, "qel.keyboard.canDelayRShift"),
   CFG_TRI(keyboardCanDelayLGui, -1, "qel.keyboard.canDelayLGui"),
   CFG_TRI(keyboardCanDelayRGui, -1, "qel.keyboard.canDelayRGui"),
   CFG_BOOL(keyboardAllowKBLR, 1, "qel.keyboard.allowKBLR"),
   CFG_BOOL(keyboardUseXkbSetNamedIndicator, 0, "qel.keyboard.useXkbSetNamedIndicator"),
   CFG_BOOL(keyboardSyncWithoutXkb, 0, "qel.keyboard.syncWithoutXkb"),
   CFG_BOOL(keyboardSuppressNumlocks, 0, "qel.keyboard.suppressNumlocks"),
   CFG_BOOL(keyboardEnableHotkeyNumlockBinding, 0, "qel.keyboard.enableHotkeyNumlockBinding"),
   CFG_BOOL(keyboardSetHostLEDs, 1, "qel.keyboard.setHostLEDs"),
   CFG_BOOL(keyboardForceHostNumlockLEDOn, 0, "qel.keyboard.forceHostNumlockLEDOn"),
   CFG_BOOL(keyboardForceHostNumlockLEDOff, 0, "qel.keyboard.forceHostNumlockLEDOff"),
   CFG_BOOL(keyboardSyncNumLockAtGrab, 0, "qel.keyboard.syncNumLockAtGrab"),
   CFG_BOOL(keyboardSyncCapsLockAtGrab, 0, "qel.keyboard.syncCapsLockAtGrab"),
   CFG_BOOL(keyboardSyncScrollLockAtGrab, 0, "qel.keyboard.syncScrollLockAtGrab"),
   CFG_BOOL(keyboardFakeMacHostNumLockStateAtGrab, 1, "qel.keyboard.fakeMacHostNumLockStateAtGrab"),
   CFG_BOOL(keyboardFakeMacHostScrollLockStateAtGrab, 0, "qel.keyboard.fakeMacHostScrollLockStateAtGrab"),
   CFG_BOOL(keyboardForceMacHostModifierLockStateOnUngrab, 0, "qel.keyboard.forceMacHostModifierLockStateOnUngrab"),
   CFG_BOOL(keyboardDropSelfInjectedMacOSInput, 0, "qel.keyboard.dropSelfInjectedMacOSInput"),
   CFG_CONST(noKey06b, 0),
   CFG_BOOL(requireUngrabToInjectHostKeys, 1, "qel.requireUngrabToInjectHostKeys"),
   CFG_BOOL(keyboardSwapAltKey, 0, "qel.keyboard.swapAltKey"),
   CFG_BOOL(disableTypematic, 0, "qel.disableTypematic"),
   CFG_BOOL(disableRemoteClientTypematic, 0, "qel.disableRemoteClientTypematic"),

   /* Typematic, cursor, input and console passthrough. */
   CFG_INT(minTypematicDelayUS, 0, "qel.minTypematicDelayUS"),
   CFG_INT(minTypematicPeriodUS, 0, "qel.minTypematicPeriodUS"),
   CFG_BOOL(noHostCursor, 0, "qel.noHostCursor"),
   CFG_BOOL(cursorHighlightHotspot, 0, "qel.cursor.highlightHotspot"),
   CFG_BOOL(noColorHostCursor, 0, "qel.noColorHostCursor"),
   CFG_BOOL(allowCursorScaleUp, 1, "qel.allowCursorScaleUp"),
   CFG_BOOL(allowCursorScaleDown, 1, "qel.allowCursorScaleDown"),
   CFG_BOOL(alwaysShowSWBCursor, 0, "qel.alwaysShowSWBCursor"),
   CFG_BOOL(convertANDXORCursor, 1, "qel.convertANDXORCursor"),
   CFG_BOOL(lossyConvertANDXORCursor, 0, "qel.lossyConvertANDXORCursor"),
   CFG_BOOL(skipARGBCursorCheck, 0, "qel.skipARGBCursorCheck"),
   CFG_BOOL(macOSAllowUICursor, 1, "qel.macOSAllowUICursor"),
   CFG_BOOL(macOSAllowQELCursor, 0, "qel.macOSAllowQELCursor"),
   CFG_UNSAFE_FEATURES(unsafeFeaturesEnabled),
   CFG_BOOL(linuxStopKCompactd, 1, "qel.linux.stopKCompactd"),
   CFG_BOOL(clearClipboardOnExit, 0, "qel.clearClipboardOnExit"),
   CFG_BOOL(allowButtonDownMotionUngrab, 0, "qel.allowButtonDownMotionUngrab"),
   CFG_BOOL(allowKeyDownMotionUngrab, 1, "qel.allowKeyDownMotionUngrab"),
   CFG_BOOL(allowRelativeMotionGrab, 1, "qel.allowRelativeMotionGrab"),
   CFG_BOOL(allowRelativeMotionUngrab, 1, "qel.allowRelativeMotionUngrab"),
   CFG_BOOL(enableLocalInput, 1, "qel.enableLocalInput"),
   CFG_BOOL(enableGrabbingInput, 1, "qel.enableGrabbingInput"),
   CFG_BOOL(enableConsolePassthrough, 0, "qel.enableConsolePassthrough"),
   CFG_CONST(noKey091, 0),
   CFG_BOOL(consolePTUseZentorVID, 0, "qel.consolePTUseZentorVID"),
   CFG_BOOL(consolePTHIDZeroGetReport, 0, "qel.consolePTHIDZeroGetReport"),
   CFG_BOOL(consolePTHIDDropOutputReport, 0, "qel.consolePTHIDDropOutputReport"),
   CFG_CONST(noKey095, 0),
   CFG_HOST_STRING(develConsolePassthroughKeyboardDevice, "qel.develConsolePassthroughKeyboardDevice"),
   CFG_STRING(hidConsolePassthrough, nullptr, "qel.hidConsolePassthrough"),

   /* Memory manager. */
   CFG_BOOL(logMemMgrUsage, 1, "qel.logMemMgrUsage"),
   CFG_INT(logMemMgrUsageFrequency, 30, "qel.logMemMgrUsageFrequency"),
   CFG_INT(logMemMgrUsageDelta, 4194304, "qel.logMemMgrUsageDelta"),
   CFG_BOOL(cheatHosted3dMemoryLimits, 0, "qel.cheatHosted3dMemoryLimits"),
   CFG_BOOL(memMgrPanicOnLeak, 0, "qel.memMgr.panicOnLeak"),

   /* Focus, coverage, blue-screen detection and grab defaults. */
   CFG_BOOL(notifyUSBOfFocus, 1, "qel.notifyUSBOfFocus"),
   CFG_BOOL(notifyMainOfFocus, 1, "qel.notifyMainOfFocus"),
   CFG_BOOL(coverageEnabled, 0, "qel.coverage.enabled"),
   CFG_STRING(coverageDataDir, nullptr, "qel.coverage.dataDir"),
   CFG_BOOL(winbsodRequireVGA, 1, "qel.winbsod.requireVGA"),
   CFG_TRI(winbsodEnableWinBSODDetection, -1, "qel.winbsod.enableWinBSODDetection"),
   CFG_BOOL(defaultMotionUngrab, 1, "qel.defaultMotionUngrab"),
   CFG_BOOL(defaultMotionGrab, 1, "qel.defaultMotionGrab"),
   CFG_BOOL(defaultGrabOnKeyPress, 0, "qel.defaultGrabOnKeyPress"),
   CFG_BOOL(defaultGrabOnMouseClick, 1, "qel.defaultGrabOnMouseClick"),
   CFG_BOOL(defaultHideCursorOnUngrab, 1, "qel.defaultHideCursorOnUngrab"),
   CFG_BOOL(defaultUngrabIfObscured, 1, "qel.defaultUngrabIfObscured"),
   CFG_BOOL_AND(defaultAllowKeyboardUngrab, 1, "qel.defaultAllowKeyboardUngrab", "pref.allowKeyboardUngrab"),
   CFG_INT(defaultDelayGUIKeyUp, 0, "qel.defaultDelayGUIKeyUp"),
   CFG_BOOL(defaultHostShortcutsAreEnabled, 0, "qel.defaultHostShortcutsAreEnabled"),
   CFG_BOOL(prefRemoteQELHardwareAccel, 0, "pref.remoteQELHardwareAccel"),
   CFG_BOOL(resetHostOnUngrab, 0, "qel.resetHostOnUngrab"),
   CFG_CONST(noKey0e9, 1),

   /* Log levels. */
   CFG_LOG_LEVEL(logLevelAll, "loglevel.qelAll"),
   CFG_LOG_LEVEL(logLevelGroups[0], "loglevel.qel"),
   CFG_LOG_LEVEL(logLevelGroups[1], "loglevel.qelHostCursor"),
   CFG_LOG_LEVEL(logLevelGroups[2], "loglevel.qelMouse"),
   CFG_LOG_LEVEL(logLevelGroups[3], "loglevel.qelKeyboard"),
   CFG_LOG_LEVEL(logLevelGroups[4], "loglevel.qelClient"),
   CFG_LOG_LEVEL(logLevelGroups[5], "loglevel.qelInput"),
   CFG_LOG_LEVEL(logLevelGroups[6], "loglevel.qelFrame"),
   CFG_LOG_LEVEL(logLevelGroups[7], "loglevel.qelServer"),
   CFG_LOG_LEVEL(logLevelGroups[8], "loglevel.qelRenderOps"),
   CFG_LOG_LEVEL(logLevelGroups[9], "loglevel.qelSWB"),
   CFG_LOG_LEVEL(logLevelGroups[10], "loglevel.qelCursorPosition"),
   CFG_LOG_LEVEL(logLevelGroups[11], "loglevel.qvnc"),
   CFG_LOG_LEVEL(logLevelGroups[12], "loglevel.qelVulkanCmds"),
   CFG_LOG_LEVEL(logLevelGroups[13], "loglevel.qsvga"),
   CFG_LOG_LEVEL(logLevelGroups[14], "loglevel.xled"),

   /* Poll and thread timing. */
   CFG_INT(pollTimeout, 20000, "qel.pollTimeout"),
   CFG_INT(inputThreadTimeout, 5000, "qel.inputThreadTimeout"),
   CFG_INT(inputThreadRetries, 5, "qel.inputThreadRetries"),
   CFG_INT(svgaThreadPollUS, 50, "qel.svgaThread.pollUS"),
   CFG_BOOL(svgaThreadForcePolling, 0, "qel.svgaThread.forcePolling"),
   CFG_BOOL(svgaThreadWin32PollRoundUp, 0, "qel.svgaThread.win32.pollRoundUp"),

   /* Display name. */
   CFG_STRING(displayName, nullptr, "displayName"),

   /* Remote display. */
   CFG_INT(remoteDisplayVncWheelStep, 5, "RemoteDisplay.vncWheelStep"),
   CFG_BOOL(remoteDisplayNoZNTEncodings, 0, "RemoteDisplay.noZNTEncodings"),
   CFG_BOOL(remoteDisplayNoZNTCursorEncodings, 0, "RemoteDisplay.noZNTCursorEncodings"),
   CFG_BOOL(remoteDisplayNoUploadCursorImage, 0, "RemoteDisplay.noUploadCursorImage"),
   CFG_BOOL(remoteDisplayAllowAdaptiveEncoder, 1, "RemoteDisplay.allowAdaptiveEncoder"),
   CFG_BOOL(remoteDisplayAllowAdaptiveRaw, 0, "RemoteDisplay.allowAdaptiveRaw"),
   CFG_BOOL(remoteDisplayAllowImageCache, 1, "RemoteDisplay.allowImageCache"),
   CFG_BOOL(remoteDisplayAllowBlit, 1, "RemoteDisplay.allowBlit"),
   CFG_BOOL(remoteDisplayAllowPNG, 1, "RemoteDisplay.allowPNG"),
   CFG_BOOL(remoteDisplayAllowJPEG, 1, "RemoteDisplay.allowJPEG"),
   CFG_BOOL(remoteDisplayAllowSolid, 1, "RemoteDisplay.allowSolid"),
   CFG_BOOL(remoteDisplayBuildToPNG, 0, "RemoteDisplay.buildToPNG"),
   CFG_BOOL(remoteDisplayAlwaysLossless, 0, "RemoteDisplay.alwaysLossless"),
   CFG_BOOL(remoteDisplayAllowAsyncUpdates, 1, "RemoteDisplay.allowAsyncUpdates"),
   CFG_BOOL(remoteDisplayNoYUVOverlayRect, 0, "RemoteDisplay.noYUVOverlayRect"),
   CFG_BOOL(remoteDisplayNoZYUVOverlayRect, 0, "RemoteDisplay.noZYUVOverlayRect"),
   CFG_BOOL(remoteDisplayForceXCursor, 0, "RemoteDisplay.forceXCursor"),
   CFG_BOOL(remoteDisplaySoftwareCursor, 0, "RemoteDisplay.softwareCursor"),
   CFG_INT(remoteDisplayMaxFPS, 0, "RemoteDisplay.maxFPS"),
   CFG_INT(remoteDisplayMaxBandwidthKbps, 0, "RemoteDisplay.maxBandwidthKbps"),
   CFG_INT(remoteDisplayMinBandwidthKbps, 0, "RemoteDisplay.minBandwidthKbps"),
   CFG_INT(remoteDisplayMaxBandwidthKbpsPerMegaPixelSlope, 6200, "RemoteDisplay.maxBandwidthKbpsPerMegaPixelSlope"),
   CFG_INT(remoteDisplayMaxBandwidthKbpsPerMegaPixelOffset, 200, "RemoteDisplay.maxBandwidthKbpsPerMegaPixelOffset"),
   CFG_BOOL(remoteDisplayEnforceBWSlopeOnAllClients, 0, "RemoteDisplay.enforceBWSlopeOnAllClients"),
   CFG_INT(remoteDisplayBlitTimeout, 1, "RemoteDisplay.blitTimeout"),
   CFG_BOOL(remoteDisplayEnableStats, 0, "RemoteDisplay.enableStats"),
   CFG_INT(remoteDisplayStatsPeriodMS, 30000, "RemoteDisplay.statsPeriodMS"),
   CFG_BOOL(remoteDisplayEnableBlitStats, 0, "RemoteDisplay.enableBlitStats"),
   CFG_BOOL(remoteDisplayAllowAudio, 1, "RemoteDisplay.allowAudio"),
   CFG_BOOL(remoteDisplayAllowMultimon, 0, "RemoteDisplay.allowMultimon"),
   CFG_BOOL(remoteDisplayAllowZNTRequestResolution, 1, "RemoteDisplay.allowZNTRequestResolution"),
   CFG_BOOL(remoteDisplayDropAudioSilence, 0, "RemoteDisplay.dropAudioSilence"),
   CFG_BOOL(remoteDisplayEnableZNTSaneAudioTimestamps, 1, "RemoteDisplay.enableZNTSaneAudioTimestamps"),
   CFG_BOOL(remoteDisplayAllowSessionCloseMessage, 0, "RemoteDisplay.allowSessionCloseMessage"),
   CFG_BOOL(remoteDisplayImmediatePollAfterFBUpdate, 1, "RemoteDisplay.immediatePollAfterFBUpdate"),
   CFG_INT(remoteDisplayMinQualityJPEG, 25, "RemoteDisplay.minQualityJPEG"),
   CFG_INT(remoteDisplayMidQualityJPEG, 35, "RemoteDisplay.midQualityJPEG"),
   CFG_INT(remoteDisplayMaxQualityJPEG, 90, "RemoteDisplay.maxQualityJPEG"),
   CFG_BOOL(remoteDisplaySkipVNCAuth, 0, "RemoteDisplay.skipVNCAuth"),
   CFG_BOOL(remoteDisplayEnableDebugOverlay, 0, "RemoteDisplay.enableDebugOverlay"),
   CFG_BOOL(remoteDisplayEnableFramebufferDiffing, 1, "RemoteDisplay.enableFramebufferDiffing"),
   CFG_BOOL(remoteDisplayAllowRequestStreamState, 0, "RemoteDisplay.allowRequestStreamState"),
   CFG_INT(remoteDisplayDefaultMaxCursorDim, 128, "RemoteDisplay.defaultMaxCursorDim"),
   CFG_INT(remoteDisplayDefaultMaxCursorBytes, 131072, "RemoteDisplay.defaultMaxCursorBytes"),
   CFG_BOOL(remoteDisplayOptimizeForLocalHost, 0, "RemoteDisplay.optimizeForLocalHost"),
   CFG_BOOL(remoteDisplayNodelay, 1, "RemoteDisplay.nodelay"),
   CFG_BOOL(remoteDisplayAllowZNTCursorCache, 1, "RemoteDisplay.allowZNTCursorCache"),
   CFG_INT(remoteDisplayUpdateCacheSizeKB, 102400, "RemoteDisplay.updateCacheSizeKB"),
   CFG_INT(remoteDisplayUpdateCacheSizeEntries, 400, "RemoteDisplay.updateCacheSizeEntries"),
   CFG_INT(remoteDisplayDefaultTypematicDelayUS, 500000, "qel.RemoteDisplay.defaultTypematicDelayUS"),
   CFG_INT(remoteDisplayDefaultTypematicPeriodUS, 33333, "qel.RemoteDisplay.defaultTypematicPeriodUS"),
   CFG_BOOL(remoteDisplayAllowZNTPointerEvent, 1, "RemoteDisplay.allowZNTPointerEvent"),
   CFG_BOOL(remoteDisplayAllowZNTPointerEvent2, 1, "RemoteDisplay.allowZNTPointerEvent2"),
   CFG_BOOL(remoteDisplayAllowZNTKeyEvent, 1, "RemoteDisplay.allowZNTKeyEvent"),
   CFG_BOOL(remoteDisplayAllowZNTKeyEvent2, 1, "RemoteDisplay.allowZNTKeyEvent2"),
   CFG_BOOL(remoteDisplayAllowZNTUpdateAck, 1, "RemoteDisplay.allowZNTUpdateAck"),
   CFG_BOOL(remoteDisplayAllowZNTAudioAck, 1, "RemoteDisplay.allowZNTAudioAck"),
   CFG_BOOL(remoteDisplayAllowZNTPing, 1, "RemoteDisplay.allowZNTPing"),
   CFG_BOOL(remoteDisplayAllowCursorWithAlpha, 0, "RemoteDisplay.allowCursorWithAlpha"),
   CFG_BOOL(remoteDisplayAllowXCursor, 1, "RemoteDisplay.allowXCursor"),
   CFG_INT(remoteDisplayKeepAlive, 0, "RemoteDisplay.keepAlive"),
   CFG_BOOL(remoteDisplayAllowSendSelection, 1, "RemoteDisplay.allowSendSelection"),
   CFG_BOOL(remoteDisplayShowCursorSpot, 1, "RemoteDisplay.showCursorSpot"),
   CFG_BOOL(remoteDisplayShowHiddenCursorSpot, 0, "RemoteDisplay.showHiddenCursorSpot"),
   CFG_BOOL(remoteDisplayNoServerPush, 0, "RemoteDisplay.noServerPush"),
   CFG_BOOL(remoteDisplaySkipDecode, 0, "RemoteDisplay.skipDecode"),
   CFG_BOOL(remoteDisplayPermitUnverifiedWebSocketSSL, 0, "RemoteDisplay.permitUnverifiedWebSocketSSL"),
   CFG_STRING(remoteDisplayExpectedThumbprintOverride, nullptr, "RemoteDisplay.expectedThumbprintOverride"),
   CFG_BOOL(remoteDisplayForceOnAllowForcedRelativeMouse, 0, "RemoteDisplay.forceOnAllowForcedRelativeMouse"),
   CFG_BOOL(remoteDisplayDisableAudioAndVideoBuffering, 0, "RemoteDisplay.disableAudioAndVideoBuffering"),
   CFG_BOOL(remoteDisplayDisableVideoBuffering, 0, "RemoteDisplay.disableVideoBuffering"),
   CFG_BOOL(remoteDisplayDisableAudioRecovery, 0, "RemoteDisplay.disableAudioRecovery"),
   CFG_BOOL(remoteDisplayDisableRunSocketQueueController, 0, "RemoteDisplay.disableRunSocketQueueController"),
   CFG_CONST(noKey1dd, 0),
   CFG_INT(remoteDisplayMaxAudioTargetMS, 400, "qel.RemoteDisplay.maxAudioTargetMS"),
   CFG_STRING(remoteDisplayClientUsername, nullptr, "RemoteDisplay.clientUsername"),
   CFG_STRING(remoteDisplayClientPassword, nullptr, "RemoteDisplay.clientPassword"),
   CFG_STRING(remoteDisplayServerPassword, nullptr, "RemoteDisplay.serverPassword"),
   CFG_BOOL(remoteDisplayAllowServerZlibRect, 1, "RemoteDisplay.allowServerZlibRect"),
   CFG_BOOL(remoteDisplayAllowClientZlibRect, 1, "RemoteDisplay.allowClientZlibRect"),
   CFG_BOOL(remoteDisplayFastPNGEncode, 1, "RemoteDisplay.fastPNGEncode"),
   CFG_BOOL(remoteDisplayMaxMidQuality, 0, "RemoteDisplay.maxMidQuality"),
   CFG_BOOL(remoteDisplayMaxLowQuality, 0, "RemoteDisplay.maxLowQuality"),
   CFG_BOOL(remoteDisplayForceVNCAuthForOldClients, 1, "RemoteDisplay.forceVNCAuthForOldClients"),
   CFG_CONST(noKey206, 0),
   CFG_BOOL(vncServerAllowAsyncReadback, 1, "qel.vncServer.allowAsyncReadback"),
   CFG_BOOL(remoteDisplayAllowSystemInfo, 1, "RemoteDisplay.allowSystemInfo"),

   /* Renderer selection and presentation. */
   CFG_TRI(prefer3dRenderer, -1, "qel.prefer3dRenderer"),
   CFG_TRI(allowAcceleratedRenderers, -1, "qel.allowAcceleratedRenderers"),
   CFG_TRI(enableRemoteQEL3d, -1, "qel.enableRemoteQEL3d"),
   CFG_BOOL(require3dRendererAvailable, 0, "qel.require3dRendererAvailable"),
   CFG_BOOL(requireHardwareRenderer, 0, "qel.requireHardwareRenderer"),
   CFG_BOOL(allowHUXOnHB3D, 1, "qel.allowHUXOnHB3D"),
   CFG_BOOL(allowSWOnPowerOn, 1, "qel.allowSWOnPowerOn"),
   CFG_BOOL(allowSWOnHB3DPowerOn, 1, "qel.allowSWOnHB3DPowerOn"),
   CFG_BOOL(requireSoftwareForSW, 0, "qel.requireSoftwareForSW"),
   CFG_BOOL(requireSoftwareForSWPowerOn, 0, "qel.requireSoftwareForSWPowerOn"),
   CFG_BOOL(requireSoftwareForSWHB3DPowerOn, 0, "qel.requireSoftwareForSWHB3DPowerOn"),
   CFG_BOOL(requireGuestBenefitsForSWPowerOn, 0, "qel.requireGuestBenefitsForSWPowerOn"),
   CFG_BOOL(requireGuestBenefitsForSWHB3DPowerOn, 0, "qel.requireGuestBenefitsForSWHB3DPowerOn"),
   CFG_BOOL(avoidSWUnlessGuestBenefits, 1, "qel.avoidSWUnlessGuestBenefits"),
   CFG_BOOL(allowApplyColorKeyFallbackMultimap, 1, "qel.allowApplyColorKeyFallbackMultimap"),
   CFG_BOOL(allowPaletteBltFallbackMultimap, 1, "qel.allowPaletteBltFallbackMultimap"),
   CFG_BOOL(forceDiscreteGPU, 0, "qel.forceDiscreteGPU"),
   CFG_BOOL(disableWorkloadBasedGPUSwitching, 0, "qel.disableWorkloadBasedGPUSwitching"),
   CFG_INT(disableDiscreteGPUDelayUS, 30000000, "qel.disableDiscreteGPUDelayUS"),
   CFG_BOOL(requireHUXRenderer, 0, "qel.requireHUXRenderer"),
   CFG_INT(gpuMemoryOvercommitPercent, 50, "qel.gpuMemoryOvercommitPercent"),
   CFG_STRING(forceRenderer, nullptr, "qel.forceRenderer"),
   CFG_TRI(enableSoftwareRenderer, -1, "qel.enableSoftwareRenderer"),
   CFG_TRI(enableGLBasicRenderer, -1, "qel.enableGLBasicRenderer"),
   CFG_TRI(enableDX11Renderer, -1, "qel.enableDX11Renderer"),
   CFG_TRI(enableDX11BasicRenderer, -1, "qel.enableDX11BasicRenderer"),
   CFG_TRI(enableMTLRenderer, -1, "qel.enableMTLRenderer"),
   CFG_TRI(enableVABasicRenderer, -1, "qel.enableVABasicRenderer"),
   CFG_TRI(enableVulkanRenderer, -1, "qel.enableVulkanRenderer"),
   CFG_CONST(rendererChoice, -1),
   CFG_TRI(enableDX12Renderer, -1, "qel.enableDX12Renderer"),
   CFG_STRING(use3dRenderer, nullptr, "qel.use3dRenderer"),
   CFG_BOOL(renderopsVerboseLogCaps, 0, "qel.renderops.verboseLogCaps"),
   CFG_BOOL_IF_SET(renderOpsLogCaps, 1, "qel.renderOps.logCaps", renderopsVerboseLogCaps, 1),
   CFG_BOOL(enableGLPresentation, 1, "qel.enableGLPresentation"),
   CFG_BOOL(enableGDIPresentation, 1, "qel.enableGDIPresentation"),
   CFG_BOOL(enableX11Presentation, 1, "qel.enableX11Presentation"),
   CFG_BOOL(enableDXGIPresentation, 1, "qel.enableDXGIPresentation"),
   CFG_BOOL(enableDX12Presentation, 1, "qel.enableDX12Presentation"),
   CFG_BOOL(enableMacOSPresentation, 1, "qel.enableMacOSPresentation"),
   CFG_BOOL(enableVulkanPresentation, 0, "qel.enableVulkanPresentation"),
   CFG_STRING(forcePresentation, nullptr, "qel.forcePresentation"),
   CFG_INT(compRegionComplexityLimit, 128, "qel.compRegionComplexityLimit"),
   CFG_INT(compRegionTileSize, 32, "qel.compRegionTileSize"),

   /* Screen composition and consoles. */
   CFG_BOOL(swbAlwaysFullscreenUpdates, 0, "qel.swb.alwaysFullscreenUpdates"),
   CFG_BOOL(swbForceScreenComposition, 0, "qel.swb.forceScreenComposition"),
   CFG_BOOL(swbCompositeFullscreen, 0, "qel.swb.compositeFullscreen"),
   CFG_CONFIG_BOOL(svgaEnableScreenDMA, 0, "svga.enableScreenDMA"),
   CFG_CONST(noKey29c, 0),
   CFG_INT(vncClientRegionComplexityLimit, 128, "qel.vncClient.regionComplexityLimit"),
   CFG_INT(vncClientRegionTileSize, 64, "qel.vncClient.regionTileSize"),
   CFG_BOOL(enableDebugTextOverlay, 0, "qel.enableDebugTextOverlay"),
   CFG_BOOL(disableScreenshots, 0, "qel.disableScreenshots"),
   CFG_BOOL(noConsole, 0, "qel.noConsole"),
   CFG_BOOL(noLocalConsole, 0, "qel.noLocalConsole"),
   CFG_BOOL(noRemoteConsole, 0, "qel.noRemoteConsole"),
   CFG_BOOL(swbCheckWindowOrigins, 0, "qel.swb.checkWindowOrigins"),
   CFG_INT_DEFAULT_FROM_KEY(screenSaverTimeout, 0, "qel.screenSaverTimeout", "qel.x.screenSaverTimeout"),

   /* GL renderer. */
   CFG_BOOL(glUseArbRobustness, 1, "qel.gl.useArbRobustness"),
   CFG_BOOL(glUseResetRecovery, 1, "qel.gl.useResetRecovery"),
   CFG_BOOL(glAllowCompatProfile, 1, "qel.gl.allowCompatProfile"),
   CFG_BOOL(glAllowSoftwareAndZentorDrivers, 1, "qel.gl.allowSoftwareAndZentorDrivers"),
   CFG_BOOL_OR(glAllowBlacklistedDrivers, 0, "qel.gl.allowBlacklistedDrivers", "qel.gl.allowUnsupportedDrivers"),
   CFG_BOOL(glDoDebug, 0, "qel.gl.doDebug"),
   CFG_BOOL(glUseTracingGL, 0, "qel.gl.useTracingGL"),
   CFG_BOOL(glAlwaysUsePassThroughGeometryShader, 0, "qel.gl.alwaysUsePassThroughGeometryShader"),
   CFG_BOOL(glDumpModulesOnGLInit, 0, "qel.gl.dumpModulesOnGLInit"),
   CFG_BOOL(glPrintGLExtensions, 0, "qel.gl.printGLExtensions"),
   CFG_INT(glGlMajorVersion, -1, "qel.gl.glMajorVersion"),
   CFG_INT(glGlMinorVersion, -1, "qel.gl.glMinorVersion"),
   CFG_BOOL(glCoreProfile, 0, "qel.gl.coreProfile"),

   /* GL extension overrides. */
   CFG_TRI(glExtensionOverrides[0], -1, "zngl.GL_APPLE_fence"),
   CFG_TRI(glExtensionOverrides[1], -1, "zngl.GL_APPLE_vertex_array_object"),
   CFG_TRI(glExtensionOverrides[2], -1, "zngl.GL_ARB_arrays_of_arrays"),
   CFG_TRI(glExtensionOverrides[3], -1, "zngl.GL_ARB_base_instance"),
   CFG_TRI(glExtensionOverrides[4], -1, "zngl.GL_ARB_bindless_texture"),
   CFG_TRI(glExtensionOverrides[5], -1, "zngl.GL_ARB_blend_func_extended"),
   CFG_TRI(glExtensionOverrides[6], -1, "zngl.GL_ARB_clear_buffer_object"),
   CFG_TRI(glExtensionOverrides[7], -1, "zngl.GL_ARB_clear_texture"),
   CFG_TRI(glExtensionOverrides[8], -1, "zngl.GL_ARB_clip_control"),
   CFG_TRI(glExtensionOverrides[9], -1, "zngl.GL_ARB_compatibility"),
   CFG_TRI(glExtensionOverrides[10], -1, "zngl.GL_ARB_compressed_texture_pixel_storage"),
   CFG_TRI(glExtensionOverrides[11], -1, "zngl.GL_ARB_compute_shader"),
   CFG_TRI(glExtensionOverrides[12], -1, "zngl.GL_ARB_conservative_depth"),
   CFG_TRI(glExtensionOverrides[13], -1, "zngl.GL_ARB_copy_image"),
   CFG_TRI(glExtensionOverrides[14], -1, "zngl.GL_ARB_debug_output"),
   CFG_TRI(glExtensionOverrides[15], -1, "zngl.GL_ARB_direct_state_access"),
   CFG_TRI(glExtensionOverrides[16], -1, "zngl.GL_ARB_draw_buffers"),
   CFG_TRI(glExtensionOverrides[17], -1, "zngl.GL_ARB_draw_buffers_blend"),
   CFG_TRI(glExtensionOverrides[18], -1, "zngl.GL_ARB_draw_indirect"),
   CFG_TRI(glExtensionOverrides[19], -1, "zngl.GL_ARB_enhanced_layouts"),
   CFG_TRI(glExtensionOverrides[20], -1, "zngl.GL_ARB_es2_compatibility"),
   CFG_TRI(glExtensionOverrides[21], -1, "zngl.GL_ARB_ES3_1_compatibility"),
   CFG_TRI(glExtensionOverrides[22], -1, "zngl.GL_ARB_fragment_coord_conventions"),
   CFG_TRI(glExtensionOverrides[23], -1, "zngl.GL_ARB_fragment_layer_viewport"),
   CFG_TRI(glExtensionOverrides[24], -1, "zngl.GL_ARB_framebuffer_object"),
   CFG_TRI(glExtensionOverrides[25], -1, "zngl.GL_ARB_get_program_binary"),
   CFG_TRI(glExtensionOverrides[26], -1, "zngl.GL_ARB_get_texture_sub_image"),
   CFG_TRI(glExtensionOverrides[27], -1, "zngl.GL_ARB_gpu_shader5"),
   CFG_TRI(glExtensionOverrides[28], -1, "zngl.GL_ARB_instanced_arrays"),
   CFG_TRI(glExtensionOverrides[29], -1, "zngl.GL_ARB_occlusion_query2"),
   CFG_TRI(glExtensionOverrides[30], -1, "zngl.GL_ARB_pipeline_statistics_query"),
   CFG_TRI(glExtensionOverrides[31], -1, "zngl.GL_ARB_robustness"),
   CFG_TRI(glExtensionOverrides[32], -1, "zngl.GL_ARB_sample_shading"),
   CFG_TRI(glExtensionOverrides[33], -1, "zngl.GL_ARB_sampler_objects"),
   CFG_TRI(glExtensionOverrides[34], -1, "zngl.GL_ARB_separate_shader_objects"),
   CFG_TRI(glExtensionOverrides[35], -1, "zngl.GL_ARB_shader_atomic_counters"),
   CFG_TRI(glExtensionOverrides[36], -1, "zngl.GL_ARB_shader_bit_encoding"),
   CFG_TRI(glExtensionOverrides[37], -1, "zngl.GL_ARB_shader_draw_parameters"),
   CFG_TRI(glExtensionOverrides[38], -1, "zngl.GL_ARB_shader_image_load_store"),
   CFG_TRI(glExtensionOverrides[39], -1, "zngl.GL_ARB_shader_image_size"),
   CFG_TRI(glExtensionOverrides[40], -1, "zngl.GL_ARB_shader_storage_buffer_object"),
   CFG_TRI(glExtensionOverrides[41], -1, "zngl.GL_ARB_shader_texture_lod"),
   CFG_TRI(glExtensionOverrides[42], -1, "zngl.GL_ARB_shading_language_420pack"),
   CFG_TRI(glExtensionOverrides[43], -1, "zngl.GL_ARB_shading_language_packing"),
   CFG_TRI(glExtensionOverrides[44], -1, "zngl.GL_ARB_stencil_texturing"),
   CFG_TRI(glExtensionOverrides[45], -1, "zngl.GL_ARB_sync"),
   CFG_TRI(glExtensionOverrides[46], -1, "zngl.GL_ARB_tessellation_shader"),
   CFG_TRI(glExtensionOverrides[47], -1, "zngl.GL_ARB_texture_buffer_range"),
   CFG_TRI(glExtensionOverrides[48], -1, "zngl.GL_ARB_texture_compression_bptc"),
   CFG_TRI(glExtensionOverrides[49], -1, "zngl.GL_ARB_texture_compression_rgtc"),
   CFG_TRI(glExtensionOverrides[50], -1, "zngl.GL_ARB_texture_cube_map_array"),
   CFG_TRI(glExtensionOverrides[51], -1, "zngl.GL_ARB_texture_gather"),
   CFG_TRI(glExtensionOverrides[52], -1, "zngl.GL_ARB_texture_mirrored_repeat"),
   CFG_TRI(glExtensionOverrides[53], -1, "zngl.GL_ARB_texture_mirror_clamp_to_edge"),
   CFG_TRI(glExtensionOverrides[54], -1, "zngl.GL_ARB_texture_query_levels"),
   CFG_TRI(glExtensionOverrides[55], -1, "zngl.GL_ARB_texture_query_lod"),
   CFG_TRI(glExtensionOverrides[56], -1, "zngl.GL_ARB_texture_rg"),
   CFG_TRI(glExtensionOverrides[57], -1, "zngl.GL_ARB_texture_rgb10_a2ui"),
   CFG_TRI(glExtensionOverrides[58], -1, "zngl.GL_ARB_texture_storage"),
   CFG_TRI(glExtensionOverrides[59], -1, "zngl.GL_ARB_texture_storage_multisample"),
   CFG_TRI(glExtensionOverrides[60], -1, "zngl.GL_ARB_texture_swizzle"),
   CFG_TRI(glExtensionOverrides[61], -1, "zngl.GL_ARB_texture_view"),
   CFG_TRI(glExtensionOverrides[62], -1, "zngl.GL_ARB_timer_query"),
   CFG_TRI(glExtensionOverrides[63], -1, "zngl.GL_ARB_transform_feedback2"),
   CFG_TRI(glExtensionOverrides[64], -1, "zngl.GL_ARB_transform_feedback3"),
   CFG_TRI(glExtensionOverrides[65], -1, "zngl.GL_ARB_vertex_blend"),
   CFG_TRI(glExtensionOverrides[66], -1, "zngl.GL_ARB_vertex_program"),
   CFG_TRI(glExtensionOverrides[67], -1, "zngl.GL_ARB_vertex_shader"),
   CFG_TRI(glExtensionOverrides[68], -1, "zngl.GL_ARB_vertex_type_2_10_10_10_rev"),
   CFG_TRI(glExtensionOverrides[69], -1, "zngl.GL_ARB_viewport_array"),
   CFG_TRI(glExtensionOverrides[70], -1, "zngl.GL_EXT_framebuffer_blit"),
   CFG_TRI(glExtensionOverrides[71], -1, "zngl.GL_EXT_framebuffer_multisample_blit_scaled"),
   CFG_TRI(glExtensionOverrides[72], -1, "zngl.GL_EXT_texture_filter_anisotropic"),
   CFG_TRI(glExtensionOverrides[73], -1, "zngl.GL_EXT_texture_mirror_clamp"),
   CFG_TRI(glExtensionOverrides[74], -1, "zngl.GL_EXT_texture_sRGB_decode"),
   CFG_TRI(glExtensionOverrides[75], -1, "zngl.GL_EXT_texture_swizzle"),
   CFG_TRI(glExtensionOverrides[76], -1, "zngl.GL_EXT_vertex_array_bgra"),
   CFG_TRI(glExtensionOverrides[77], -1, "zngl.GL_GREMEDY_frame_terminator"),
   CFG_TRI(glExtensionOverrides[78], -1, "zngl.GL_GREMEDY_string_marker"),
   CFG_TRI(glExtensionOverrides[79], -1, "zngl.GL_KHR_debug"),
   CFG_TRI(glExtensionOverrides[80], -1, "zngl.GL_NV_depth_buffer_float"),
   CFG_TRI(glExtensionOverrides[81], -1, "zngl.GL_NV_fence"),
   CFG_TRI(glExtensionOverrides[82], -1, "zngl.GL_NV_texture_compression_vtc"),
   CFG_TRI(glExtensionOverrides[83], -1, "zngl.GLX_ARB_create_context_profile"),
   CFG_TRI(glExtensionOverrides[84], -1, "zngl.GLX_ARB_create_context_robustness"),
   CFG_TRI(glExtensionOverrides[85], -1, "zngl.GLX_EXT_texture_from_pixmap"),
   CFG_TRI(glExtensionOverrides[86], -1, "zngl.GLX_EXT_swap_control"),
   CFG_TRI(glExtensionOverrides[87], -1, "zngl.GLX_MESA_swap_control"),
   CFG_TRI(glExtensionOverrides[88], -1, "zngl.WGL_ARB_create_context_profile"),
   CFG_TRI(glExtensionOverrides[89], -1, "zngl.WGL_ARB_make_current_read"),
   CFG_TRI(glExtensionOverrides[90], -1, "zngl.WGL_ARB_pixel_format"),
   CFG_TRI(glExtensionOverrides[91], -1, "zngl.WGL_ARB_render_texture"),
   CFG_TRI(glExtensionOverrides[92], -1, "zngl.WGL_EXT_swap_control"),
   CFG_TRI(glExtensionOverrides[93], -1, "zngl.EGL_KHR_create_context"),

   /* Software renderer. */
   CFG_BOOL(swAllowInOZD, 1, "qel.sw.allowInOZD"),
   CFG_BOOL(swCertification, 0, "qel.sw.certification"),
   CFG_BOOL(swForce128bitVectors, 0, "qel.sw.force128bitVectors"),
   CFG_BOOL(swEnableSM41, 1, "qel.sw.enableSM41"),
   CFG_BOOL(swEnableWDDM12, 0, "qel.sw.enableWDDM12"),
   CFG_BOOL(swNoOpt, 0, "qel.sw.noOpt"),
   CFG_CONST(noKey44e, 0),
   CFG_CONST(noKey44f, 1),
   CFG_CONST(noKey450, 1),
   CFG_CONST(noKey451, 1),
   CFG_CONST(noKey452, 1),
   CFG_INT(swNumThreads, 0, "qel.sw.numThreads"),
   CFG_CONFIG_INT(swLlvmMemory, 50331648, "qel.sw.llvmMemory"),
   CFG_HOST_STRING(swPlugin, "qel.sw.plugin"),

   /* Metal renderer. */
   CFG_STRING(mtlForceDevice, nullptr, "qel.mtl.forceDevice"),
   CFG_BOOL(mtlAllowUnsupportedDevices, 0, "qel.mtl.allowUnsupportedDevices"),
   CFG_BOOL(mtlAllowRemovableDevices, 1, "qel.mtl.allowRemovableDevices"),
   CFG_CONST(noKey472, 0),
   CFG_BOOL(mtlEnableFL11_1, 0, "qel.mtl.enableFL11_1"),
   CFG_TRI_IF_SET(mtlEnableBlendLogicOps, -1, "qel.mtl.enableBlendLogicOps", mtlEnableFL11_1, 1),
   CFG_BOOL(mtlIgnorePciId, 0, "qel.mtl.ignorePciId"),
   CFG_BOOL(mtlEnableIAB, 1, "qel.mtl.enableIAB"),
   CFG_BOOL(mtlEnableIABForVBs, 0, "qel.mtl.enableIABForVBs"),
   CFG_BOOL(mtlEnableIABForSRVs, 1, "qel.mtl.enableIABForSRVs"),
   CFG_BOOL(mtlEnableIABForSamplers, 1, "qel.mtl.enableIABForSamplers"),
   CFG_BOOL_DEFAULT_FROM_FIELD(mtlEnableIABForCBs, "qel.mtl.enableIABForCBs", mtlEnableIAB),
   CFG_BOOL(mtlDeferClear, 1, "qel.mtl.deferClear"),
   CFG_BOOL(mtlDumpShaders, 0, "qel.mtl.dumpShaders"),
   CFG_BOOL(mtlDebugLayer, 0, "qel.mtl.debugLayer"),
   CFG_STRING(mtlDebugErrorMode, "3", "qel.mtl.debugErrorMode"),
   CFG_STRING(mtlErrorMode, "3", "qel.mtl.errorMode"),
   CFG_BOOL(mtlDebugBacktrace, 0, "qel.mtl.debugBacktrace"),
   CFG_STRING(mtlBreakOnError, nullptr, "qel.mtl.breakOnError"),
   CFG_BOOL(mtlEncoderExecutionStatus, 1, "qel.mtl.encoderExecutionStatus"),
   CFG_BOOL(mtlShaderValidation, 0, "qel.mtl.shaderValidation"),
   CFG_BOOL(mtlPanicOnExcessMem, 0, "qel.mtl.panicOnExcessMem"),
   CFG_CONST(noKey4ac, 0),
   CFG_CONST(noKey4b0, 0),
   CFG_CONST(noKey4b8, 0),
   CFG_CONST(noKey4ba, 0),
   CFG_TRI(mtlFastMath, -1, "qel.mtl.fastMath"),
   CFG_TRI(mtlPreserveInvariance, -1, "qel.mtl.preserveInvariance"),
   CFG_BOOL(mtlPrivateRenderTargets, 1, "qel.mtl.privateRenderTargets"),
   CFG_BOOL(mtlPrivateTempBuffers, 1, "qel.mtl.privateTempBuffers"),
   CFG_BOOL(mtlPrivateSOBuffers, 1, "qel.mtl.privateSOBuffers"),
   CFG_BOOL(mtlManagedBuffers, 1, "qel.mtl.managedBuffers"),
   CFG_BOOL(mtlUseNativeTextureUAVs, 1, "qel.mtl.useNativeTextureUAVs"),
   CFG_BOOL(mtlUseAtomicsForUAVLoadStore, 0, "qel.mtl.useAtomicsForUAVLoadStore"),
   CFG_BOOL(mtlForceAtomicsTGSMBoundsTest, 0, "qel.mtl.forceAtomicsTGSMBoundsTest"),
   CFG_BOOL(mtlOptimizeRemovableDevices, 1, "qel.mtl.optimizeRemovableDevices"),
   CFG_BOOL(mtlOptimizeDiscreteDevices, 1, "qel.mtl.optimizeDiscreteDevices"),
   CFG_BOOL(mtlSynchronizeDiscards, 1, "qel.mtl.synchronizeDiscards"),
   CFG_BOOL(mtlPreferBlitUploads, 0, "qel.mtl.preferBlitUploads"),
   CFG_BOOL(mtlBlitBufferUploads, 1, "qel.mtl.blitBufferUploads"),
   CFG_BOOL(mtlForceRenderPassPerDraw, 0, "qel.mtl.forceRenderPassPerDraw"),
   CFG_BOOL(mtlForceSyncPerDraw, 0, "qel.mtl.forceSyncPerDraw"),
   CFG_BOOL(mtlForceSyncPerRenderPass, 0, "qel.mtl.forceSyncPerRenderPass"),
   CFG_BOOL(mtlSerializeEncoders, 0, "qel.mtl.serializeEncoders"),
   CFG_BOOL(mtlForceEncoderPerDispatch, 0, "qel.mtl.forceEncoderPerDispatch"),
   CFG_BOOL(mtlForceGS, 0, "qel.mtl.forceGS"),
   CFG_BOOL(mtlPreferRemovable, 0, "qel.mtl.preferRemovable"),
   CFG_BOOL(mtlPreferHeadless, 0, "qel.mtl.preferHeadless"),
   CFG_BOOL(mtlCopyDestInLogicOps, 0, "qel.mtl.copyDestInLogicOps"),
   CFG_BOOL(mtlPollForFences, 0, "qel.mtl.pollForFences"),
   CFG_BOOL(mtlSkipSurfInit, 0, "qel.mtl.skipSurfInit"),
   CFG_BOOL(mtlForceDepthInitByClear, 0, "qel.mtl.forceDepthInitByClear"),
   CFG_BOOL(mtlDepth24Stencil8, 1, "qel.mtl.depth24Stencil8"),
   CFG_BOOL(mtlPipelineStats, 0, "qel.mtl.pipelineStats"),
   CFG_BOOL(mtlUndocumentedLodBias, 0, "qel.mtl.undocumentedLodBias"),
   CFG_BOOL(mtlUndocumentedLineWidth, 1, "qel.mtl.undocumentedLineWidth"),
   CFG_BOOL(mtlUndocumentedSampleMask, 0, "qel.mtl.undocumentedSampleMask"),
   CFG_BOOL(mtlTestInputAssembler, 0, "qel.mtl.testInputAssembler"),
   CFG_BOOL(mtlTestPrefixScan, 0, "qel.mtl.testPrefixScan"),
   CFG_BOOL(mtlForceGenericPrefixScan, 0, "qel.mtl.forceGenericPrefixScan"),
   CFG_INT64(mtlInputAssemblerTestSeed, 0, "qel.mtl.inputAssemblerTestSeed"),
   CFG_BOOL(mtlPreemptiveFlush, 1, "qel.mtl.preemptiveFlush"),
   CFG_BOOL(mtlWorkaroundHighPowerSwitch, 1, "qel.mtl.workaroundHighPowerSwitch"),
   CFG_TRI(mtlWorkaroundIntelTernaryOperatorQuirk, -1, "qel.mtl.workaroundIntelTernaryOperatorQuirk"),
   CFG_BOOL(mtlWorkaroundIntDivByZero, 1, "qel.mtl.workaroundIntDivByZero"),
   CFG_INT(mtlWorkaroundMaxLoops, -1, "qel.mtl.workaroundMaxLoops"),
   CFG_BOOL(mtlForceTextureBarrier, 0, "qel.mtl.forceTextureBarrier"),
   CFG_INT(mtlThreadsPerThreadgroup, 256, "qel.mtl.threadsPerThreadgroup"),
   CFG_BOOL(mtlEnableUberShaderGSEmulation, 1, "qel.mtl.enableUberShaderGSEmulation"),
   CFG_BOOL(mtlForceUberShaderGSEmulation, 0, "qel.mtl.forceUberShaderGSEmulation"),
   CFG_TRI(mtlD24Quantization, 0, "qel.mtl.d24Quantization"),
   CFG_CONST(noKey508, 0),
   CFG_BOOL(mtlReplaceShaders, 0, "qel.mtl.replaceShaders"),
   CFG_INT(mtlShaderCacheSize, 16384, "qel.mtl.shaderCacheSize"),
   CFG_INT(mtlPsoCacheSize, 16384, "qel.mtl.psoCacheSize"),
   CFG_INT(mtlGpuCountersLogLevel, 0, "qel.mtl.gpuCountersLogLevel"),
   CFG_INT(mtlGpuCountersMaxTopExecutions, 16, "qel.mtl.gpuCountersMaxTopExecutions"),
   CFG_BOOL(mtlGpuCountersTopExecutionsOrderByTimestamp, 1, "qel.mtl.gpuCountersTopExecutionsOrderByTimestamp"),
   CFG_BOOL(mtlGpuCountersTrackBlits, 0, "qel.mtl.gpuCountersTrackBlits"),
   CFG_BOOL(mtlForceConstBufOOBCheck, 1, "qel.mtl.forceConstBufOOBCheck"),
   CFG_BOOL(mtlEnableParallelIsolineTessellation, 1, "qel.mtl.enableParallelIsolineTessellation"),
   CFG_TRI(mtlEnablePullModelInterpolation, -1, "qel.mtl.enablePullModelInterpolation"),
   CFG_BOOL(mtlAssumeWarpSizeWhenCompilingPSOs, 1, "qel.mtl.assumeWarpSizeWhenCompilingPSOs"),
   CFG_INT(mtlMaxTempHeaps, 4, "qel.mtl.maxTempHeaps"),
   CFG_INT(mtlTempHeapSize, 67108864, "qel.mtl.tempHeapSize"),
   CFG_INT(mtlMaxTessellationPassesPerCmdBuff, 512, "qel.mtl.maxTessellationPassesPerCmdBuff"),
   CFG_BOOL(mtlEnableLinkingByIndex, 1, "qel.mtl.enableLinkingByIndex"),
   CFG_CONST(noKey538, 0),

   /* Vulkan renderer and machine-learning backend. */
   CFG_STRING(vkForceDevice, nullptr, "qel.vk.forceDevice"),
   CFG_BOOL(vkAllowUnsupportedDevices, 0, "qel.vk.allowUnsupportedDevices"),
   CFG_BOOL(vkAllowMultiGPU, 1, "qel.vk.allowMultiGPU"),
   CFG_BOOL(vkForceSyncPerDraw, 0, "qel.vk.forceSyncPerDraw"),
   CFG_BOOL(vkValidate, 0, "qel.vk.validate"),
   CFG_CONST(noKey54c, 0),
   CFG_BOOL(vkAllowExtDynamicState, 1, "qel.vk.allowExtDynamicState"),
   CFG_BOOL(vkPostLostRenderer, 0, "qel.vk.postLostRenderer"),
   CFG_INT(vkVerbosity, 0, "qel.vk.verbosity"),
   CFG_BOOL(vkDebugMarkers, 0, "qel.vk.debugMarkers"),
   CFG_BOOL(vkDumpShaders, 0, "qel.vk.dumpShaders"),
   CFG_BOOL(vkDumpSpvIdInfoArray, 0, "qel.vk.dumpSpvIdInfoArray"),
   CFG_BOOL(vkLogShadersToDisk, 0, "qel.vk.logShadersToDisk"),
   CFG_BOOL(vkEnableSM5, 1, "qel.vk.enableSM5"),
   CFG_BOOL(vkUseVkAllocationCallbacks, 0, "qel.vk.useVkAllocationCallbacks"),
   CFG_TRI(vkMiscInstructionWorkaround, -1, "qel.vk.miscInstructionWorkaround"),
   CFG_TRI(vkEmitPtSizeWhenRastDisabled, -1, "qel.vk.emitPtSizeWhenRastDisabled"),
   CFG_BOOL(vkForceDirtyState, 0, "qel.vk.forceDirtyState"),
   CFG_BOOL(vkForceGeneralLayout, 0, "qel.vk.forceGeneralLayout"),
   CFG_BOOL(vkCheckDrawBufferBounds, 0, "qel.vk.checkDrawBufferBounds"),
   CFG_BOOL(vkCheckDrawIndirectBufferBounds, 0, "qel.vk.checkDrawIndirectBufferBounds"),
   CFG_BOOL(vkCpuChangeMap, 0, "qel.vk.cpuChangeMap"),
   CFG_BOOL(vkEnableDirectBufferMapping, 1, "qel.vk.enableDirectBufferMapping"),
   CFG_BOOL(vkAmdLineWidthWorkaround, 1, "qel.vk.amdLineWidthWorkaround"),
   CFG_BOOL(vkAmdvlkPreserveDenorms, 1, "qel.vk.amdvlkPreserveDenorms"),
   CFG_BOOL(vkNvidiaClampWorkaround, 1, "qel.vk.nvidiaClampWorkaround"),
   CFG_BOOL(vkNvidiaSOQueryWorkaround, 1, "qel.vk.nvidiaSOQueryWorkaround"),
   CFG_BOOL(vkAmdvlkDSCopyWorkaround, 1, "qel.vk.amdvlkDSCopyWorkaround"),
   CFG_CONST(noKey574, 0),
   CFG_BOOL(vkSimulateVulkanDevice, 0, "qel.vk.simulateVulkanDevice"),
   CFG_BOOL(vkEnableDynamicRendering, 1, "qel.vk.enableDynamicRendering"),
   CFG_BOOL(vkEnableShaderDebugPrintf, 0, "qel.vk.enableShaderDebugPrintf"),
   CFG_BOOL(vkEnableSWAnisotropicFiltering, 0, "qel.vk.EnableSWAnisotropicFiltering"),
   CFG_BOOL(vkCertification, 0, "qel.vk.certification"),
   CFG_INT(vkGpuSurfaceMemOvercommitMB, 32, "qel.vk.gpuSurfaceMemOvercommitMB"),
   CFG_INT(vkSwapchainLength, 0, "qel.vk.swapchainLength"),
   CFG_INT(vkMaxDescriptors, 0, "qel.vk.maxDescriptors"),
   CFG_INT(vkMaxDescriptorSets, 0, "qel.vk.maxDescriptorSets"),
   CFG_INT(vkDefaultNumDescriptors, 0, "qel.vk.defaultNumDescriptors"),
   CFG_INT(vkDefaultNumDescriptorSets, 0, "qel.vk.defaultNumDescriptorSets"),
   CFG_INT(vkGpuHeapSizeMB, 32, "qel.vk.gpuHeapSizeMB"),
   CFG_INT(vkMinBufferMemoryAlignment, 0, "qel.vk.minBufferMemoryAlignment"),
   CFG_BOOL(vkFenceNotify, 0, "qel.vk.fenceNotify"),
   CFG_BOOL(vkBarrierDebug, 0, "qel.vk.barrierDebug"),
   CFG_STRING(vkDisabledExtensions, nullptr, "qel.vk.disabledExtensions"),
   CFG_HOST_STRING(mlLibPexaBackend, "qel.ml.libPexaBackend"),

   /* X11 display. */
   CFG_INT(xinfoVendorRelease, 0, "xinfo.vendorRelease"),
   CFG_BOOL(xinfoNotXFree86, 0, "xinfo.notXFree86"),
   CFG_BOOL_OR_FIRST(xinfoNoSHM, 0, "xinfo.noSHM", "vga.noSHM", "svga.noSHM"),
   CFG_BOOL(xinfoForceXFree86, 0, "xinfo.forceXFree86"),
   CFG_BOOL(xinfoNoXKB, 0, "xinfo.noXKB"),
   CFG_BOOL(xinfoNoXTEST, 0, "xinfo.noXTEST"),
   CFG_BOOL(xinfoNoSHMPixmapFormatCheck, 1, "xinfo.noSHMPixmapFormatCheck"),
   CFG_BOOL(xinfoAllow32BitDepthMatchingVisual, 1, "xinfo.allow32BitDepthMatchingVisual"),
   CFG_BOOL(xinfoNoXInput, 0, "xinfo.noXInput"),
   CFG_BOOL(xinfoNoXDamage, 0, "xinfo.noXDamage"),
   CFG_BOOL(xinfoNoXFixes, 0, "xinfo.noXFixes"),
   CFG_BOOL(xResetModMap, 1, "qel.x.resetModMap"),
   CFG_BOOL(xFakeUserActivityWhileGrabbed, 0, "qel.x.fakeUserActivityWhileGrabbed"),
   CFG_BOOL(showCursor, 0, "qel.showCursor"),
   CFG_INT(maxHostCursorSize, -1, "qel.maxHostCursorSize"),
   CFG_INT(xMouseGrabEventCountMax, 1000, "qel.x.mouseGrabEventCountMax"),
   CFG_BOOL(xSaveAutoRepeatEveryGrab, 0, "qel.x.saveAutoRepeatEveryGrab"),
   CFG_BOOL(xPrintXError, 0, "qel.x.printXError"),
   CFG_BOOL(xSkipCoreDumpOnXIOError, 0, "qel.x.skipCoreDumpOnXIOError"),
   CFG_STRING(xDisplayStringFallback, nullptr, "qel.x.displayStringFallback"),
   CFG_STRING(xDisplayStringOverride, nullptr, "qel.x.displayStringOverride"),

   /* Mouse, touch and host-platform input. */
   CFG_BOOL(allowAbsMouse, 1, "qel.allowAbsMouse"),
   CFG_BOOL(allowCursorConstraining, 1, "qel.allowCursorConstraining"),
   CFG_INT(mousePixelScrollSensitivity, 16, "qel.mouse.pixelScrollSensitivity"),
   CFG_BOOL(enableTouch, 1, "qel.enableTouch"),
   CFG_BOOL(enableMacOSPenInput, 0, "qel.enableMacOSPenInput"),
   CFG_BOOL(forceMacOSSendCGEvents, 0, "qel.forceMacOSSendCGEvents"),
   CFG_BOOL(useMacOSAnnotatedSessionMouseTap, 1, "qel.useMacOSAnnotatedSessionMouseTap"),
   CFG_BOOL(allowMacOSUICursorConstraining, 1, "qel.allowMacOSUICursorConstraining"),
   CFG_BOOL(macProcessUpDownKeyFlagsFromSystem, 1, "qel.macProcessUpDownKeyFlagsFromSystem"),
   CFG_BOOL(macProcessUpDownKeyFlagsFromInjection, 0, "qel.macProcessUpDownKeyFlagsFromInjection"),
   CFG_BOOL(mouseBuggyLenovoTrackpointScroll, 0, "qel.mouse.buggyLenovoTrackpointScroll"),
   CFG_BOOL(hardDnDUngrab, 0, "qel.hardDnDUngrab"),
   CFG_BOOL(gamingMouseAllowForcedRel, 1, "qel.gamingMouse.allowForcedRel"),
   CFG_STRING(gamingMousePolicy, nullptr, "qel.gamingMouse.policy"),
   CFG_BOOL(mouseInvertScrolling, 0, "qel.mouse.invertScrolling"),
   CFG_BOOL(mouseInvertHScrolling, 0, "qel.mouse.invertHScrolling"),
   CFG_BOOL(mouseImprovedMacOSMouseScroll, 1, "qel.mouse.improvedMacOSMouseScroll"),
   CFG_INT(mouseRelativeMotionScale, 100, "qel.mouse.relativeMotionScale"),
   CFG_INT(win32TimerResolution, 0, "qel.win32.timerResolution"),
   CFG_BOOL(win32AttemptToTurnOffPowerThrottling, 1, "qel.win32.attemptToTurnOffPowerThrottling"),
   CFG_BOOL(win32UseMonochromeCursor, 0, "qel.win32.useMonochromeCursor"),
   CFG_BOOL(win32ForwardRelativeMouseEventsWhileGrabbed, 0, "qel.win32.forwardRelativeMouseEventsWhileGrabbed"),
   CFG_BOOL(win32UnswapMouseButtons, 0, "qel.win32.unswapMouseButtons"),
   CFG_BOOL(win32ProcessWin32MouseInput, 1, "qel.win32.processWin32MouseInput"),
   CFG_BOOL(win32UseTimedMouseHookEvents, 1, "qel.win32.useTimedMouseHookEvents"),
   CFG_BOOL(win32EnableEventScroll, 0, "qel.win32.enableEventScroll"),
   CFG_BOOL(win32IgnoreMotionGrabAfterWarp, 1, "qel.win32.ignoreMotionGrabAfterWarp"),
   CFG_BOOL(ungrabOnSessionLock, 1, "qel.ungrabOnSessionLock"),
   CFG_BOOL(svgaLoghw, 1, "svga.loghw"),
   CFG_BOOL(win32SkipDuplicateKeyUpDetection, 0, "qel.win32.skipDuplicateKeyUpDetection"),
   CFG_BOOL(win32ForwardAllKeyUps, 0, "qel.win32.forwardAllKeyUps"),
   CFG_BOOL(ignoreCAD, 0, "qel.ignoreCAD"),
   CFG_BOOL(win32IgnoreDeleteKeyAfterCAD, 1, "qel.win32.ignoreDeleteKeyAfterCAD"),
   CFG_BOOL(win32EndCADAftermathOnKeyUp, 0, "qel.win32.endCADAftermathOnKeyUp"),
   CFG_BOOL(skipHookTimeoutCheck, 0, "qel.skipHookTimeoutCheck"),
   CFG_BOOL(win32ScalePartialScroll, 0, "qel.win32.scalePartialScroll"),
   CFG_BOOL(win32ScaleScroll, 0, "qel.win32.scaleScroll"),
   CFG_INT(win32ScrollScaleFactor, 1200, "qel.win32.scrollScaleFactor"),
   CFG_BOOL(win32AllowKeyboardMessages, 1, "qel.win32.allowKeyboardMessages"),
   CFG_BOOL(win32AllowMouseMessages, 1, "qel.win32.allowMouseMessages"),
   CFG_BOOL(win32AllowDnDMessages, 1, "qel.win32.allowDnDMessages"),

   /* Compositing rates. */
   CFG_INT(pollRemoteConsolePollHZ, 53, "qel.poll.remoteConsolePollHZ"),
   CFG_INT(updateCoalescePeriodUS, 16666, "qel.updateCoalescePeriodUS"),
   CFG_INT(maxCompositingFPS, 100, "qel.maxCompositingFPS"),
   CFG_INT(lowCompositingFPS, 10, "qel.lowCompositingFPS"),
   CFG_BOOL(ignoreHostFrames, 0, "qel.ignoreHostFrames"),
   CFG_BOOL(alwaysMaxFramerate, 0, "qel.alwaysMaxFramerate"),
   CFG_BOOL(allowFrameWatchingChecks, 1, "qel.allowFrameWatchingChecks"),

   /* Shim, fixed-function cache and SPIR-V tools. */
   CFG_STRING(shimUseDxilFromPath, "", "qel.shim.useDxilFromPath"),
   CFG_BOOL(shimDumpShaders, 0, "qel.shim.dumpShaders"),
   CFG_BOOL(shimReplaceShaders, 0, "qel.shim.replaceShaders"),
   CFG_BOOL(shimSaveDxilFromDxbcToFile, 0, "qel.shim.saveDxilFromDxbcToFile"),
   CFG_BOOL(shimLogDirtyState, 0, "qel.shim.logDirtyState"),
   CFG_BOOL(shimSkipDraws, 0, "qel.shim.skipDraws"),
   CFG_BOOL(shimCopyDestInLogicOps, 0, "qel.shim.copyDestInLogicOps"),
   CFG_BOOL(shimStrictSM3, 0, "qel.shim.strictSM3"),
   CFG_BOOL(shimEnableVideoBlitter, 1, "qel.shim.enableVideoBlitter"),
   CFG_BOOL(shimWideLines, 1, "qel.shim.wideLines"),
   CFG_BOOL_IF_CLEAR(shimShaderInterfaces, 0, "qel.shim.shaderInterfaces", unsafeFeaturesEnabled, 0),
   CFG_BOOL_DEFAULT_FROM_FIELD(shimValidateSpirv, "qel.shim.validateSpirv", noKey574),
   CFG_BOOL(shimValidateDxilSpirv, 0, "qel.shim.validateDxilSpirv"),
   CFG_BOOL(shimLogSpirvShadersToDisk, 0, "qel.shim.logSpirvShadersToDisk"),
   CFG_BOOL(shimAvoidSpirvLocationConflict, 0, "qel.shim.avoidSpirvLocationConflict"),
   CFG_BOOL(shimWorkaroundNvidiaMultiStreamCrash, 1, "qel.shim.workaroundNvidiaMultiStreamCrash"),
   CFG_BOOL(logStateFFPToDisk, 0, "qel.logStateFFPToDisk"),
   CFG_INT(stateFFPCacheSize, 4096, "qel.stateFFPCacheSize"),
   CFG_PATH(spirvLibSPIRVTools, nullptr, "qel.spirv.libSPIRVTools"),

   /* Backend-switch stress and control channel. */
   CFG_INT(backendSwitchStress, 0, "qel.backendSwitchStress"),
   CFG_BOOL(enableQELControl, 0, "qel.enableQELControl"),
   CFG_BOOL(controlLogCmds, 0, "qel.control.logCmds"),
   CFG_INT(qelControlPortNum, 0, "qel.qelControlPortNum"),
   CFG_BOOL(controlDevelErrorOnConnect, 0, "qel.control.develErrorOnConnect"),

   /* DX11 and DX12 renderers. */
   CFG_STRING(dx11DriverType, "unknown", "qel.dx11.driverType"),
   CFG_STRING(dx11FeatureLevel, "11.1", "qel.dx11.featureLevel"),
   CFG_HOST_STRING(dx11LibDX11Trace, "qel.dx11.libDX11Trace"),
   CFG_BOOL(dx11AllowUnsupportedDevices, 0, "qel.dx11.allowUnsupportedDevices"),
   CFG_BOOL(dx11Certification, 0, "qel.dx11.certification"),
   CFG_BOOL(dx11ErrorPanic, 0, "qel.dx11.errorPanic"),
   CFG_BOOL(dx11DebugDevice, 0, "qel.dx11.debugDevice"),
   CFG_BOOL(dx11DebugOnAPIError, 0, "qel.dx11.debugOnAPIError"),
   CFG_BOOL(dx11DebugDeviceRemoved, 0, "qel.dx11.debugDeviceRemoved"),
   CFG_BOOL(dx11DebugMessagesOnce, 1, "qel.dx11.debugMessagesOnce"),
   CFG_BOOL(dx11DumpShaders, 0, "qel.dx11.dumpShaders"),
   CFG_BOOL(dx11ValidateShaders, 0, "qel.dx11.validateShaders"),
   CFG_BOOL(dx11SaveDXBC, 0, "qel.dx11.saveDXBC"),
   CFG_BOOL(dx11DumpFormatSupport, 1, "qel.dx11.dumpFormatSupport"),
   CFG_BOOL(dx11DebugInternalShaders, 0, "qel.dx11.debugInternalShaders"),
   CFG_BOOL(dx11EnableTraceEvents, 0, "qel.dx11.enableTraceEvents"),
   CFG_BOOL(dx11DebugFinish, 0, "qel.dx11.debugFinish"),
   CFG_BOOL(dx11FinishActiveResourcesOnDestroy, 0, "qel.dx11.finishActiveResourcesOnDestroy"),
   CFG_INT(dx11WaitForQueryYieldMS, 0, "qel.dx11.waitForQueryYieldMS"),
   CFG_BOOL(dx11AmdPreventDeletion, 1, "qel.dx11.amdPreventDeletion"),
   CFG_BOOL(dx11AmdDisablePresentation, 1, "qel.dx11.amdDisablePresentation"),
   CFG_INT(dx11QueryTimeout, 4294967, "qel.dx11.queryTimeout"),
   CFG_INT(dx11VendorID, 0, "qel.dx11.vendorID"),
   CFG_BOOL(dx11EnableModernPresentation, 1, "qel.dx11.enableModernPresentation"),
   CFG_BOOL(dx11DisableTearing, 0, "qel.dx11.disableTearing"),
   CFG_BOOL(dx11DisableFlipDiscard, 0, "qel.dx11.disableFlipDiscard"),
   CFG_BOOL(dx11DisableFlips, 0, "qel.dx11.disableFlips"),
   CFG_BOOL(dx11DisableLogicOps, 0, "qel.dx11.disableLogicOps"),
   CFG_STRING(dx12GpuPreference, "default", "qel.dx12.gpuPreference"),
   CFG_STRING(dx12UseDxilFromPath, "", "qel.dx12.useDxilFromPath"),
   CFG_BOOL(dx12AllowUnsupportedDevices, 0, "qel.dx12.allowUnsupportedDevices"),
   CFG_BOOL(dx12Debug, 0, "qel.dx12.debug"),
   CFG_BOOL(dx12DebugMarkers, 0, "qel.dx12.debugMarkers"),
   CFG_BOOL(dx12DumpShaders, 0, "qel.dx12.dumpShaders"),
   CFG_BOOL(dx12PollForFences, 0, "qel.dx12.pollForFences"),
   CFG_BOOL(dx12SaveDxilFromZngiToFile, 0, "qel.dx12.saveDxilFromZngiToFile"),
   CFG_BOOL(dx12StrictPrimitiveRestart, 0, "qel.dx12.strictPrimitiveRestart"),
   CFG_INT(dx12PreemptiveFlush, 100, "qel.dx12.preemptiveFlush"),
   CFG_INT(dx12VendorId, 0, "qel.dx12.vendorId"),

   /* Sandbox. */
   CFG_HOST_STRING(sandboxQelSandboxPath, "qel.sandbox.qelSandboxPath"),
   CFG_CONST(noKey708, 0),
   CFG_BOOL(sandboxUseReadyForWorkHint, 1, "qel.sandbox.useReadyForWorkHint"),
   CFG_BOOL(sandboxSleepToFence, 0, "qel.sandbox.sleepToFence"),
   CFG_BOOL(sandboxIgnoreProtocolMismatch, 0, "qel.sandbox.ignoreProtocolMismatch"),
   CFG_BOOL(sandboxIgnoreBuildNumberMismatch, 0, "qel.sandbox.ignoreBuildNumberMismatch"),
   CFG_BOOL(sandboxIgnoreBuildTypeMismatch, 0, "qel.sandbox.ignoreBuildTypeMismatch"),
   CFG_BOOL(sandboxCoreDumpOnOZDDisconnect, 0, "qel.sandbox.coreDumpOnOZDDisconnect"),
   CFG_CONST(noKey711, 0),
   CFG_BOOL(sandboxExitOnLostRenderer, 0, "qel.sandbox.exitOnLostRenderer"),
   CFG_BOOL(sandboxPanicOnLostRenderer, 0, "qel.sandbox.panicOnLostRenderer"),
   CFG_INT(sandboxLostRendererSpinSeconds, 60, "qel.sandbox.lostRendererSpinSeconds"),
   CFG_INT(sandboxSocketTimeoutMS, 120000, "qel.sandbox.socketTimeoutMS"),
   CFG_INT(sandboxAliveTimeoutMS, 60000, "qel.sandbox.aliveTimeoutMS"),
   CFG_INT(sandboxPanicTimeoutMS, 0, "qel.sandbox.panicTimeoutMS"),
   CFG_INT(sandboxDataChannelSizeMB, 0, "qel.sandbox.dataChannelSizeMB"),
   CFG_INT(sandboxLogRotationSizeKB, 0, "qel.sandbox.logRotationSizeKB"),
   CFG_BOOL(sandboxLogOzdShadowAll, 0, "qel.sandbox.log.ozdShadowAll"),
   CFG_INT_IF_SET(sandboxLogOzdShadowLevel, 3, "qel.sandbox.log.ozdShadowLevel", sandboxLogOzdShadowAll, 24),
   CFG_BOOL(sandboxLogDisableSandboxLogging, 0, "qel.sandbox.log.disableSandboxLogging"),
   CFG_BOOL(sandboxLogStats, 0, "qel.sandbox.logStats"),
   CFG_BOOL(sandboxEnableTarnhold, 0, "qel.sandbox.enableTarnhold"),
   CFG_STRING(sandboxSbdf, nullptr, "qel.sandbox.sbdf"),

   /* Statistics and panic screenshot. */
   CFG_BOOL(qelStatsEnableTiming, 0, "qelStats.enableTiming"),
   CFG_BOOL(qelStatsEnableTelemetry, 1, "qelStats.enableTelemetry"),
   CFG_CONST(noKey742, 0),
   CFG_BOOL(statsEnabled, QELCONFIG_STATS_ENABLED_DEFAULT, "stats.enabled"),
   CFG_CONST(noKey744, 0),
   CFG_INT(qelStatsTelemetryCaptureSeconds, 0, "qelStats.telemetryCaptureSeconds"),
   CFG_CONST(noKey74c, 0),
   CFG_CONST(noKey750, 0),
   CFG_BOOL(screenshotOnPanic, 0, "qel.screenshotOnPanic"),

   /* Guest driver errors. */
   CFG_CONFIG_BOOL(svgaSuppressDriverError, 0, "svga.suppressDriverError"),
   CFG_CONFIG_BOOL(svgaDriverErrorPanic, 1, "svga.driverErrorPanic"),
   CFG_CONFIG_BOOL(svgaDriverErrorWarn, 1, "svga.driverErrorWarn"),
   CFG_CONFIG_BOOL(svgaDriverErrorLog, 1, "svga.driverErrorLog"),

   /* Second-page flags. */
   CFG_BOOL(paintRects, 0, "qel.paintRects"),
   CFG_BOOL(requestRawContent, 0, "qel.requestRawContent"),
};

#undef ROW
#undef CFG_VALID
#undef CFG_CONST
#undef CFG_UNSAFE_FEATURES
#undef CFG_LOG_LEVEL
#undef CFG_BOOL
#undef CFG_CONFIG_BOOL
#undef CFG_INT
#undef CFG_CONFIG_INT
#undef CFG_INT64
#undef CFG_TRI
#undef CFG_STRING
#undef CFG_PATH
#undef CFG_HOST_STRING
#undef CFG_BOOL_AND
#undef CFG_BOOL_OR
#undef CFG_BOOL_OR_FIRST
#undef CFG_INT_DEFAULT_FROM_KEY
#undef CFG_BOOL_DEFAULT_FROM_FIELD
#undef CFG_IF
#undef CFG_BOOL_IF_SET
#undef CFG_BOOL_IF_CLEAR
#undef CFG_TRI_IF_SET
#undef CFG_INT_IF_SET

/* Every field of the record: 609 listed fields and the 94 GL overrides. */
constexpr size_t kNumRows = 703;
// Ties the array to the count, which bounds the loop in CheckRows and sizes its list of keys. A
// row added or removed without changing the count stops the build here, which makes the change a
// deliberate one.
static_assert(ARRAYSIZE(rows) == kNumRows);

// True for the rules that need key2. RULE_OR_FIRST needs key3 as well, and CheckRows tests that
// separately. A rule that reads a second key must be listed here, or its key2 is rejected.
constexpr bool
IsKeyedRule(RowRule rule)
{
   return rule == RULE_AND || rule == RULE_OR || rule == RULE_OR_FIRST ||
          rule == RULE_DEFAULT_FROM_KEY;
}

// True for the rules that read an earlier byte of the record through ruleField. Only for these
// does CheckRows verify that the offset names a byte field filled before the row.
constexpr bool
IsFieldRule(RowRule rule)
{
   return rule == RULE_DEFAULT_FROM_FIELD || rule == RULE_IF_SET ||
          rule == RULE_IF_CLEAR;
}

// Keeps Store and the string code within the widths they handle: whole integers of 1, 2, 4 or 8
// bytes, and exactly one pointer for strings. It is evaluated at compile time, so changing a
// field's type in QELConfig to an unsuitable width fails the build.
constexpr bool
SizeFitsKind(const Row &row)
{
   switch (row.kind) {
   case KIND_BOOL:
      return row.size == 1;
   // Any integer width is allowed since Store either cuts the value to the low bytes or, for 8
   // bytes, keeps the sign-extended 64 bits.
   case KIND_INT:
   case KIND_CONST:
      return row.size == 1 || row.size == 2 || row.size == 4 || row.size == 8;
   case KIND_INT64:
      return row.size == 8;
   // A tri-state keeps its -1 in either width: 0xFF in one byte, 0xFFFFFFFF in four. Code that
   // reads a 1-byte field has to treat it as signed to get -1 back.
   case KIND_TRISTATE:
      return row.size == 1 || row.size == 4;
   case KIND_STRING:
   case KIND_PATH:
      return row.size == sizeof(char *);
   }
   // Reached only by a kind without a case above, which is refused so that a new kind has to state
   // its widths.
   return false;
}

// True when key is "loglevel." followed by exactly the group name. The comparison covers the whole
// rest of the key: "loglevel.qelMouse" matches "qelMouse" but not "qel", although "qel" is the
// start of it.
constexpr bool
IsLogLevelKey(const char *key, const char *group)
{
   constexpr std::string_view prefix = "loglevel.";
   // A string_view compares characters and not addresses, and does so in a constant expression,
   // where strcmp could not be relied on.
   std::string_view k = key;
   // The size test comes first because substr with a start beyond the end throws. It also refuses
   // a bare "loglevel." with no group behind it.
   return k.size() > prefix.size() && k.substr(0, prefix.size()) == prefix &&
          k.substr(prefix.size()) == group;
}

/*
 * Checks the rows against the record's layout and against each other.
 * Returns NULL when they agree, else what is wrong and, in *badRow, where.
 */
constexpr const char *
CheckRows(size_t *badRow)
{
   // One mark for each byte of the record. A row claims all its bytes, so two rows clash even if
   // they overlap only in part: a 4-byte row at offset 8 claims 8 to 11, and another row at 10 is
   // refused. Bytes that no row claims are not reported; a fill leaves them at 0.
   bool used[QEL_CONFIG_SIZE] = {};
   size_t numStrings = 0;
   size_t numLogLevels = 0;

   // The checks of one row run in an order that later ones depend on: the range test comes before
   // the byte marks that index used, and the marks guarantee that the string and log-level rows
   // counted further down are different fields.
   for (size_t i = 0; i < kNumRows; i++) {
      const Row &row = rows[i];
      *badRow = i;
      // The 16-bit members are promoted to int before they are added, so the sum cannot wrap round
      // to a small number: 65535 + 8 is 65543 and is refused. A size of 0 would claim no bytes and
      // slip past the overlap test, so it is refused as well.
      if (row.size == 0 || row.offset + row.size > QEL_CONFIG_SIZE) {
         return "field outside the record";
      }
      for (size_t b = row.offset; b < size_t(row.offset) + row.size; b++) {
         if (used[b]) {
            return "field overlaps another row";
         }
         used[b] = true;
      }
      if (!SizeFitsKind(row)) {
         return "field width does not fit the kind";
      }
      // A key is expected on every row except a fixed value and the unsafe-features row. Log-level
      // rows have the fixed kind but carry a key, hence the second half of the test.
      Bool hasKey = row.kind != KIND_CONST || row.rule == RULE_LOG_LEVEL;
      if (row.rule == RULE_UNSAFE_FEATURES) {
         hasKey = FALSE;
      }
      // Works in both directions. A missing key would reach a getter as null, and a key on a fixed
      // row would suggest a setting that nothing reads.
      if (hasKey != (row.key != nullptr)) {
         return "key present on a fixed field or missing on a setting";
      }
      // FillRow passes key2 and key3 to the getters without testing them, so they have to be there
      // for the rules that use them. On other rules they would be ignored, so they must be absent.
      if (IsKeyedRule(row.rule) != (row.key2 != nullptr) ||
          (row.rule == RULE_OR_FIRST) != (row.key3 != nullptr)) {
         return "second keys do not fit the rule";
      }
      if (row.defaultString != nullptr &&
          row.kind != KIND_STRING && row.kind != KIND_PATH) {
         return "string default on a field that is not a string";
      }
      // This rule makes the fill skip the field, so on any other field it would silently leave 0
      // in place of a value.
      if (row.rule == RULE_VALID && row.offset != offsetof(QELConfig, valid)) {
         return "valid flag away from offset 0";
      }
      // A source has a Config_ getter for a Bool and for a 32-bit integer only. ReadSetting would
      // read any other kind through the ordinary getter and so ignore the rule.
      if (row.rule == RULE_CONFIG && row.kind != KIND_BOOL && row.kind != KIND_INT) {
         return "Config_ read of a kind it has no getter for";
      }
      if (row.rule == RULE_HOST_ONLY && row.kind != KIND_STRING) {
         return "host-only row that is not a string";
      }
      // AND and OR read their keys with GetBool and store 0 or 1, which would lose the value of a
      // wider setting. The default-from-key rule is exempt, as it reads with getLong.
      if (IsKeyedRule(row.rule) && row.rule != RULE_DEFAULT_FROM_KEY &&
          row.kind != KIND_BOOL) {
         return "combined keys on a field that is not a Bool";
      }
      if (IsFieldRule(row.rule)) {
         Bool found = FALSE;
         // Searching only the rows before i is what enforces the order. A row that depends on a
         // later field would find the 0 of the initial memset there and not the field's value. The
         // size test is needed because ByteSet looks at a single byte.
         for (size_t j = 0; j < i; j++) {
            if (rows[j].offset == row.ruleField && rows[j].size == 1) {
               found = TRUE;
            }
         }
         if (!found) {
            return "rule field is not a byte filled before this row";
         }
      }
      if (row.rule == RULE_LOG_LEVEL) {
         if (row.size != sizeof(uint32)) {
            return "log-level word is not 32-bit";
         }
         // The overall level lies outside the array of groups and has a key that does not follow
         // from a group name, so it is compared on its own.
         if (row.offset == offsetof(QELConfig, logLevelAll)) {
            if (std::string_view(row.key) != "loglevel.qelAll") {
               return "overall log level has the wrong key";
            }
         } else {
            // If the row lies before the array, the subtraction wraps and g is meaningless, but
            // the first test below then ends the condition before g is used as an index. Otherwise
            // g is the element: 8 bytes into the array gives 8 / 4 = 2, "qelMouse". Ten bytes
            // would also divide to 2, which is why the exact offset is tested again.
            size_t g = (row.offset - offsetof(QELConfig, logLevelGroups)) / sizeof(uint32);
            if (row.offset < offsetof(QELConfig, logLevelGroups) ||
                g >= QEL_CONFIG_NUM_LOG_GROUPS ||
                row.offset != offsetof(QELConfig, logLevelGroups) + g * sizeof(uint32) ||
                !IsLogLevelKey(row.key, QELConfigLogGroups[g])) {
               return "log-level word does not match its group";
            }
         }
         // Every counted row is either the overall word or one group's word, and no two can be the
         // same word because of the overlap test. The count alone then shows whether one is
         // missing.
         numLogLevels++;
      }
      if (row.kind == KIND_STRING || row.kind == KIND_PATH) {
         Bool found = FALSE;
         for (const QELConfigStringField &f : QELConfigStringFields) {
            // Offset and key must match in the same entry. If only one of them did, a host load
            // would put the text of one setting into the field of another.
            if (f.offset == row.offset && std::string_view(f.key) == row.key) {
               found = TRUE;
            }
         }
         if (!found) {
            return "string row missing from the string-field table";
         }
         numStrings++;
      }
   }
   *badRow = kNumRows;
   // Each string row has found an entry at its own offset, and no two rows share an offset, so the
   // rows match different entries. Equal numbers then mean that no entry is left without a row.
   // From here on badRow is 703, one past the last row, since the trouble lies in the table as a
   // whole.
   if (numStrings != QEL_CONFIG_NUM_STRINGS) {
      return "string rows and string-field table differ in number";
   }
   // One overall word and 15 groups make 16 rows. With fewer, a word would still be written by the
   // log-level step but have no row to describe it.
   if (numLogLevels != 1 + QEL_CONFIG_NUM_LOG_GROUPS) {
      return "log-level rows missing";
   }

   /* Each key names one field. */
   std::string_view keys[3 * kNumRows] = {};
   // The array has room for three keys per row, but most rows use only one, so only the first
   // numKeys entries are sorted and compared. The rest are empty views and would look like
   // duplicates of each other.
   size_t numKeys = 0;
   for (const Row &row : rows) {
      // Second and third keys are included: a key that serves as a fallback in one row may not be
      // the main key of another, nor may it appear twice in the same row.
      for (const char *k : {row.key, row.key2, row.key3}) {
         if (k != nullptr) {
            keys[numKeys++] = k;
         }
      }
   }
   // Sorting brings equal keys next to each other, so one pass over neighbours finds a duplicate
   // without comparing each pair. Sorting in a constant expression needs the constexpr std::sort
   // of C++20.
   std::sort(keys, keys + numKeys);
   for (size_t k = 1; k < numKeys; k++) {
      if (keys[k] == keys[k - 1]) {
         return "key used by two rows";
      }
   }
   return nullptr;
}

// Gives CheckRows the local it writes to, so that the result can be used as a constant. The text
// and the row number are dropped here.
constexpr bool
RowsAgreeWithLayout()
{
   size_t badRow = 0;
   return CheckRows(&badRow) == nullptr;
}

// Stops the build on a bad row, but shows only this fixed message. The detailed reason is the
// string CheckRows returns, which QELConfig_CheckKeyTable prints when it runs.
static_assert(RowsAgreeWithLayout(), "the key table does not match QELConfig");

// Byte pointer to a field, for access by offset and not by name. Callers copy through it with
// memcpy, so the field's type and alignment do not matter to them.
uint8 *
FieldAt(QELConfig *config, size_t offset)
{
   return reinterpret_cast<uint8 *>(config) + offset;
}

// Gives exactly 0 or 1 for any byte value. FillRow compares the result with a bool and also uses
// it as a default, and both need the normalised form: a byte holding 2 has to count as 1.
Bool
ByteSet(const QELConfig *config, size_t offset)
{
   return reinterpret_cast<const uint8 *>(config)[offset] != 0;
}

/* Stores the low row.size bytes of value (sign-extended into 8 bytes). */
void
Store(QELConfig *config, const Row &row, int64 value)
{
   /* Copies of a fixed size are single stores; a fill makes some 650. */
   void *field = FieldAt(config, row.offset);
   // The copy starts at the lowest address of value, where a little-endian machine keeps the low
   // bytes. With -1, a 1-byte field receives 0xFF and a 4-byte field 0xFFFFFFFF; with 131072
   // (0x20000), a 4-byte field receives the bytes 00 00 02 00. On a big-endian machine the narrow
   // copies would take the high bytes instead.
   switch (row.size) {
   case 1: memcpy(field, &value, 1); break;
   case 2: memcpy(field, &value, 2); break;
   case 4: memcpy(field, &value, 4); break;
   case 8: memcpy(field, &value, 8); break;
   // The widths CheckRows lets through all have a case above, so this branch only keeps the switch
   // complete.
   default: memcpy(field, &value, row.size); break;
   }
}

// The key is a parameter of its own, and not taken from the row, because the AND and OR rules call
// this for key, key2 and key3 in turn with the same default.
Bool
GetBool(const QELConfigSource *source, const Row &row, Bool def, const char *key)
{
   Bool value = row.rule == RULE_CONFIG ? source->configGetBool(def, key)
                                        : source->getBool(def, key);
   // Reduces any non-zero answer to TRUE, so that a Bool field holds 0 or 1 whatever the source
   // returned and the tests on it stay simple.
   return value ? TRUE : FALSE;
}

// Asks the source for the row's main key with def in place of row.value, since a rule may already
// have replaced the default. The result is widened to 64 bits with its sign, which is the form
// Store expects. Fixed values and strings are handled in FillRow and must not get here.
int64
ReadSetting(const QELConfigSource *source, const Row &row, int64 def)
{
   switch (row.kind) {
   case KIND_BOOL:
      return GetBool(source, row, Bool(def), row.key);
   case KIND_INT:
      // The default-from-key rule also comes through here and uses the ordinary getter; only
      // RULE_CONFIG goes to the Config_ one.
      return row.rule == RULE_CONFIG ? source->configGetLong(int32(def), row.key)
                                     : source->getLong(int32(def), row.key);
   case KIND_INT64:
      // The only read that keeps the default in 64 bits; the others cut it to 32 on the way to the
      // getter.
      return source->getInt64(def, row.key);
   case KIND_TRISTATE:
      return source->getTriState(int32(def), row.key);
   default:
      NOT_REACHED();
   }
}

// Fills one field in two steps. The first switch handles the rule and either finishes the row or
// leaves in def the default to use; the second reads the setting by kind. It relies on the record
// having been zeroed and on the earlier rows having been filled, so it is called only from
// QELConfig_FillFromSource.
void
FillRow(QELConfig *config, const QELConfigSource *source, const Row &row)
{
   int64 def = row.value;

   switch (row.rule) {
   // These three fields are written by other code: the flag by whoever completes the record, the
   // host-only strings by QELConfig_LoadFromHost and the log levels by QELConfig_SetLogLevels.
   // Storing the row's value here would set the valid flag while the remaining fields are still
   // empty.
   case RULE_VALID:
   case RULE_HOST_ONLY:
   case RULE_LOG_LEVEL:
      return; // stays 0 (NULL) here
   case RULE_UNSAFE_FEATURES:
      // The answer comes from a function of the source and not from a key, so a setting cannot
      // turn it on. Later rows test the stored byte, for example shimShaderInterfaces.
      Store(config, row, source->allowUnsafeFeatures() ? 1 : 0);
      return;
   case RULE_AND:
      // The && skips the second read when the first answer is FALSE. Both reads happen before the
      // single store, so the field does not hold a half-combined value in between.
      Store(config, row, GetBool(source, row, Bool(def), row.key) &&
                         GetBool(source, row, Bool(def), row.key2));
      return;
   case RULE_OR:
      Store(config, row, GetBool(source, row, Bool(def), row.key) ||
                         GetBool(source, row, Bool(def), row.key2));
      return;
   case RULE_OR_FIRST:
      // The main key comes last on purpose of the rule; the order changes which keys are read, not
      // the result. If "vga.noSHM" is TRUE the other two are not asked.
      Store(config, row, GetBool(source, row, Bool(def), row.key2) ||
                         GetBool(source, row, Bool(def), row.key3) ||
                         GetBool(source, row, Bool(def), row.key));
      return;
   case RULE_DEFAULT_FROM_KEY:
      // Reads the fallback key and lets its answer take the place of the row's default, then goes
      // on to the normal read of the main key. With neither key set, the row's own default passes
      // through both reads unchanged.
      def = source->getLong(int32(def), row.key2);
      break;
   case RULE_DEFAULT_FROM_FIELD:
      // Takes the byte from the record, so it sees the value after settings and rules were applied
      // to the earlier row, not that row's default. The row's own value is ignored.
      def = ByteSet(config, row.ruleField);
      break;
   case RULE_IF_SET:
   case RULE_IF_CLEAR:
      // One comparison serves both rules: for RULE_IF_SET the right side is true and the byte must
      // be set, for RULE_IF_CLEAR it is false and the byte must be clear. When it holds, the fixed
      // value is stored and the key is not read; when it fails, the row continues as a plain read
      // with its own default.
      if (ByteSet(config, row.ruleField) == (row.rule == RULE_IF_SET)) {
         Store(config, row, row.ruleValue);
         return;
      }
      break;
   case RULE_NONE:
   case RULE_CONFIG:
      break;
   }

   switch (row.kind) {
   case KIND_CONST:
      Store(config, row, row.value);
      break;
   case KIND_STRING:
   case KIND_PATH:
      // The field is passed by offset together with its key, so that QELConfig_ReadString can
      // check the pair against the string table before it writes a pointer.
      QELConfig_ReadString(config, source, row.key, row.offset,
                           row.defaultString, row.kind == KIND_PATH);
      break;
   default:
      Store(config, row, ReadSetting(source, row, def));
      break;
   }
}

/* The settings of a fill with nothing set: every getter answers its default. */
Bool DefaultGetBool(Bool def, const char *) { return def; }
// Serves three getters below: the 32-bit one, the tri-state one and the Config_ one, which have
// the same signature. Returning the default unchanged is also what lets a tri-state stay at -1.
int32 DefaultGetLong(int32 def, const char *) { return def; }
// Separate from the 32-bit version so that a 64-bit default is not cut.
int64 DefaultGetInt64(int64 def, const char *) { return def; }
/* The text itself; the caller never frees it (see DefaultRecord). */
char *DefaultGetString(const char *def, const char *) { return const_cast<char *>(def); }
// With this answer unsafeFeaturesEnabled is 0 in a default record, and the rows that depend on it
// take their fixed value.
Bool DefaultAllowUnsafeFeatures(void) { return FALSE; }

// The entries are matched by position, in the order Bool, 32-bit, tri-state, 64-bit, string, path,
// Config_ Bool, Config_ 32-bit and unsafe features. Several have the same type, so the compiler
// does not notice if two of them are exchanged. Running the normal fill with this source means
// that defaults and real settings go through the same rules, and no second list of defaults has to
// be kept.
constexpr QELConfigSource defaultSource = {
   DefaultGetBool,   DefaultGetLong,   DefaultGetLong,
   DefaultGetInt64,  DefaultGetString, DefaultGetString,
   DefaultGetBool,   DefaultGetLong,   DefaultAllowUnsafeFeatures,
};

// Sets the string fields to NULL without freeing them. It is meant for a record filled from
// defaultSource, whose strings are literals and must not be freed; on a record that owns its
// strings it would lose them.
void
ClearStrings(QELConfig *config)
{
   for (const QELConfigStringField &f : QELConfigStringFields) {
      char *none = nullptr;
      memcpy(FieldAt(config, f.offset), &none, sizeof none);
   }
}

} // namespace

// Repeats the compile-time check at run time with the full reason. A host load and a fill from the
// preferences both call it before they touch the record. The row number counts from 0 in the order
// of the rows array; 703 means the fault concerns the table as a whole, such as a duplicate key.
void
QELConfig_CheckKeyTable(void)
{
   size_t badRow = 0;
   const char *problem = CheckRows(&badRow);
   if (problem != nullptr) {
      Panic("QELConfig: key table row %zu: %s\n", badRow, problem);
   }
}

// Reads one string or path and stores the returned pointer itself, without copying the text.
// Ownership therefore depends on the source: QELConfig_Exit calls free on the strings of the
// global record, so a source used for that record must return heap strings or NULL, while the
// default source returns literals that stay unowned. A pointer already in the field is overwritten
// and not freed.
void
QELConfig_ReadString(QELConfig *config, const QELConfigSource *source,
                     const char *key, size_t offset, const char *defaultValue,
                     Bool isPath)
{
   const QELConfigStringField *known = nullptr;
   for (const QELConfigStringField &f : QELConfigStringFields) {
      // Both parts must match in one entry, so a known key given with another field's offset is
      // refused too. This guards the write below, which goes to whatever offset the caller passed.
      if (f.offset == offset && strcmp(f.key, key) == 0) {
         known = &f;
         break;
      }
   }
   // A string outside the table would not be freed by QELConfig_Exit and would not be replaced on
   // a host load, so it is treated as a programming error and not as a bad setting.
   if (known == nullptr) {
      Panic("QELConfig: Unknown QELConfig string: %s\n", key);
   }
   // The default is passed first and the key second, as in the other getters. It may be NULL,
   // which most string rows use to mean that there is no default.
   char *value = isPath ? source->getPathName(defaultValue, key)
                        : source->getString(defaultValue, key);
   // Copies the pointer's own bytes into the field, since the field is known only by its offset.
   // The text stays where the source put it.
   memcpy(FieldAt(config, offset), &value, sizeof value);
}

// Fills a whole record from any source; QELConfig_InitFromPrefs uses it with the preferences and
// the functions below with the defaults. The caller must make the record writable, and must set
// the valid flag and the log levels afterwards, because both are 0 when this returns. Strings the
// record held before are overwritten and not freed.
void
QELConfig_FillFromSource(QELConfig *config, const QELConfigSource *source)
{
   // The rows that FillRow skips rely on this: their fields are 0 or NULL only because of the
   // memset. It also gives padding between fields a fixed content, so two fills with the same
   // answers give the same bytes.
   memset(config, 0, sizeof *config);
   // Must go from first to last. A rule that looks at another field reads the byte stored a few
   // steps earlier in this same loop.
   for (const Row &row : rows) {
      FillRow(config, source, row);
   }
}

// Builds a default record in the caller's memory that can be handed on as raw bytes. It differs
// from QELConfig_GetDefaults in two ways: its strings are NULL and its valid flag is 1. The log
// levels are 0 in both.
void
QELConfig_BuildDefaultImage(QELConfig *image)
{
   QELConfig_FillFromSource(image, &defaultSource);
   // After the fill, fields with a default text such as "11.1" point to literals of this program,
   // which mean nothing in a copied image. QELConfig_LoadFromHost ignores the image's pointers and
   // takes strings from the settings text.
   ClearStrings(image);
   image->valid = 1;
}

// The record that QELConfig_Get returns while the real one is not valid, so callers get usable
// settings at any time. It is built on the first call and kept until the program ends. Its own
// valid flag stays 0, and its strings are literals or NULL, so they must not be freed or changed.
const QELConfig *
QELConfig_GetDefaults(void)
{
   // The language runs the initialiser of a local static once even if several threads arrive
   // together; the others wait until it is done. The result is const, so no lock is needed for
   // reading it afterwards.
   static const QELConfig defaults = [] {
      // Left uninitialised because the fill begins by zeroing the whole record.
      QELConfig config;
      QELConfig_FillFromSource(&config, &defaultSource);
      return config;
   }();
   return &defaults;
}
