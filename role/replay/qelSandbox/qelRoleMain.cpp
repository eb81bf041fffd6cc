/*
 * The renderer process: early initialisation, command line, initialisation,
 * power-on, run and shutdown, in that order, all on the main thread.
 */
#include "role/replay/qelSandbox/qelRoleMain.h"

#include "base/log.h"
#include "base/msg.h"
#include "base/poll.h"
#include "base/preference.h"
#include "base/sig.h"
#include "base/str.h"
#include "base/unicode.h"
#include "base/util.h"
#include "base/vthread.h"
#include "main/qel.h"
#include "main/qelGrab.h"
#include "main/qelThread.h"
#include "input/qelInput.h"
#include "role/common/qelRoleCommon.h"
#include "role/replay/qelRoleReplay.h"
#include "role/replay/qelSandbox/qelSandbox.h"
#include "role/replay/qelSandbox/qelSandboxLog.h"

#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

// Brings the renderer process up in stages and records finished stages as flags in the shared
// roleMain record. The power-off and exit sequences read those flags, undo only what was done and
// clear them. A failure in early initialisation or initialisation ends in Panic, whereas a failed
// power-on only requests an exit and still passes through the run step to the orderly shutdown.
// The option table feeds both the long-name translation and the getopt string, so a new row also
// needs a case in the parser's switch.
const QELSandboxOption QELSandboxOptionTable[9] = {
   {"-h", "--help", FALSE, "Print this help message."},
   {"-s", "--config", TRUE, "Set a config variable (eg -s qel.noHostCursor=TRUE)"},
   {"-L", "--logFile", TRUE, "Filename to use for the log (or - for stdout)"},
   {"-j", "--pipeInfo", TRUE, "The pipe file info for the sandbox"},
   {"-o", "--outputFeatures", FALSE, "Output the renderer features to stdout"},
   {"-r", "--region", TRUE, "The region to use in the Tarnhold"},
   {"-a", "--tarnHandle", TRUE, "The handle for the sbx device for Tarnhold"},
   {"-V", "--puxName", TRUE, "The name of the PUX used on the KOV host for Tarnhold"},
   {"-O", "--overrideQELSandbox", FALSE, "Override the default qelSandbox in a Tarnhold"},
};

/* The only keys "--config" may set. */
static const char *const qelAllowedConfigKeys[] = {
   "qel.coverage.enabled",
   "qel.coverage.dataDir",
   "qel.enableSoftwareRenderer",
   "qel.vk.allowUnsupportedDevices",
   "qel.vk.forceDevice",
   "qel.sandbox.debugLogFile",
   "qel.sandbox.debugLogIDStr",
};

#define QEL_LONG_OPTION_COMPARE_LEN 1024

/* The role main's record, kept by the role-common layer (zero at start). */
static QELRoleMainState &roleMain = *QELRoleCommon_GetState();

// Returns a pointer into the live record, not a copy; its fields are filled in by
// RoleMainParseCommandLine.
const QELRoleMainArgs *
QELRoleMain_GetArgs(void)
{
   return &roleMain.args;
}

/* Calls each poll callback with its client data. */
static void
RoleMainPollRunner(PollerFunction f, void *clientData, int reserved)
{
   ASSERT(reserved == 0);
   f(clientData);
}

static Bool
RoleMainEarlyInit(void)
{
   roleMain.initialized = FALSE;
   VThread_Init("main");
   roleMain.mainThreadID = VThread_CurID();

   Log_SetStderrLevel(0, 3);
   Log("QELRoleMain: Initializing %s...\n", QEL_ROLE_PRODUCT_NAME);

   struct stat st;
   // A failed mkdir is ignored because the second stat decides. Without the directory the process
   // stays where it is and carries on; only a failed chdir stops it. This runs before the command
   // line is parsed, so a relative log file name is resolved from the new directory.
   if (stat("./qelSandbox", &st) != 0 || !S_ISDIR(st.st_mode)) {
      (void)mkdir("./qelSandbox", 0755);
   }
   if (stat("./qelSandbox", &st) == 0 && S_ISDIR(st.st_mode)) {
      if (chdir("./qelSandbox") != 0) {
         return FALSE;
      }
   }

   Log("QELRoleMain: Initializing FeatureState...\n");
   if (!FeatureState_Init(FEATURE_STATE_DELTA)) {
      return FALSE;
   }

   Log("QELRoleMain: Initializing Locale...\n");
   // The record owns this string until RoleMainInit has set the final locale and frees it.
   roleMain.language = Msg_GetUserLanguage();
   if (!Msg_SetLocale(roleMain.language, "zentor-qel")) {
      return FALSE;
   }

   Log("QELRoleMain: Initializing Preference...\n");
   if (!Preference_Init()) {
      return FALSE;
   }

   Log("QELRoleMain: Initializing Poll...\n");
   PollOptions options = {};
   options.locked = TRUE;
   options.runner = RoleMainPollRunner;
   Poll_InitDefaultEx(&options);
   roleMain.pollInitialized = TRUE;
   return TRUE;
}

// Ends the process with status 1, for "-h" as well as for bad options. Callers rely on it not
// returning, which is why their cases have no break.
NORETURN static void
RoleMainUsage(void)
{
   Warning("Usage: qelSandbox [options]\n");
   Warning("\n");
   exit(1);
}

// Finds the row for a short option letter and checks the table on the way. A letter that occurs
// zero times or twice stops at the first VERIFY, so found is not NULL when the second loop reads
// its long name.
static const QELSandboxOption *
FindOption(char letter)
{
   const QELSandboxOption *found = NULL;
   uint32 count = 0;
   for (const QELSandboxOption &row : QELSandboxOptionTable) {
      if (row.shortName[1] == letter) {
         found = &row;
         count++;
      }
   }
   /* Each option's names stand in the table exactly once. */
   VERIFY(count == 1);
   count = 0;
   for (const QELSandboxOption &row : QELSandboxOptionTable) {
      count += strcmp(row.longName, found->longName) == 0;
   }
   VERIFY(count == 1);
   return found;
}

// Compares the whole key, case included, up to the first '=' or the end of the text.
// "qel.vk.forceDevice=1" has a key of 18 characters and matches; "qel.vk.force=1" has 12 and
// matches no row, because the lengths must be equal before the text is compared.
static Bool
IsAllowedConfigKey(const char *arg)
{
   const char *eq = strchr(arg, '=');
   size_t keyLen = eq != NULL ? (size_t)(eq - arg) : strlen(arg);
   for (const char *key : qelAllowedConfigKeys) {
      if (strlen(key) == keyLen && strncmp(arg, key, keyLen) == 0) {
         return TRUE;
      }
   }
   return FALSE;
}

/*
 * A number of the command line: decimal, octal with 0 or hexadecimal with
 * 0x, read as far as it goes (trailing text and a sign are strtoul's
 * business). The host channel checks what it means; a value past 32 bits
 * saturates so that it cannot wrap into a region or descriptor that passes.
 */
static uint32
ParseNumber(const char *text)
{
   unsigned long value = strtoul(text, NULL, 0);
   // "010" gives 8, "0x1F" gives 31, and text without digits gives 0. "0x100000002" gives
   // 4294967295 instead of wrapping to 2.
   return value > UINT32_MAX ? UINT32_MAX : (uint32)value;
}

static void
RoleMainParseCommandLine(int argc, char **argv)
{
   roleMain.roleKind = QEL_ROLE_KIND_REPLAY;

   std::string optText;
   for (const QELSandboxOption &row : QELSandboxOptionTable) {
      ASSERT(strlen(row.shortName) == 2 && row.shortName[0] == '-');
      // The present table yields "hs:L:j:or:a:V:O", where a colon marks a letter that takes an
      // argument.
      optText += row.shortName[1];
      if (row.hasArgument) {
         optText += ':';
      }
   }

   /* Long names become their short names before getopt sees them. */
   std::vector<char *> args(argv, argv + argc);
   for (int i = 1; i < argc; i++) {
      const QELSandboxOption *match = NULL;
      for (const QELSandboxOption &row : QELSandboxOptionTable) {
         // The limit is far longer than any name in the table, so this is in effect a whole-string
         // compare: "--config" matches, while "--config=x" does not and ends as an unknown long
         // option.
         if (strncmp(args[i], row.longName, QEL_LONG_OPTION_COMPARE_LEN) == 0) {
            match = &row;
            break;
         }
      }
      if (match != NULL) {
         // The cast is harmless to the constant table: getopt may reorder the pointers but does
         // not write to the characters.
         args[i] = const_cast<char *>(match->shortName);
      } else if (strncmp(args[i], "--", 2) == 0) {
         Warning("Unknown long option: %s\n", args[i]);
         RoleMainUsage();
      }
   }
   // getopt expects a NULL after the last argument, as in the argv of main.
   args.push_back(NULL);

   // getopt's own messages are switched off; errors come back as '?' and lead to the usage text.
   opterr = 0;
   optind = 1;
   int c;
   while ((c = getopt(argc, args.data(), optText.c_str())) != -1) {
      if (c == '?' || c == ':' || strchr(optText.c_str(), c) == NULL) {
         RoleMainUsage();
      }
      (void)FindOption((char)c);
      switch (c) {
      case 'h':
         RoleMainUsage();
      case 's':
         // Checked before the preference is touched, so a key outside the list never reaches the
         // settings.
         if (!IsAllowedConfigKey(optarg)) {
            Panic("Illegal command-line config option for qelSandbox: %s\n", optarg);
         }
         Preference_SetFromString(optarg, TRUE);
         break;
      case 'L':
         // The vector holds copies of the pointers only. The text belongs to argv, so it stays
         // valid after this function returns.
         roleMain.args.logFile = optarg;
         break;
      case 'j':
         VERIFY(FALSE);
         break;
      case 'o':
         // Makes the later power-on skip the host channel, and keeps a failed power-on from
         // logging a warning.
         QEL_SetFeaturesOnly(TRUE);
         break;
      case 'r':
         roleMain.args.regionNumber = ParseNumber(optarg);
         break;
      case 'a':
         roleMain.args.deviceHandle = ParseNumber(optarg);
         break;
      case 'V':
         roleMain.args.puxName = optarg;
         break;
      case 'O':
         roleMain.args.overrideSandbox = TRUE;
         break;
      default:
         RoleMainUsage();
      }
   }
   // GNU getopt moves plain arguments behind the options, so whatever is left from optind on was
   // not consumed. The reordered vector has to be read here, not argv.
   if (optind < argc) {
      Warning("Unknown argument: %s\n", args[optind]);
      RoleMainUsage();
   }
}

static void RoleMainExitSequence(void);

// Opens the log, then starts signals and QEL, each only if the one before succeeded. On failure it
// runs the exit sequence itself before returning FALSE, and the caller then panics.
static Bool
RoleMainInit(void)
{
   Panic_Init();
   Log("QELRoleMain: Initializing Log...\n");
   if (!QELSandbox_InitLogging(roleMain.args.logFile)) {
      Msg_Post(MSG_ERROR, MSG_MAGIC "(msg.log.initFailed)Unable to proceed without a log file.\n");
      Panic("QELRoleMain: Unable to initialize logging.\n");
   }
   roleMain.logInitialized = TRUE;

   Log("QELRoleMain: Found Config Settings:\n");
   Preference_Log();

   if (Preference_GetBool(TRUE, "qel.coredump.unlimited")) {
      struct rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
      // A refused limit is only logged; the renderer can run without it.
      int result = setrlimit(RLIMIT_CORE, &limit);
      if (result != 0) {
         Log("QELRoleMain: Error setting core-dump limit: %d\n", result);
      }
   }

   // Early initialisation used the "zentor-qel" locale; this switches to "zentor", the last use of
   // the language string.
   Msg_SetLocale(roleMain.language, "zentor");
   free(roleMain.language);
   roleMain.language = NULL;

   Log("QELRoleMain: Initializing Sig\n");
   if (Sig_Init()) {
      roleMain.sigInitialized = TRUE;
      Log("QELRoleMain: Initializing QEL\n");
      // QEL_Init works from these tables, so they must be in place first.
      QELRoleMain_InstallCoreTables();
      if (QEL_Init()) {
         roleMain.qelInitialized = TRUE;
         roleMain.initialized = TRUE;
      }
   }

   if (!roleMain.initialized) {
      Log("QELRoleMain: Initialization failed.\n");
      RoleMainExitSequence();
   }
   return roleMain.initialized;
}

static void RoleMainPowerOff(void);

// Powers on in dependency order and returns whether QEL came up. After a failure it has already
// run RoleMainPowerOff.
static Bool
RoleMainPowerOn(void)
{
   Log("QELRoleMain: Powering on.\n");
   ASSERT(!roleMain.poweredOn);
   // Comes before QEL_PowerOn, which starts the renderer, so that the renderer can already report
   // a loss or a reset.
   QELSandbox_RegisterWithRenderer();

   Log("QELRoleMain: Powering on SigQEL\n");
   // When the preference is set, the signals keep their present handling, and sigHandlersInstalled
   // stays FALSE so that the power-off does not reset them.
   if (!Preference_GetBool(TRUE, "remoteqel.noDoubleFork")) {
      Sig_Callback(SIGINT, SIG_KIND_CALLBACK, Sig_NullHandler, (void *)"QEL");
      Sig_Callback(SIGHUP, SIG_KIND_CALLBACK, Sig_NullHandler, (void *)"QEL");
      roleMain.sigHandlersInstalled = TRUE;
   }
   roleMain.sigQELPoweredOn = TRUE;

   if (!QEL_IsFeaturesOnly()) {
      QELSandbox_PowerOn(&roleMain.args);
   }

   Log("QELRoleMain: Powering on QEL\n");
   if (QEL_PowerOn()) {
      roleMain.poweredOn = TRUE;
      roleMain.qelPoweredOn = TRUE;
      // The late steps wait for QEL_PowerOn because QELSandbox_LatePowerOn reads the kind and caps
      // of the selected renderer.
      QELSandbox_LatePowerOn();
      QELRoleReplay_LatePowerOn();
   }

   if (!roleMain.poweredOn) {
      Log("QELRoleMain: Failed to Power On.\n");
      // sigQELPoweredOn is already TRUE here, so the power-off does not return early and restores
      // the signal handling.
      RoleMainPowerOff();
   } else {
      Log("QELRoleMain: PowerOn finished.\n");
   }
   return roleMain.poweredOn;
}

static void
RoleMainRun(void)
{
   // A failed power-on has already requested the exit, so the main loop is never entered then.
   if (!QELThread_IsExitRequested()) {
      QEL_Start();
   }
   // Asked again because the request may have come while QEL_Start was running. Without one, the
   // main thread waits for the two worker threads.
   if (!QELThread_IsExitRequested()) {
      LogV(LOG_VERBOSE_LEVEL(1), "QELRoleMain: Main thread finished the main loop\n");
      QELThreadWaitFor(QELThread_SVGA(), 4);
      QELThreadWaitFor(QELThread_QEL(), 4);
   }
}

// Undoes the power-on in reverse, QEL before the signals. It may be called twice: after a failed
// power-on the shutdown calls it again, finds all three flags cleared and returns at once.
static void
RoleMainPowerOff(void)
{
   if (!roleMain.poweredOn && !roleMain.qelPoweredOn && !roleMain.sigQELPoweredOn) {
      return;
   }
   Log("QELRoleMain: Powering off.\n");
   if (roleMain.qelPoweredOn) {
      Log("QELRoleMain: Powering off QEL\n");
      QEL_PowerOff();
      roleMain.qelPoweredOn = FALSE;
   } else {
      Log("QELRoleMain: Skipping QEL (already powered off)\n");
   }
   if (roleMain.sigQELPoweredOn) {
      Log("QELRoleMain: Powering off SigQEL\n");
      if (roleMain.sigHandlersInstalled) {
         Sig_Callback(SIGINT, SIG_KIND_DEFAULT, NULL, NULL);
         Sig_Callback(SIGHUP, SIG_KIND_DEFAULT, NULL, NULL);
         roleMain.sigHandlersInstalled = FALSE;
      }
      roleMain.sigQELPoweredOn = FALSE;
   } else {
      Log("QELRoleMain: Skipping SigQEL (already powered off)\n");
   }
   roleMain.poweredOn = FALSE;
}

// Undoes the initialisation in reverse, guided by the flags, so it also serves a start that failed
// halfway. The log goes last because the steps before it still write to it.
static void
RoleMainExitSequence(void)
{
   Log("QELRoleMain: Exiting...\n");
   if (roleMain.qelInitialized) {
      Log("QELRoleMain: Exiting QEL\n");
      QEL_Exit();
      roleMain.qelInitialized = FALSE;
   } else {
      Log("QELRoleMain: Skipping QEL (already exited)\n");
   }
   if (roleMain.sigInitialized) {
      Log("QELRoleMain: Exiting Sig\n");
      Sig_Exit();
      roleMain.sigInitialized = FALSE;
   } else {
      Log("QELRoleMain: Skipping Sig (already exited)\n");
   }
   VERIFY(!roleMain.sslInitialized);
   Log("QELRoleMain: Skipping SSL (already exited)\n");
   if (roleMain.pollInitialized) {
      Log("QELRoleMain: Exiting Poll\n");
      Poll_Exit();
      roleMain.pollInitialized = FALSE;
   } else {
      Log("QELRoleMain: Skipping Poll (already exited)\n");
   }
   Msg_Exit();
   if (roleMain.logInitialized) {
      Log("QELRoleMain: Exiting Log\n");
      QELSandbox_ExitLogging();
      roleMain.logInitialized = FALSE;
   }
}

// Must run on the main thread. The threads are stopped before the power-off takes down what they
// work with, and the power-off comes before the exit sequence.
NORETURN static void
RoleMainShutdown(void)
{
   ASSERT(VThread_CurID() == roleMain.mainThreadID);
   QELThread_StopThreads();
   QEL_Release(TRUE);
   RoleMainPowerOff();
   RoleMainExitSequence();
   VThread_ExitThread(TRUE);
   NOT_REACHED();
}

void
QELRoleMain_Main(int argc, char **argv)
{
   if (!RoleMainEarlyInit()) {
      Panic("QELRoleMain: Failed early initialization of %s.\n", QEL_ROLE_PRODUCT_NAME);
   }
   // Parsing needs the preferences from early initialisation for "-s", and has to finish before
   // RoleMainInit, which opens the log file named by "-L".
   RoleMainParseCommandLine(argc, argv);
   if (!RoleMainInit()) {
      Panic("QELRoleMain: Failed to initialize %s.\n", QEL_ROLE_PRODUCT_NAME);
   }
   if (!RoleMainPowerOn()) {
      if (!QEL_IsFeaturesOnly()) {
         Warning("QELRoleMain: Failed to power on the %s.\n", QEL_ROLE_PRODUCT_NAME);
      }
      // Makes RoleMainRun fall straight through, so the process still leaves by the normal
      // shutdown.
      QELRoleMain_RequestExit();
   }
   RoleMainRun();
   RoleMainShutdown();
}

void
QELRoleMain_RequestExit(void)
{
   QELThread_RequestExit();
}
