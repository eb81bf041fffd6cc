/*
 * The configuration record of the renderer.
 *
 * QELConfig holds every configuration value that the subsystems read after
 * start-up: 6096 bytes at a page boundary in static storage, filled once
 * during power-on and then made read-only (its first 4096 bytes). The host
 * peer sends a raw image of the same record, so the offset and width of
 * every field are part of the interface with the host; the static_asserts
 * below hold them.
 *
 * Field kinds: Bool fields hold 0 or 1; integer settings are 32-bit values
 * stored in a 1-, 2-, 4- or 8-byte field (8 bytes: sign-extended);
 * tri-states are -1 (not set), 0 or 1; string fields point to NUL-terminated
 * texts owned by the record, or are NULL. A field is named after its key:
 * the key without a leading "qel.", in camel case ("qel.sandbox.aliveTimeoutMS"
 * is sandboxAliveTimeoutMS). Fields named noKeyNNN have no setting behind
 * them and hold a fixed value; padNNN are padding. main/qelConfigKeys.cpp
 * holds the key, kind and default of every field.
 *
 * Readers take the record through QELConfig_Get(). Before the record is
 * filled (and after QELConfig_Exit) it answers a record that holds the
 * default of every field, so early readers see defaults, never zeros.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

/* 6096 is 0x17D0: the last flag ends at 0x17CD and two bytes of padding follow it, which keeps the
   size a multiple of 8, the alignment of the pointers and 64-bit integers inside. The number is a
   literal and not a sizeof, so the static_assert on the size has something independent to compare
   with. The blob head carries the same number, so a new value here needs a host that sends the new
   value too. */
#define QEL_CONFIG_SIZE 6096u
/* Only the first page of the record is write-protected. */
#define QEL_CONFIG_PROTECTED_SIZE 4096u

/* Number of entries in QELConfigLogGroups and of levels in the record. The array member
   logLevelGroups spells its length as a literal 15, so this macro, the member and the name table
   have to change together; 15 levels of 4 bytes fill 0x0F0 to 0x12B. */
#define QEL_CONFIG_NUM_LOG_GROUPS 15
/* Number of GL extension tri-states. The member glExtensionOverrides repeats the 94 as a literal:
   94 * 4 is 376 bytes, or 0x178, which takes the array from 0x2CC up to 0x444. One more entry
   would use up the four padding bytes behind it, and a second one would move the fields that
   follow. */
#define QEL_CONFIG_NUM_GL_EXTENSIONS 94
/* One row per char * member of QELConfig, 32 in all. A new string field needs a row in
   QELConfigStringFields and a higher count here, because QELConfig_ReadString panics on a pair of
   key and offset that the table does not hold. */
#define QEL_CONFIG_NUM_STRINGS 32

/* The order and width of the members are the exchange format, so a member cannot be inserted,
   removed or widened without shifting what follows; a new field has to take the place of padding
   at a fitting offset. Bool has to be a one-byte type, as neighbouring Bools sit at 0x008 and
   0x009. The hexadecimal digits in a padNNN or noKeyNNN name are its own offset, which makes a
   shifted member easy to spot. */
typedef struct QELConfig {
   /* Header, 0x000 to 0x007. */
   uint8 valid; /* 1 once a fill has finished */
   /* Bytes 1 to 4 have no setting behind them, so QELConfig_FillFromSource gives them fixed values
      instead of asking its source. They are declared one by one and not as padding, since padding
      bytes just keep the zero that the fill starts with. */
   uint8 noKey001;
   uint8 noKey002;
   uint8 noKey003;
   uint8 noKey004;
   /* These three bytes must be declared. The next member is a one-byte Bool, which the compiler
      would otherwise place directly at 0x005; the explicit padding is what moves it to 0x008. */
   uint8 pad005[3];

   /* Replay recording and command logging, 0x008 to 0x027. */
   Bool qelReplayLogCommands;
   /* Nine one-byte Bools run without a gap from 0x008 to 0x010. Nothing but their order fixes
      their places, so swapping two of them still gives a record of the right size; the offset
      asserts are what notices the swap. */
   Bool qelReplayLogCommandsNoWarn;
   Bool qelReplayLogQueries;
   Bool qelReplayLogStreamOut;
   Bool qelReplayCheckQueries;
   Bool qelReplayUseGzip;
   Bool qelReplayEnableHotkey;
   Bool qelReplayReplayMapsForRead;
   Bool qelReplayStartRecordingAtPowerOn;
   /* The compiler would add these three bytes by itself, because the int32 that follows must start
      at a multiple of 4 (0x011 rounds up to 0x014). Much of the padding in the record is of this
      kind; the padding that the compiler would not add is pointed out where it stands. */
   uint8 pad011[3];
   int32 qelReplayRotateFileSeconds;
   Bool qelReplayAggressiveFlush;
   Bool qelReplayReportDXContext;
   /* Two bytes wide and at the even offset 0x01A, so a uint16 fits here without padding in front
      of it. The Bool after it then lands at 0x01C. */
   uint16 noKey01a;
   Bool qelReplayNoDlClose;
   Bool qelReplaySleepToFence;
   uint8 pad01e[2];
   /* The first pointer of the record. QELConfig_Exit frees the texts, so a reader must not keep
      such a pointer past that call, and must test for NULL before using it. The write protection
      covers the bytes of the record and so the pointer itself, not the text that it points to. */
   char *qelReplayLocale;

   /* VNC server, 0x028 to 0x03b. */
   Bool qelVNCServerEnableDevApi;
   Bool qelVNCServerUseDevApiVer2;
   Bool qelVNCServerUseUnversionedDevApi;
   Bool qelVNCServerBlankConsole;
   Bool qelVNCServerExitOnClientDisconnect;
   /* Five Bools end at 0x02C, and three bytes bring the next int32 to 0x030. The three int32
      fields that follow end at 0x03B, so the keyboard block starts without padding. */
   uint8 pad02d[3];
   int32 qelVNCServerRestrictScreen;
   int32 qelVNCServerDevApiMaxFrameRate;
   int32 qelVNCServerMaxReadbackCount;

   /* Keyboard, 0x03c to 0x073. */
   int32 keyboardCanDelayLControl;
   /* Eight int32 fields fill the 32 bytes from 0x03C to 0x05B. An int32 member can hold a plain
      number or a tri-state and the declaration does not show which; in a tri-state, -1 counts as
      true in a plain if, so "not set" would be taken for "on". Look up the kind in the key table
      before writing such a test. */
   int32 keyboardCanDelayRControl;
   int32 keyboardCanDelayLAlt;
   int32 keyboardCanDelayRAlt;
   int32 keyboardCanDelayLShift;
   int32 keyboardCanDelayRShift;
   int32 keyboardCanDelayLGui;
   int32 keyboardCanDelayRGui;
   Bool keyboardAllowKBLR;
   Bool keyboardUseXkbSetNamedIndicator;
   Bool keyboardSyncWithoutXkb;
   Bool keyboardSuppressNumlocks;
   Bool keyboardEnableHotkeyNumlockBinding;
   Bool keyboardSetHostLEDs;
   Bool keyboardForceHostNumlockLEDOn;
   Bool keyboardForceHostNumlockLEDOff;
   Bool keyboardSyncNumLockAtGrab;
   Bool keyboardSyncCapsLockAtGrab;
   Bool keyboardSyncScrollLockAtGrab;
   Bool keyboardFakeMacHostNumLockStateAtGrab;
   Bool keyboardFakeMacHostScrollLockStateAtGrab;
   Bool keyboardForceMacHostModifierLockStateOnUngrab;
   Bool keyboardDropSelfInjectedMacOSInput;
   /* A pair of bytes and not a uint16, because 0x06B is odd. A uint16 would be aligned to 0x06C,
      and the Bool behind it would move from 0x06D to 0x06E. */
   uint8 noKey06b[2];
   Bool requireUngrabToInjectHostKeys;
   Bool keyboardSwapAltKey;
   Bool disableTypematic;
   Bool disableRemoteClientTypematic;
   uint8 pad071[3];

   /* Typematic, cursor, input and console passthrough, 0x074 to 0x0a7. */
   int32 minTypematicDelayUS;
   /* As an int32 this holds at most 2147483647. If the unit is microseconds, as the suffix says,
      that is about 35 minutes, and code that adds several such values should do so in 64 bits. */
   int32 minTypematicPeriodUS;
   Bool noHostCursor;
   Bool cursorHighlightHotspot;
   Bool noColorHostCursor;
   Bool allowCursorScaleUp;
   Bool allowCursorScaleDown;
   Bool alwaysShowSWBCursor;
   Bool convertANDXORCursor;
   Bool lossyConvertANDXORCursor;
   Bool skipARGBCursorCheck;
   Bool macOSAllowUICursor;
   Bool macOSAllowQELCursor;
   /* A fill does not look this up by name: the value comes from the allowUnsafeFeatures callback
      of the source. A source without that callback filled in therefore cannot be used for a fill,
      even if its getters are complete. */
   Bool unsafeFeaturesEnabled; /* the role's answer; no key */
   Bool linuxStopKCompactd;
   Bool clearClipboardOnExit;
   Bool allowButtonDownMotionUngrab;
   Bool allowKeyDownMotionUngrab;
   Bool allowRelativeMotionGrab;
   Bool allowRelativeMotionUngrab;
   Bool enableLocalInput;
   Bool enableGrabbingInput;
   Bool enableConsolePassthrough;
   /* A single byte with a fixed value between two Bools. It holds offset 0x091, so removing it
      would pull the console passthrough flags after it one byte forward. */
   uint8 noKey091;
   Bool consolePTUseZentorVID;
   Bool consolePTHIDZeroGetReport;
   Bool consolePTHIDDropOutputReport;
   /* Two separate bytes for the same reason as at 0x06B: the offset 0x095 is odd, and a 16-bit
      member could not start there. */
   uint8 noKey095[2];
   /* One byte is enough here, since 0x097 is directly below the multiple of 8 at which the next
      pointer must start. */
   uint8 pad097[1];
   char *develConsolePassthroughKeyboardDevice;
   char *hidConsolePassthrough;

   /* Memory manager, 0x0a8 to 0x0c1. */
   Bool logMemMgrUsage;
   /* Seven bytes take the offset from 0x0A9 to 0x0B0, where the 64-bit field needs to start. A
      one-byte setting could later use one of them without moving anything. */
   uint8 pad0a9[7];
   /* The setting behind an 8-byte integer field is a 32-bit value that is sign-extended. A setting
      of -1 is stored as eight 0xFF bytes and still reads as -1; with zero extension it would read
      as 4294967295, and a test for a negative value would fail. */
   int64 logMemMgrUsageFrequency;
   int64 logMemMgrUsageDelta;
   Bool cheatHosted3dMemoryLimits;
   Bool memMgrPanicOnLeak;

   /* Focus, coverage, blue-screen detection and grab defaults, 0x0c2 to 0x0eb. */
   Bool notifyUSBOfFocus;
   /* The memory manager block ends at 0x0C1 and this block starts at 0x0C2 with no gap. The block
      headings group the fields by subject and do not stand for any alignment, so a block can start
      at an odd or even offset. */
   Bool notifyMainOfFocus;
   Bool coverageEnabled;
   uint8 pad0c5[3];
   char *coverageDataDir;
   Bool winbsodRequireVGA;
   uint8 pad0d1[3];
   /* Four bytes wide although it reads like a switch, so it is not a Bool and may hold more than 0
      and 1. Copying it into a Bool loses the difference between -1 and 1. */
   int32 winbsodEnableWinBSODDetection;
   Bool defaultMotionUngrab;
   Bool defaultMotionGrab;
   Bool defaultGrabOnKeyPress;
   Bool defaultGrabOnMouseClick;
   Bool defaultHideCursorOnUngrab;
   Bool defaultUngrabIfObscured;
   Bool defaultAllowKeyboardUngrab; /* and pref.allowKeyboardUngrab */
   uint8 pad0df[1];
   int32 defaultDelayGUIKeyUp;
   Bool defaultHostShortcutsAreEnabled;
   Bool prefRemoteQELHardwareAccel;
   /* Needed, since a Bool follows: without these two bytes resetHostOnUngrab would start at 0x0E6
      and not at 0x0E8. */
   uint8 pad0e6[2];
   Bool resetHostOnUngrab;
   uint8 noKey0e9;
   /* Aligns the log levels to 0x0EC. The levels are the part of the record that a fill leaves at
      0; QELConfig_InitFromPrefs sets them afterwards. */
   uint8 pad0ea[2];

   /* Log levels, 0x0ec to 0x12f. */
   uint32 logLevelAll; /* larger of loglevel.qelAll and loglevel.qelAll.mtt */
   /* Entry i belongs to the name in QELConfigLogGroups[i], so reordering one without the other
      gives a group the level of its neighbour. QELConfig_FillFromSource leaves the entries 0 and
      QELConfig_InitFromPrefs sets them in both of its modes, which means that the levels are not
      final until that call has been made. The call also protects the first page, so the levels
      have to be written before the protection. */
   uint32 logLevelGroups[15]; /* "loglevel.<group>", QELConfigLogGroups order */
   /* Not added by the compiler: the array ends at 0x12C, already a multiple of 4, and the int32
      after it would start there. These four bytes move it to 0x130. */
   uint8 pad12c[4];

   /* Poll and thread timing, 0x130 to 0x147. */
   int32 pollTimeout;
   int32 inputThreadTimeout;
   int32 inputThreadRetries;
   int32 svgaThreadPollUS;
   Bool svgaThreadForcePolling;
   Bool svgaThreadWin32PollRoundUp;
   /* Brings the pointer that follows from 0x142 to 0x148, a multiple of 8. */
   uint8 pad142[6];

   /* Display name, 0x148 to 0x14f. */
   char *displayName;

   /* Remote display, 0x150 to 0x20f. */
   int32 remoteDisplayVncWheelStep;
   /* Seventeen one-byte flags fill 0x154 to 0x164. Some are named for what they allow and others
      for what they prevent ("No...", "Disable..."), so 1 does not have the same sense in all of
      them; check the name before copying a test from one flag to another. */
   Bool remoteDisplayNoZNTEncodings;
   Bool remoteDisplayNoZNTCursorEncodings;
   Bool remoteDisplayNoUploadCursorImage;
   Bool remoteDisplayAllowAdaptiveEncoder;
   Bool remoteDisplayAllowAdaptiveRaw;
   Bool remoteDisplayAllowImageCache;
   Bool remoteDisplayAllowBlit;
   Bool remoteDisplayAllowPNG;
   Bool remoteDisplayAllowJPEG;
   Bool remoteDisplayAllowSolid;
   Bool remoteDisplayBuildToPNG;
   Bool remoteDisplayAlwaysLossless;
   Bool remoteDisplayAllowAsyncUpdates;
   Bool remoteDisplayNoYUVOverlayRect;
   Bool remoteDisplayNoZYUVOverlayRect;
   Bool remoteDisplayForceXCursor;
   Bool remoteDisplaySoftwareCursor;
   uint8 pad165[3];
   int32 remoteDisplayMaxFPS;
   /* If the unit is kilobits per second, as the name says, a conversion to bits per second needs
      64 bits: 2147483 * 1000 still fits an int32, but 2147484 * 1000 does not. */
   int32 remoteDisplayMaxBandwidthKbps;
   int32 remoteDisplayMinBandwidthKbps;
   int32 remoteDisplayMaxBandwidthKbpsPerMegaPixelSlope;
   int32 remoteDisplayMaxBandwidthKbpsPerMegaPixelOffset;
   Bool remoteDisplayEnforceBWSlopeOnAllClients;
   /* A lone Bool at 0x17C costs four bytes, because an int32 follows it. The same happens again at
      0x184. These spare bytes are fixed parts of the layout, and gathering the Bools to save space
      would move the fields around them. */
   uint8 pad17d[3];
   int32 remoteDisplayBlitTimeout;
   Bool remoteDisplayEnableStats;
   uint8 pad185[3];
   int32 remoteDisplayStatsPeriodMS;
   Bool remoteDisplayEnableBlitStats;
   Bool remoteDisplayAllowAudio;
   Bool remoteDisplayAllowMultimon;
   Bool remoteDisplayAllowZNTRequestResolution;
   Bool remoteDisplayDropAudioSilence;
   Bool remoteDisplayEnableZNTSaneAudioTimestamps;
   Bool remoteDisplayAllowSessionCloseMessage;
   Bool remoteDisplayImmediatePollAfterFBUpdate;
   /* The setting is a 32-bit value but the field is a signed byte, so just -128 to 127 can be
      stored. A setting of 200 would read back as -56. The three quality fields share this width,
      and -1 survives in them because the type is signed. */
   int8 remoteDisplayMinQualityJPEG;
   int8 remoteDisplayMidQualityJPEG;
   int8 remoteDisplayMaxQualityJPEG;
   Bool remoteDisplaySkipVNCAuth;
   Bool remoteDisplayEnableDebugOverlay;
   Bool remoteDisplayEnableFramebufferDiffing;
   Bool remoteDisplayAllowRequestStreamState;
   /* Seven Bools follow the three quality bytes or stand among them up to 0x19A, and this byte
      completes the group of four before the int32 at 0x19C. */
   uint8 pad19b[1];
   int32 remoteDisplayDefaultMaxCursorDim;
   int32 remoteDisplayDefaultMaxCursorBytes;
   Bool remoteDisplayOptimizeForLocalHost;
   Bool remoteDisplayNodelay;
   Bool remoteDisplayAllowZNTCursorCache;
   uint8 pad1a7[1];
   /* If this counts kilobytes, as the name says, widen it before turning it into bytes: 2097152 *
      1024 is 2147483648, one more than an int32 can hold. */
   int32 remoteDisplayUpdateCacheSizeKB;
   int32 remoteDisplayUpdateCacheSizeEntries;
   int32 remoteDisplayDefaultTypematicDelayUS;
   int32 remoteDisplayDefaultTypematicPeriodUS;
   Bool remoteDisplayAllowZNTPointerEvent;
   Bool remoteDisplayAllowZNTPointerEvent2;
   Bool remoteDisplayAllowZNTKeyEvent;
   Bool remoteDisplayAllowZNTKeyEvent2;
   Bool remoteDisplayAllowZNTUpdateAck;
   Bool remoteDisplayAllowZNTAudioAck;
   Bool remoteDisplayAllowZNTPing;
   Bool remoteDisplayAllowCursorWithAlpha;
   Bool remoteDisplayAllowXCursor;
   /* Nine flags from 0x1B8 to 0x1C0 leave the offset at 0x1C1; three bytes take it to the int32 at
      0x1C4. */
   uint8 pad1c1[3];
   int32 remoteDisplayKeepAlive;
   Bool remoteDisplayAllowSendSelection;
   Bool remoteDisplayShowCursorSpot;
   Bool remoteDisplayShowHiddenCursorSpot;
   Bool remoteDisplayNoServerPush;
   Bool remoteDisplaySkipDecode;
   Bool remoteDisplayPermitUnverifiedWebSocketSSL;
   uint8 pad1ce[2];
   char *remoteDisplayExpectedThumbprintOverride;
   Bool remoteDisplayForceOnAllowForcedRelativeMouse;
   Bool remoteDisplayDisableAudioAndVideoBuffering;
   Bool remoteDisplayDisableVideoBuffering;
   Bool remoteDisplayDisableAudioRecovery;
   Bool remoteDisplayDisableRunSocketQueueController;
   uint8 noKey1dd;
   /* The compiler would add these two bytes as well. Together with the four bytes at 0x1E4 they
      mean that the int32 at 0x1E0 has padding on both sides. */
   uint8 pad1de[2];
   int32 remoteDisplayMaxAudioTargetMS;
   /* The int32 before it ends at 0x1E4, a multiple of 4 but not of 8, so four bytes are needed
      before the pointers. The same layout in a build with 4-byte pointers would have no use for
      them, which is one reason why the pointer size is asserted below. */
   uint8 pad1e4[4];
   char *remoteDisplayClientUsername;
   /* One of three pointers in a row, 0x1E8 to 0x1FF. In a host image these eight bytes hold an
      address of the other process; they are replaced by a text read through QELConfigStringFields
      and must not be followed before that. */
   char *remoteDisplayClientPassword;
   char *remoteDisplayServerPassword;
   Bool remoteDisplayAllowServerZlibRect;
   Bool remoteDisplayAllowClientZlibRect;
   Bool remoteDisplayFastPNGEncode;
   Bool remoteDisplayMaxMidQuality;
   Bool remoteDisplayMaxLowQuality;
   Bool remoteDisplayForceVNCAuthForOldClients;
   uint8 noKey206;
   Bool vncServerAllowAsyncReadback;
   Bool remoteDisplayAllowSystemInfo;
   /* Needed for the full seven bytes: the int32 after it would be satisfied with 0x20C, and the
      layout wants 0x210. */
   uint8 pad209[7];

   /* Renderer selection and presentation, 0x210 to 0x297. */
   int32 prefer3dRenderer;
   int32 allowAcceleratedRenderers;
   /* A tri-state in which "not set" counts as enabled. QELConfig_IsRemote3dEnabled tests for "not
      0", so -1 and 1 both give TRUE and 0 gives FALSE. A test for "== 1" would turn the feature
      off for everyone who has not made the setting, so use that function. */
   int32 enableRemoteQEL3d;
   Bool require3dRendererAvailable;
   Bool requireHardwareRenderer;
   Bool allowHUXOnHB3D;
   Bool allowSWOnPowerOn;
   Bool allowSWOnHB3DPowerOn;
   Bool requireSoftwareForSW;
   Bool requireSoftwareForSWPowerOn;
   Bool requireSoftwareForSWHB3DPowerOn;
   Bool requireGuestBenefitsForSWPowerOn;
   Bool requireGuestBenefitsForSWHB3DPowerOn;
   Bool avoidSWUnlessGuestBenefits;
   Bool allowApplyColorKeyFallbackMultimap;
   Bool allowPaletteBltFallbackMultimap;
   Bool forceDiscreteGPU;
   Bool disableWorkloadBasedGPUSwitching;
   /* Fifteen Bools from 0x21C to 0x22A end five bytes short of 0x230, the next multiple of 8,
      where the 64-bit delay starts. */
   uint8 pad22b[5];
   int64 disableDiscreteGPUDelayUS;
   Bool requireHUXRenderer;
   uint8 pad239[3];
   int32 gpuMemoryOvercommitPercent;
   char *forceRenderer;
   /* Needed: a 4-byte field follows and would fit at 0x248 directly. The padding places it at
      0x24C. */
   uint8 pad248[4];
   /* Seven int32 switches run from 0x24C to 0x267, but the one for DX12 comes after rendererChoice
      at 0x26C. Code that walks these fields as an array of eight would read rendererChoice as a
      switch, so address them by name. */
   int32 enableSoftwareRenderer;
   int32 enableGLBasicRenderer;
   int32 enableDX11Renderer;
   int32 enableDX11BasicRenderer;
   int32 enableMTLRenderer;
   int32 enableVABasicRenderer;
   int32 enableVulkanRenderer;
   /* The type is unsigned, so the -1 of features-only mode is stored as 0xFFFFFFFF. A test for
      "less than 0" can never be true; compare with (uint32)-1. The value has no key, so the
      settings text cannot supply it. */
   uint32 rendererChoice; /* no key; -1 in features-only mode */
   int32 enableDX12Renderer;
   char *use3dRenderer;
   Bool renderOpsLogCaps;
   Bool renderopsVerboseLogCaps;
   /* Needed, because a Bool follows: it has no alignment of its own and would start at 0x27A
      without these six bytes. */
   uint8 pad27a[6];
   Bool enableGLPresentation;
   Bool enableGDIPresentation;
   Bool enableX11Presentation;
   Bool enableDXGIPresentation;
   Bool enableDX12Presentation;
   Bool enableMacOSPresentation;
   Bool enableVulkanPresentation;
   /* Seven flags fill 0x280 to 0x286, and one byte more reaches the pointer at 0x288. */
   uint8 pad287[1];
   char *forcePresentation;
   int32 compRegionComplexityLimit;
   int32 compRegionTileSize;

   /* Screen composition and consoles, 0x298 to 0x2b3. */
   Bool swbAlwaysFullscreenUpdates;
   Bool swbForceScreenComposition;
   Bool swbCompositeFullscreen;
   Bool svgaEnableScreenDMA;
   /* A 4-byte member with a fixed value. The four Bools before it fill 0x298 to 0x29B exactly, so
      it needs no padding. */
   uint32 noKey29c;
   int32 vncClientRegionComplexityLimit;
   int32 vncClientRegionTileSize;
   Bool enableDebugTextOverlay;
   Bool disableScreenshots;
   Bool noConsole;
   Bool noLocalConsole;
   Bool noRemoteConsole;
   Bool swbCheckWindowOrigins;
   /* Six Bools end at 0x2AD and two bytes align the int32 at 0x2B0. That int32 ends at 0x2B4,
      where the GL flags start directly. */
   uint8 pad2ae[2];
   int32 screenSaverTimeout;

   /* GL renderer, 0x2b4 to 0x2cb. */
   Bool glUseArbRobustness;
   Bool glUseResetRecovery;
   Bool glAllowCompatProfile;
   Bool glAllowSoftwareAndZentorDrivers;
   /* Two settings end up in this one Bool, so a reader cannot tell which of them was made. When
      one of the keys is dropped or renamed, the rule that joins them in the fill has to change as
      well. */
   Bool glAllowBlacklistedDrivers; /* or qel.gl.allowUnsupportedDrivers */
   Bool glDoDebug;
   Bool glUseTracingGL;
   Bool glAlwaysUsePassThroughGeometryShader;
   Bool glDumpModulesOnGLInit;
   Bool glPrintGLExtensions;
   uint8 pad2be[2];
   /* The doubled "gl" is in keeping with the naming rule: a field follows its key word for word,
      and just a leading "qel." is dropped. Shortening the name would break the link between the
      field and its key. */
   int32 glGlMajorVersion;
   int32 glGlMinorVersion;
   Bool glCoreProfile;
   /* Aligns the extension array to 0x2CC. The array elements are int32 and the array ends at
      0x444, so its start needs no more than 4-byte alignment. */
   uint8 pad2c9[3];

   /* GL extension overrides, 0x2cc to 0x443. */
   int32 glExtensionOverrides[94]; /* tri-states of the "zngl." keys */
   /* Needed, because the software renderer block starts with a Bool, which would otherwise sit
      right behind the array at 0x444. */
   uint8 pad444[4];

   /* Software renderer, 0x448 to 0x467. */
   Bool swAllowInOZD;
   Bool swCertification;
   Bool swForce128bitVectors;
   Bool swEnableSM41;
   Bool swEnableWDDM12;
   Bool swNoOpt;
   /* Five single bytes, 0x44E to 0x452, with fixed values. They were given separate members, so
      each can have a value of its own and each has its own offset assert. */
   uint8 noKey44e;
   uint8 noKey44f;
   uint8 noKey450;
   uint8 noKey451;
   uint8 noKey452;
   /* Rounds 0x453 up to 0x454 for the int32. That field in turn ends at 0x458, a multiple of 8, so
      the 64-bit field and the pointer after it follow without a gap. */
   uint8 pad453[1];
   int32 swNumThreads;
   int64 swLlvmMemory;
   char *swPlugin;

   /* Metal renderer, 0x468 to 0x53f. */
   char *mtlForceDevice;
   Bool mtlAllowUnsupportedDevices;
   Bool mtlAllowRemovableDevices;
   uint8 noKey472;
   Bool mtlEnableFL11_1;
   /* Starts at 0x474 without padding because the four one-byte members before it, one of them a
      fixed value, fill 0x470 to 0x473. Widening one of those four would push this field and the
      rest of the record back. */
   int32 mtlEnableBlendLogicOps;
   Bool mtlIgnorePciId;
   Bool mtlEnableIAB;
   Bool mtlEnableIABForVBs;
   Bool mtlEnableIABForSRVs;
   Bool mtlEnableIABForSamplers;
   Bool mtlEnableIABForCBs;
   Bool mtlDeferClear;
   Bool mtlDumpShaders;
   Bool mtlDebugLayer;
   /* Nine Bools run from 0x478 to 0x480. The ninth just crosses a multiple of 8, and so seven
      bytes are needed before the pointer at 0x488. */
   uint8 pad481[7];
   char *mtlDebugErrorMode;
   char *mtlErrorMode;
   Bool mtlDebugBacktrace;
   /* A single Bool between two pointers takes eight bytes: one for itself and these seven. Moving
      it next to the other Bools would save space but change the offsets that the host relies on. */
   uint8 pad499[7];
   char *mtlBreakOnError;
   Bool mtlEncoderExecutionStatus;
   Bool mtlShaderValidation;
   Bool mtlPanicOnExcessMem;
   uint8 pad4ab[1];
   /* From here to 0x4BB the widths 4, 8, 2, 1 and 1 add up to 16 bytes and each member starts at a
      multiple of its own width, so there is no padding. Declaring one of the fixed-value members
      with another width would break this chain. */
   uint32 noKey4ac;
   uint64 noKey4b0;
   uint16 noKey4b8;
   uint8 noKey4ba;
   /* A signed byte, so that a setting of -1 is read back as -1; as an unsigned byte it would be
      255. The neighbour at 0x4BC is a full int32, so the two cannot be read with the same type. */
   int8 mtlFastMath;
   int32 mtlPreserveInvariance;
   /* Thirty-two one-byte flags fill 0x4C0 to 0x4DF without a gap. Their number is what puts the
      64-bit field behind them at 0x4E0, a multiple of 8; a flag added to the run would move that
      field by eight bytes. */
   Bool mtlPrivateRenderTargets;
   Bool mtlPrivateTempBuffers;
   Bool mtlPrivateSOBuffers;
   Bool mtlManagedBuffers;
   Bool mtlUseNativeTextureUAVs;
   Bool mtlUseAtomicsForUAVLoadStore;
   Bool mtlForceAtomicsTGSMBoundsTest;
   Bool mtlOptimizeRemovableDevices;
   Bool mtlOptimizeDiscreteDevices;
   Bool mtlSynchronizeDiscards;
   Bool mtlPreferBlitUploads;
   Bool mtlBlitBufferUploads;
   Bool mtlForceRenderPassPerDraw;
   Bool mtlForceSyncPerDraw;
   Bool mtlForceSyncPerRenderPass;
   Bool mtlSerializeEncoders;
   Bool mtlForceEncoderPerDispatch;
   Bool mtlForceGS;
   Bool mtlPreferRemovable;
   Bool mtlPreferHeadless;
   Bool mtlCopyDestInLogicOps;
   Bool mtlPollForFences;
   Bool mtlSkipSurfInit;
   Bool mtlForceDepthInitByClear;
   Bool mtlDepth24Stencil8;
   Bool mtlPipelineStats;
   Bool mtlUndocumentedLodBias;
   Bool mtlUndocumentedLineWidth;
   Bool mtlUndocumentedSampleMask;
   Bool mtlTestInputAssembler;
   Bool mtlTestPrefixScan;
   Bool mtlForceGenericPrefixScan;
   /* Sign-extended from a 32-bit setting, so seeds above 2147483647 do not come through this field
      as positive numbers: 0x80000000 taken as an int32 becomes 0xFFFFFFFF80000000 here. */
   int64 mtlInputAssemblerTestSeed;
   /* A Bool, while the field of the DX12 renderer with nearly the same name, dx12PreemptiveFlush,
      is an int64. The two cannot be exchanged or read through a common pointer type. */
   Bool mtlPreemptiveFlush;
   Bool mtlWorkaroundHighPowerSwitch;
   uint8 pad4ea[2];
   int32 mtlWorkaroundIntelTernaryOperatorQuirk;
   Bool mtlWorkaroundIntDivByZero;
   /* Here and at 0x4F9 a single Bool sits between two int32 fields and is followed by three bytes
      of padding. Each of the two groups takes four bytes for one byte of data. */
   uint8 pad4f1[3];
   int32 mtlWorkaroundMaxLoops;
   Bool mtlForceTextureBarrier;
   uint8 pad4f9[3];
   int32 mtlThreadsPerThreadgroup;
   Bool mtlEnableUberShaderGSEmulation;
   Bool mtlForceUberShaderGSEmulation;
   uint8 pad502[2];
   int32 mtlD24Quantization;
   /* Two bytes at 0x508, one Bool at 0x50A and one padding byte make up the four bytes before the
      int32 at 0x50C. */
   uint16 noKey508;
   Bool mtlReplaceShaders;
   uint8 pad50b[1];
   int32 mtlShaderCacheSize;
   int32 mtlPsoCacheSize;
   int32 mtlGpuCountersLogLevel;
   int32 mtlGpuCountersMaxTopExecutions;
   Bool mtlGpuCountersTopExecutionsOrderByTimestamp;
   Bool mtlGpuCountersTrackBlits;
   Bool mtlForceConstBufOOBCheck;
   Bool mtlEnableParallelIsolineTessellation;
   int32 mtlEnablePullModelInterpolation;
   Bool mtlAssumeWarpSizeWhenCompilingPSOs;
   uint8 pad525[3];
   int32 mtlMaxTempHeaps;
   /* The unit is not stated here. Check it in the code that uses the value before changing a
      default or doing arithmetic with it, since the neighbouring fields that are sizes in
      kilobytes or megabytes say so in their names. */
   int32 mtlTempHeapSize;
   int32 mtlMaxTessellationPassesPerCmdBuff;
   Bool mtlEnableLinkingByIndex;
   uint8 pad535[3];
   uint32 noKey538;
   /* Closes the Metal block at 0x540. The four bytes are also what the compiler would add, because
      the next block starts with a pointer. */
   uint8 pad53c[4];

   /* Vulkan renderer and machine-learning backend, 0x540 to 0x5b7. */
   char *vkForceDevice;
   Bool vkAllowUnsupportedDevices;
   Bool vkAllowMultiGPU;
   Bool vkForceSyncPerDraw;
   Bool vkValidate;
   uint8 noKey54c;
   Bool vkAllowExtDynamicState;
   Bool vkPostLostRenderer;
   /* Signed and one byte wide, in the middle of a run of one-byte members from 0x548 to 0x555. It
      can hold -128 to 127 and is a number, so it should not be tested like the Bools around it. */
   int8 vkVerbosity;
   Bool vkDebugMarkers;
   Bool vkDumpShaders;
   Bool vkDumpSpvIdInfoArray;
   Bool vkLogShadersToDisk;
   Bool vkEnableSM5;
   Bool vkUseVkAllocationCallbacks;
   /* More than alignment asks for: an int32 could start at 0x558, but the layout continues at
      0x560. Without all ten bytes the two workaround fields would move forward by eight. */
   uint8 pad556[10];
   int32 vkMiscInstructionWorkaround;
   int32 vkEmitPtSizeWhenRastDisabled;
   Bool vkForceDirtyState;
   Bool vkForceGeneralLayout;
   Bool vkCheckDrawBufferBounds;
   Bool vkCheckDrawIndirectBufferBounds;
   Bool vkCpuChangeMap;
   Bool vkEnableDirectBufferMapping;
   Bool vkAmdLineWidthWorkaround;
   Bool vkAmdvlkPreserveDenorms;
   /* A gap of one byte inside a run of Bools. The compiler would never leave it, so without this
      member the Bool after it would start at 0x570 and not at 0x571. */
   uint8 pad570[1];
   Bool vkNvidiaClampWorkaround;
   Bool vkNvidiaSOQueryWorkaround;
   Bool vkAmdvlkDSCopyWorkaround;
   /* Holds a fixed value inside the run of Bools. It looks like a flag from its width, but no
      setting changes it. */
   uint8 noKey574;
   Bool vkSimulateVulkanDevice;
   Bool vkEnableDynamicRendering;
   Bool vkEnableShaderDebugPrintf;
   Bool vkEnableSWAnisotropicFiltering;
   Bool vkCertification;
   uint8 pad57a[2];
   /* If the value is in megabytes, as the name says, multiply in 64 bits: 2048 * 1048576 is
      2147483648, which no longer fits an int32. The same holds for vkGpuHeapSizeMB below. */
   int32 vkGpuSurfaceMemOvercommitMB;
   int32 vkSwapchainLength;
   int32 vkMaxDescriptors;
   int32 vkMaxDescriptorSets;
   int32 vkDefaultNumDescriptors;
   int32 vkDefaultNumDescriptorSets;
   int32 vkGpuHeapSizeMB;
   int32 vkMinBufferMemoryAlignment;
   Bool vkFenceNotify;
   Bool vkBarrierDebug;
   /* Aligns the pointer to 0x5A0. Eight int32 fields from 0x57C to 0x59B and two Bools come before
      it. */
   uint8 pad59e[2];
   char *vkDisabledExtensions;
   /* A whole pointer's worth of padding between two pointers. The first ends at 0x5A8, already
      aligned, so nothing but this member keeps mlLibPexaBackend at 0x5B0. */
   uint8 pad5a8[8];
   char *mlLibPexaBackend;

   /* X11 display, 0x5b8 to 0x5e7. */
   int32 xinfoVendorRelease;
   Bool xinfoNotXFree86;
   /* Three settings can set this one flag: its own key and the two named beside it. TRUE therefore
      does not prove that the key of the field was set. */
   Bool xinfoNoSHM; /* also set by vga.noSHM or svga.noSHM */
   Bool xinfoForceXFree86;
   /* Needed: it separates two Bools, which would otherwise be neighbours at 0x5BE and 0x5BF. */
   uint8 pad5bf[1];
   Bool xinfoNoXKB;
   Bool xinfoNoXTEST;
   Bool xinfoNoSHMPixmapFormatCheck;
   Bool xinfoAllow32BitDepthMatchingVisual;
   Bool xinfoNoXInput;
   Bool xinfoNoXDamage;
   Bool xinfoNoXFixes;
   Bool xResetModMap;
   Bool xFakeUserActivityWhileGrabbed;
   Bool showCursor;
   uint8 pad5ca[2];
   int32 maxHostCursorSize;
   int32 xMouseGrabEventCountMax;
   Bool xSaveAutoRepeatEveryGrab;
   Bool xPrintXError;
   Bool xSkipCoreDumpOnXIOError;
   /* Three Bools from 0x5D4 to 0x5D6 and this byte fill four bytes, and the pointer that follows
      is then at a multiple of 8, 0x5D8. */
   uint8 pad5d7[1];
   char *xDisplayStringFallback;
   char *xDisplayStringOverride;

   /* Mouse, touch and host-platform input, 0x5e8 to 0x62f. */
   Bool allowAbsMouse;
   Bool allowCursorConstraining;
   uint8 pad5ea[2];
   int32 mousePixelScrollSensitivity;
   Bool enableTouch;
   Bool enableMacOSPenInput;
   Bool forceMacOSSendCGEvents;
   Bool useMacOSAnnotatedSessionMouseTap;
   Bool allowMacOSUICursorConstraining;
   Bool macProcessUpDownKeyFlagsFromSystem;
   Bool macProcessUpDownKeyFlagsFromInjection;
   Bool mouseBuggyLenovoTrackpointScroll;
   Bool hardDnDUngrab;
   Bool gamingMouseAllowForcedRel;
   /* Ten Bools from 0x5F0 to 0x5F9 are followed by six bytes up to the pointer at 0x600. */
   uint8 pad5fa[6];
   char *gamingMousePolicy;
   Bool mouseInvertScrolling;
   Bool mouseInvertHScrolling;
   Bool mouseImprovedMacOSMouseScroll;
   uint8 pad60b[1];
   /* The way in which the scale is applied is not visible from the type: an int32 can stand for a
      percentage or a fixed-point factor. Read the code that uses it before changing the value. */
   int32 mouseRelativeMotionScale;
   int32 win32TimerResolution;
   Bool win32AttemptToTurnOffPowerThrottling;
   Bool win32UseMonochromeCursor;
   Bool win32ForwardRelativeMouseEventsWhileGrabbed;
   Bool win32UnswapMouseButtons;
   Bool win32ProcessWin32MouseInput;
   Bool win32UseTimedMouseHookEvents;
   Bool win32EnableEventScroll;
   Bool win32IgnoreMotionGrabAfterWarp;
   Bool ungrabOnSessionLock;
   Bool svgaLoghw;
   Bool win32SkipDuplicateKeyUpDetection;
   Bool win32ForwardAllKeyUps;
   Bool ignoreCAD;
   Bool win32IgnoreDeleteKeyAfterCAD;
   Bool win32EndCADAftermathOnKeyUp;
   Bool skipHookTimeoutCheck;
   Bool win32ScalePartialScroll;
   Bool win32ScaleScroll;
   /* Eighteen Bools run from 0x614 to 0x625, and two bytes align the scroll factor to 0x628. The
      prefix "win32" is not on all of them, so the prefix alone does not find the whole group. */
   uint8 pad626[2];
   int32 win32ScrollScaleFactor;
   Bool win32AllowKeyboardMessages;
   Bool win32AllowMouseMessages;
   Bool win32AllowDnDMessages;
   uint8 pad62f[1];

   /* Compositing rates, 0x630 to 0x657. */
   int32 pollRemoteConsolePollHZ;
   /* The int32 before it ends at 0x634; four bytes take the offset to 0x638 for the three 64-bit
      fields. */
   uint8 pad634[4];
   int64 updateCoalescePeriodUS;
   /* Stored in 64 bits although the setting is a 32-bit value. A reader that divides a second by
      this rate has to deal with 0 and with negative values, since the field type rules out
      neither. */
   int64 maxCompositingFPS;
   int64 lowCompositingFPS;
   Bool ignoreHostFrames;
   Bool alwaysMaxFramerate;
   Bool allowFrameWatchingChecks;
   /* Three Bools end at 0x652, and five bytes reach the pointer at 0x658. */
   uint8 pad653[5];

   /* Shim, fixed-function cache and SPIR-V tools, 0x658 to 0x67f. */
   char *shimUseDxilFromPath;
   Bool shimDumpShaders;
   Bool shimReplaceShaders;
   Bool shimSaveDxilFromDxbcToFile;
   Bool shimLogDirtyState;
   Bool shimSkipDraws;
   Bool shimCopyDestInLogicOps;
   Bool shimStrictSM3;
   Bool shimEnableVideoBlitter;
   Bool shimWideLines;
   Bool shimShaderInterfaces;
   Bool shimValidateSpirv;
   Bool shimValidateDxilSpirv;
   Bool shimLogSpirvShadersToDisk;
   Bool shimAvoidSpirvLocationConflict;
   Bool shimWorkaroundNvidiaMultiStreamCrash;
   Bool logStateFFPToDisk;
   /* The sixteen Bools from 0x660 to 0x66F end on a multiple of 4, so this field follows directly.
      The Bool after it is at 0x674. */
   int32 stateFFPCacheSize;
   Bool shimEmitSpirv;   /* no preference key: only a host configuration sets it */
   /* Takes the offset from 0x675 to the pointer at 0x678. It also closes the gap behind
      shimEmitSpirv, which is the only Bool between the cache size and this padding. */
   uint8 pad675[3];
   char *spirvLibSPIRVTools;
   /* Eight bytes that alignment does not ask for: the pointer before them ends at 0x680 and an
      int32 could start there. They keep backendSwitchStress at 0x688. */
   uint8 pad680[8];

   /* Backend-switch stress and control channel, 0x680 to 0x697. */
   int32 backendSwitchStress;
   Bool enableQELControl;
   Bool controlLogCmds;
   uint8 pad68e[2];
   int32 qelControlPortNum;
   Bool controlDevelErrorOnConnect;
   uint8 pad695[3];

   /* DX11 and DX12 renderers, 0x698 to 0x6ff. */
   char *dx11DriverType;
   char *dx11FeatureLevel;
   char *dx11LibDX11Trace;
   Bool dx11AllowUnsupportedDevices;
   Bool dx11Certification;
   Bool dx11ErrorPanic;
   Bool dx11DebugDevice;
   Bool dx11DebugOnAPIError;
   Bool dx11DebugDeviceRemoved;
   Bool dx11DebugMessagesOnce;
   Bool dx11DumpShaders;
   Bool dx11ValidateShaders;
   Bool dx11SaveDXBC;
   Bool dx11DumpFormatSupport;
   Bool dx11DebugInternalShaders;
   Bool dx11EnableTraceEvents;
   Bool dx11DebugFinish;
   Bool dx11FinishActiveResourcesOnDestroy;
   /* Fifteen Bools fill 0x6B0 to 0x6BE, and this byte completes sixteen. It is the one place in
      this run where a further Bool would fit without moving anything. */
   uint8 pad6bf[1];
   int32 dx11WaitForQueryYieldMS;
   Bool dx11AmdPreventDeletion;
   Bool dx11AmdDisablePresentation;
   uint8 pad6c6[2];
   int32 dx11QueryTimeout;
   /* Two signed bytes' worth of id. An id above 32767 reads back as a negative number: 0x8086 is
      stored as -32634, and widening it to 32 bits gives 0xFFFF8086. Cast to uint16 before
      comparing it with an unsigned id. dx12VendorId has the same width and needs the same care. */
   int16 dx11VendorID;
   Bool dx11EnableModernPresentation;
   Bool dx11DisableTearing;
   Bool dx11DisableFlipDiscard;
   Bool dx11DisableFlips;
   Bool dx11DisableLogicOps;
   /* Five Bools follow the 16-bit id and end at 0x6D2; five bytes lead to the pointer at 0x6D8. */
   uint8 pad6d3[5];
   char *dx12GpuPreference;
   char *dx12UseDxilFromPath;
   Bool dx12AllowUnsupportedDevices;
   Bool dx12Debug;
   Bool dx12DebugMarkers;
   Bool dx12DumpShaders;
   Bool dx12PollForFences;
   Bool dx12SaveDxilFromZngiToFile;
   Bool dx12StrictPrimitiveRestart;
   uint8 pad6ef[1];
   /* Eight bytes wide and therefore a number, unlike the Bool mtlPreemptiveFlush. Seven Bools and
      one padding byte before it fill 0x6E8 to 0x6EF, so it starts at a multiple of 8. */
   int64 dx12PreemptiveFlush;
   int16 dx12VendorId;
   uint8 pad6fa[6];

   /* Sandbox, 0x700 to 0x73f. */
   char *sandboxQelSandboxPath;
   uint8 noKey708;
   Bool sandboxUseReadyForWorkHint;
   Bool sandboxSleepToFence;
   /* Needed, since a Bool follows at 0x70D, an offset that no alignment rule would produce.
      Dropping these two bytes would make each of the mismatch flags read its neighbour's place in
      the host image. */
   uint8 pad70b[2];
   Bool sandboxIgnoreProtocolMismatch;
   Bool sandboxIgnoreBuildNumberMismatch;
   Bool sandboxIgnoreBuildTypeMismatch;
   Bool sandboxCoreDumpOnOZDDisconnect;
   uint8 noKey711;
   /* One more gap between one-byte members: without it sandboxExitOnLostRenderer would be at 0x712
      and not at 0x713. */
   uint8 pad712[1];
   Bool sandboxExitOnLostRenderer;
   Bool sandboxPanicOnLostRenderer;
   uint8 pad715[3];
   int32 sandboxLostRendererSpinSeconds;
   int32 sandboxSocketTimeoutMS;
   /* Held as an int32. In milliseconds, as the suffix says, the largest value is about 24.8 days.
      The field before the two timeouts counts seconds by its name, so the sandbox timings do not
      share one unit. */
   int32 sandboxAliveTimeoutMS;
   int32 sandboxPanicTimeoutMS;
   /* By its name a count of megabytes, while the field after it counts kilobytes. The factors to
      bytes are 1048576 and 1024, and both products should be taken in 64 bits. */
   int32 sandboxDataChannelSizeMB;
   int32 sandboxLogRotationSizeKB;
   int32 sandboxLogOzdShadowLevel;
   Bool sandboxLogOzdShadowAll;
   Bool sandboxLogDisableSandboxLogging;
   Bool sandboxLogStats;
   /* The last of four Bools from 0x734 to 0x737. They end exactly at the multiple of 8 where the
      next pointer starts, so there is no spare byte here for a fifth one. */
   Bool sandboxEnableTarnhold;
   char *sandboxSbdf;

   /* Statistics and panic screenshot, 0x740 to 0x757. */
   Bool qelStatsEnableTiming;
   Bool qelStatsEnableTelemetry;
   uint8 noKey742;
   /* Sits between two fixed-value members, which hold offsets 0x742 and 0x744. It is a setting of
      its own, apart from the two qelStats flags at 0x740 and 0x741. */
   Bool statsEnabled;
   uint16 noKey744;
   uint8 pad746[2];
   int32 qelStatsTelemetryCaptureSeconds;
   /* Follows the int32 at 0x748 without padding. Like the other noKey members it is written by a
      fill with a fixed value, so code that sets it afterwards would be writing to a protected
      page. */
   uint32 noKey74c;
   uint8 noKey750;
   Bool screenshotOnPanic;
   /* Six bytes, of which alignment asks for two: the 32-bit words after it could start at 0x754.
      The block they form is 28 * 4 = 112 bytes long and runs from 0x758 up to 0x7C8. */
   uint8 pad752[6];

   /* Host-only block, 0x758 to 0x7c7. */
   uint32 hostOnly[28]; /* neither filled nor read; zero after a host load */

   /* Guest driver errors, 0x7c8 to 0x7cb. */
   Bool svgaSuppressDriverError;
   /* One of four separate flags for guest driver errors, 0x7C8 to 0x7CB. They are the last
      settings inside the protected page, since the 4096 unused bytes begin right after them. */
   Bool svgaDriverErrorPanic;
   Bool svgaDriverErrorWarn;
   Bool svgaDriverErrorLog;

   /* Unused block, 0x7cc to 0x17cb. */
   uint8 unusedBlock[4096]; /* neither filled nor read */

   /* Second-page flags, 0x17cc to 0x17cf. */
   Bool paintRects;
   /* At 0x17CD, past the first 4096 bytes of the record, so this flag and paintRects before it
      stay writable after the protection. The other settings lie below 0x7CC, and writing to one of
      them after power-on faults. A setting that has to change at run time would need a place
      behind the unused block. */
   Bool requestRawContent;
   /* Fills the record up to 0x17D0. The compiler would add the same two bytes to make the size a
      multiple of 8; declaring them gives them a name and keeps the struct free of hidden bytes at
      its end. */
   uint8 pad17ce[2];
} QELConfig;

/* Catches a change of the total size. It does not notice two fields of equal width that trade
   places, or a field that grows into padding; the offset asserts below are there for that. A
   static_assert without a message needs C++17. */
static_assert(sizeof(QELConfig) == QEL_CONFIG_SIZE);
/* The host sends its pointers as eight bytes each, and a build with 4-byte pointers would place
   what follows the first string field differently. The image's pointer values go unused, but their
   width still counts. */
static_assert(sizeof(char *) == 8, "string fields are 8-byte pointers");
/* The valid flag is the first byte of the record and of the host image. In the blob every record
   offset is 16 higher, because the head comes first: this byte is at 16, and a field at record
   offset 0x150 is at 0x160. */
static_assert(offsetof(QELConfig, valid) == 0x000);
static_assert(offsetof(QELConfig, noKey001) == 0x001);
static_assert(offsetof(QELConfig, noKey002) == 0x002);
static_assert(offsetof(QELConfig, noKey003) == 0x003);
static_assert(offsetof(QELConfig, noKey004) == 0x004);
/* 5 bytes of header plus the 3 bytes of pad005 give 0x008. If this assert is the first to fail,
   the header was changed; in general the first failing assert points to the place of the change
   and those after it are consequences. */
static_assert(offsetof(QELConfig, qelReplayLogCommands) == 0x008);
static_assert(offsetof(QELConfig, qelReplayLogCommandsNoWarn) == 0x009);
static_assert(offsetof(QELConfig, qelReplayLogQueries) == 0x00a);
static_assert(offsetof(QELConfig, qelReplayLogStreamOut) == 0x00b);
static_assert(offsetof(QELConfig, qelReplayCheckQueries) == 0x00c);
static_assert(offsetof(QELConfig, qelReplayUseGzip) == 0x00d);
static_assert(offsetof(QELConfig, qelReplayEnableHotkey) == 0x00e);
static_assert(offsetof(QELConfig, qelReplayReplayMapsForRead) == 0x00f);
static_assert(offsetof(QELConfig, qelReplayStartRecordingAtPowerOn) == 0x010);
static_assert(offsetof(QELConfig, qelReplayRotateFileSeconds) == 0x014);
static_assert(offsetof(QELConfig, qelReplayAggressiveFlush) == 0x018);
static_assert(offsetof(QELConfig, qelReplayReportDXContext) == 0x019);
static_assert(offsetof(QELConfig, noKey01a) == 0x01a);
static_assert(offsetof(QELConfig, qelReplayNoDlClose) == 0x01c);
static_assert(offsetof(QELConfig, qelReplaySleepToFence) == 0x01d);
static_assert(offsetof(QELConfig, qelReplayLocale) == 0x020);
static_assert(offsetof(QELConfig, qelVNCServerEnableDevApi) == 0x028);
static_assert(offsetof(QELConfig, qelVNCServerUseDevApiVer2) == 0x029);
static_assert(offsetof(QELConfig, qelVNCServerUseUnversionedDevApi) == 0x02a);
static_assert(offsetof(QELConfig, qelVNCServerBlankConsole) == 0x02b);
static_assert(offsetof(QELConfig, qelVNCServerExitOnClientDisconnect) == 0x02c);
static_assert(offsetof(QELConfig, qelVNCServerRestrictScreen) == 0x030);
static_assert(offsetof(QELConfig, qelVNCServerDevApiMaxFrameRate) == 0x034);
static_assert(offsetof(QELConfig, qelVNCServerMaxReadbackCount) == 0x038);
static_assert(offsetof(QELConfig, keyboardCanDelayLControl) == 0x03c);
static_assert(offsetof(QELConfig, keyboardCanDelayRControl) == 0x040);
static_assert(offsetof(QELConfig, keyboardCanDelayLAlt) == 0x044);
static_assert(offsetof(QELConfig, keyboardCanDelayRAlt) == 0x048);
static_assert(offsetof(QELConfig, keyboardCanDelayLShift) == 0x04c);
static_assert(offsetof(QELConfig, keyboardCanDelayRShift) == 0x050);
static_assert(offsetof(QELConfig, keyboardCanDelayLGui) == 0x054);
static_assert(offsetof(QELConfig, keyboardCanDelayRGui) == 0x058);
static_assert(offsetof(QELConfig, keyboardAllowKBLR) == 0x05c);
static_assert(offsetof(QELConfig, keyboardUseXkbSetNamedIndicator) == 0x05d);
static_assert(offsetof(QELConfig, keyboardSyncWithoutXkb) == 0x05e);
static_assert(offsetof(QELConfig, keyboardSuppressNumlocks) == 0x05f);
static_assert(offsetof(QELConfig, keyboardEnableHotkeyNumlockBinding) == 0x060);
static_assert(offsetof(QELConfig, keyboardSetHostLEDs) == 0x061);
static_assert(offsetof(QELConfig, keyboardForceHostNumlockLEDOn) == 0x062);
static_assert(offsetof(QELConfig, keyboardForceHostNumlockLEDOff) == 0x063);
static_assert(offsetof(QELConfig, keyboardSyncNumLockAtGrab) == 0x064);
static_assert(offsetof(QELConfig, keyboardSyncCapsLockAtGrab) == 0x065);
static_assert(offsetof(QELConfig, keyboardSyncScrollLockAtGrab) == 0x066);
static_assert(offsetof(QELConfig, keyboardFakeMacHostNumLockStateAtGrab) == 0x067);
static_assert(offsetof(QELConfig, keyboardFakeMacHostScrollLockStateAtGrab) == 0x068);
static_assert(offsetof(QELConfig, keyboardForceMacHostModifierLockStateOnUngrab) == 0x069);
static_assert(offsetof(QELConfig, keyboardDropSelfInjectedMacOSInput) == 0x06a);
/* An odd offset, which holds just because the member is an array of bytes. The assert fails if it
   is turned into a 16-bit member. */
static_assert(offsetof(QELConfig, noKey06b) == 0x06b);
static_assert(offsetof(QELConfig, requireUngrabToInjectHostKeys) == 0x06d);
static_assert(offsetof(QELConfig, keyboardSwapAltKey) == 0x06e);
static_assert(offsetof(QELConfig, disableTypematic) == 0x06f);
static_assert(offsetof(QELConfig, disableRemoteClientTypematic) == 0x070);
static_assert(offsetof(QELConfig, minTypematicDelayUS) == 0x074);
static_assert(offsetof(QELConfig, minTypematicPeriodUS) == 0x078);
static_assert(offsetof(QELConfig, noHostCursor) == 0x07c);
static_assert(offsetof(QELConfig, cursorHighlightHotspot) == 0x07d);
static_assert(offsetof(QELConfig, noColorHostCursor) == 0x07e);
static_assert(offsetof(QELConfig, allowCursorScaleUp) == 0x07f);
static_assert(offsetof(QELConfig, allowCursorScaleDown) == 0x080);
static_assert(offsetof(QELConfig, alwaysShowSWBCursor) == 0x081);
static_assert(offsetof(QELConfig, convertANDXORCursor) == 0x082);
static_assert(offsetof(QELConfig, lossyConvertANDXORCursor) == 0x083);
static_assert(offsetof(QELConfig, skipARGBCursorCheck) == 0x084);
static_assert(offsetof(QELConfig, macOSAllowUICursor) == 0x085);
static_assert(offsetof(QELConfig, macOSAllowQELCursor) == 0x086);
static_assert(offsetof(QELConfig, unsafeFeaturesEnabled) == 0x087);
static_assert(offsetof(QELConfig, linuxStopKCompactd) == 0x088);
static_assert(offsetof(QELConfig, clearClipboardOnExit) == 0x089);
static_assert(offsetof(QELConfig, allowButtonDownMotionUngrab) == 0x08a);
static_assert(offsetof(QELConfig, allowKeyDownMotionUngrab) == 0x08b);
static_assert(offsetof(QELConfig, allowRelativeMotionGrab) == 0x08c);
static_assert(offsetof(QELConfig, allowRelativeMotionUngrab) == 0x08d);
static_assert(offsetof(QELConfig, enableLocalInput) == 0x08e);
static_assert(offsetof(QELConfig, enableGrabbingInput) == 0x08f);
static_assert(offsetof(QELConfig, enableConsolePassthrough) == 0x090);
static_assert(offsetof(QELConfig, noKey091) == 0x091);
static_assert(offsetof(QELConfig, consolePTUseZentorVID) == 0x092);
static_assert(offsetof(QELConfig, consolePTHIDZeroGetReport) == 0x093);
static_assert(offsetof(QELConfig, consolePTHIDDropOutputReport) == 0x094);
static_assert(offsetof(QELConfig, noKey095) == 0x095);
static_assert(offsetof(QELConfig, develConsolePassthroughKeyboardDevice) == 0x098);
static_assert(offsetof(QELConfig, hidConsolePassthrough) == 0x0a0);
static_assert(offsetof(QELConfig, logMemMgrUsage) == 0x0a8);
static_assert(offsetof(QELConfig, logMemMgrUsageFrequency) == 0x0b0);
static_assert(offsetof(QELConfig, logMemMgrUsageDelta) == 0x0b8);
static_assert(offsetof(QELConfig, cheatHosted3dMemoryLimits) == 0x0c0);
static_assert(offsetof(QELConfig, memMgrPanicOnLeak) == 0x0c1);
static_assert(offsetof(QELConfig, notifyUSBOfFocus) == 0x0c2);
static_assert(offsetof(QELConfig, notifyMainOfFocus) == 0x0c3);
static_assert(offsetof(QELConfig, coverageEnabled) == 0x0c4);
static_assert(offsetof(QELConfig, coverageDataDir) == 0x0c8);
static_assert(offsetof(QELConfig, winbsodRequireVGA) == 0x0d0);
static_assert(offsetof(QELConfig, winbsodEnableWinBSODDetection) == 0x0d4);
static_assert(offsetof(QELConfig, defaultMotionUngrab) == 0x0d8);
static_assert(offsetof(QELConfig, defaultMotionGrab) == 0x0d9);
static_assert(offsetof(QELConfig, defaultGrabOnKeyPress) == 0x0da);
static_assert(offsetof(QELConfig, defaultGrabOnMouseClick) == 0x0db);
static_assert(offsetof(QELConfig, defaultHideCursorOnUngrab) == 0x0dc);
static_assert(offsetof(QELConfig, defaultUngrabIfObscured) == 0x0dd);
static_assert(offsetof(QELConfig, defaultAllowKeyboardUngrab) == 0x0de);
static_assert(offsetof(QELConfig, defaultDelayGUIKeyUp) == 0x0e0);
static_assert(offsetof(QELConfig, defaultHostShortcutsAreEnabled) == 0x0e4);
static_assert(offsetof(QELConfig, prefRemoteQELHardwareAccel) == 0x0e5);
/* 0x0E5 + 1 + 2 bytes of padding gives 0x0E8. The padding is not implied by the type of this
   field, so the assert is the check that it has not been dropped. */
static_assert(offsetof(QELConfig, resetHostOnUngrab) == 0x0e8);
static_assert(offsetof(QELConfig, noKey0e9) == 0x0e9);
static_assert(offsetof(QELConfig, logLevelAll) == 0x0ec);
/* 0x0F0 is 4 bytes after logLevelAll, so the level for everything and the levels of the groups lie
   next to each other. They are still separate members: index 0 of the array is the first group. */
static_assert(offsetof(QELConfig, logLevelGroups) == 0x0f0);
static_assert(offsetof(QELConfig, pollTimeout) == 0x130);
static_assert(offsetof(QELConfig, inputThreadTimeout) == 0x134);
static_assert(offsetof(QELConfig, inputThreadRetries) == 0x138);
static_assert(offsetof(QELConfig, svgaThreadPollUS) == 0x13c);
static_assert(offsetof(QELConfig, svgaThreadForcePolling) == 0x140);
static_assert(offsetof(QELConfig, svgaThreadWin32PollRoundUp) == 0x141);
static_assert(offsetof(QELConfig, displayName) == 0x148);
static_assert(offsetof(QELConfig, remoteDisplayVncWheelStep) == 0x150);
static_assert(offsetof(QELConfig, remoteDisplayNoZNTEncodings) == 0x154);
static_assert(offsetof(QELConfig, remoteDisplayNoZNTCursorEncodings) == 0x155);
static_assert(offsetof(QELConfig, remoteDisplayNoUploadCursorImage) == 0x156);
static_assert(offsetof(QELConfig, remoteDisplayAllowAdaptiveEncoder) == 0x157);
static_assert(offsetof(QELConfig, remoteDisplayAllowAdaptiveRaw) == 0x158);
static_assert(offsetof(QELConfig, remoteDisplayAllowImageCache) == 0x159);
static_assert(offsetof(QELConfig, remoteDisplayAllowBlit) == 0x15a);
static_assert(offsetof(QELConfig, remoteDisplayAllowPNG) == 0x15b);
static_assert(offsetof(QELConfig, remoteDisplayAllowJPEG) == 0x15c);
static_assert(offsetof(QELConfig, remoteDisplayAllowSolid) == 0x15d);
static_assert(offsetof(QELConfig, remoteDisplayBuildToPNG) == 0x15e);
static_assert(offsetof(QELConfig, remoteDisplayAlwaysLossless) == 0x15f);
static_assert(offsetof(QELConfig, remoteDisplayAllowAsyncUpdates) == 0x160);
static_assert(offsetof(QELConfig, remoteDisplayNoYUVOverlayRect) == 0x161);
static_assert(offsetof(QELConfig, remoteDisplayNoZYUVOverlayRect) == 0x162);
static_assert(offsetof(QELConfig, remoteDisplayForceXCursor) == 0x163);
static_assert(offsetof(QELConfig, remoteDisplaySoftwareCursor) == 0x164);
static_assert(offsetof(QELConfig, remoteDisplayMaxFPS) == 0x168);
static_assert(offsetof(QELConfig, remoteDisplayMaxBandwidthKbps) == 0x16c);
static_assert(offsetof(QELConfig, remoteDisplayMinBandwidthKbps) == 0x170);
static_assert(offsetof(QELConfig, remoteDisplayMaxBandwidthKbpsPerMegaPixelSlope) == 0x174);
static_assert(offsetof(QELConfig, remoteDisplayMaxBandwidthKbpsPerMegaPixelOffset) == 0x178);
static_assert(offsetof(QELConfig, remoteDisplayEnforceBWSlopeOnAllClients) == 0x17c);
static_assert(offsetof(QELConfig, remoteDisplayBlitTimeout) == 0x180);
static_assert(offsetof(QELConfig, remoteDisplayEnableStats) == 0x184);
static_assert(offsetof(QELConfig, remoteDisplayStatsPeriodMS) == 0x188);
static_assert(offsetof(QELConfig, remoteDisplayEnableBlitStats) == 0x18c);
static_assert(offsetof(QELConfig, remoteDisplayAllowAudio) == 0x18d);
static_assert(offsetof(QELConfig, remoteDisplayAllowMultimon) == 0x18e);
static_assert(offsetof(QELConfig, remoteDisplayAllowZNTRequestResolution) == 0x18f);
static_assert(offsetof(QELConfig, remoteDisplayDropAudioSilence) == 0x190);
static_assert(offsetof(QELConfig, remoteDisplayEnableZNTSaneAudioTimestamps) == 0x191);
static_assert(offsetof(QELConfig, remoteDisplayAllowSessionCloseMessage) == 0x192);
static_assert(offsetof(QELConfig, remoteDisplayImmediatePollAfterFBUpdate) == 0x193);
static_assert(offsetof(QELConfig, remoteDisplayMinQualityJPEG) == 0x194);
static_assert(offsetof(QELConfig, remoteDisplayMidQualityJPEG) == 0x195);
static_assert(offsetof(QELConfig, remoteDisplayMaxQualityJPEG) == 0x196);
static_assert(offsetof(QELConfig, remoteDisplaySkipVNCAuth) == 0x197);
static_assert(offsetof(QELConfig, remoteDisplayEnableDebugOverlay) == 0x198);
static_assert(offsetof(QELConfig, remoteDisplayEnableFramebufferDiffing) == 0x199);
static_assert(offsetof(QELConfig, remoteDisplayAllowRequestStreamState) == 0x19a);
static_assert(offsetof(QELConfig, remoteDisplayDefaultMaxCursorDim) == 0x19c);
static_assert(offsetof(QELConfig, remoteDisplayDefaultMaxCursorBytes) == 0x1a0);
static_assert(offsetof(QELConfig, remoteDisplayOptimizeForLocalHost) == 0x1a4);
static_assert(offsetof(QELConfig, remoteDisplayNodelay) == 0x1a5);
static_assert(offsetof(QELConfig, remoteDisplayAllowZNTCursorCache) == 0x1a6);
static_assert(offsetof(QELConfig, remoteDisplayUpdateCacheSizeKB) == 0x1a8);
static_assert(offsetof(QELConfig, remoteDisplayUpdateCacheSizeEntries) == 0x1ac);
static_assert(offsetof(QELConfig, remoteDisplayDefaultTypematicDelayUS) == 0x1b0);
static_assert(offsetof(QELConfig, remoteDisplayDefaultTypematicPeriodUS) == 0x1b4);
static_assert(offsetof(QELConfig, remoteDisplayAllowZNTPointerEvent) == 0x1b8);
static_assert(offsetof(QELConfig, remoteDisplayAllowZNTPointerEvent2) == 0x1b9);
static_assert(offsetof(QELConfig, remoteDisplayAllowZNTKeyEvent) == 0x1ba);
static_assert(offsetof(QELConfig, remoteDisplayAllowZNTKeyEvent2) == 0x1bb);
static_assert(offsetof(QELConfig, remoteDisplayAllowZNTUpdateAck) == 0x1bc);
static_assert(offsetof(QELConfig, remoteDisplayAllowZNTAudioAck) == 0x1bd);
static_assert(offsetof(QELConfig, remoteDisplayAllowZNTPing) == 0x1be);
static_assert(offsetof(QELConfig, remoteDisplayAllowCursorWithAlpha) == 0x1bf);
static_assert(offsetof(QELConfig, remoteDisplayAllowXCursor) == 0x1c0);
static_assert(offsetof(QELConfig, remoteDisplayKeepAlive) == 0x1c4);
static_assert(offsetof(QELConfig, remoteDisplayAllowSendSelection) == 0x1c8);
static_assert(offsetof(QELConfig, remoteDisplayShowCursorSpot) == 0x1c9);
static_assert(offsetof(QELConfig, remoteDisplayShowHiddenCursorSpot) == 0x1ca);
static_assert(offsetof(QELConfig, remoteDisplayNoServerPush) == 0x1cb);
static_assert(offsetof(QELConfig, remoteDisplaySkipDecode) == 0x1cc);
static_assert(offsetof(QELConfig, remoteDisplayPermitUnverifiedWebSocketSSL) == 0x1cd);
static_assert(offsetof(QELConfig, remoteDisplayExpectedThumbprintOverride) == 0x1d0);
static_assert(offsetof(QELConfig, remoteDisplayForceOnAllowForcedRelativeMouse) == 0x1d8);
static_assert(offsetof(QELConfig, remoteDisplayDisableAudioAndVideoBuffering) == 0x1d9);
static_assert(offsetof(QELConfig, remoteDisplayDisableVideoBuffering) == 0x1da);
static_assert(offsetof(QELConfig, remoteDisplayDisableAudioRecovery) == 0x1db);
static_assert(offsetof(QELConfig, remoteDisplayDisableRunSocketQueueController) == 0x1dc);
static_assert(offsetof(QELConfig, noKey1dd) == 0x1dd);
static_assert(offsetof(QELConfig, remoteDisplayMaxAudioTargetMS) == 0x1e0);
static_assert(offsetof(QELConfig, remoteDisplayClientUsername) == 0x1e8);
static_assert(offsetof(QELConfig, remoteDisplayClientPassword) == 0x1f0);
static_assert(offsetof(QELConfig, remoteDisplayServerPassword) == 0x1f8);
static_assert(offsetof(QELConfig, remoteDisplayAllowServerZlibRect) == 0x200);
static_assert(offsetof(QELConfig, remoteDisplayAllowClientZlibRect) == 0x201);
static_assert(offsetof(QELConfig, remoteDisplayFastPNGEncode) == 0x202);
static_assert(offsetof(QELConfig, remoteDisplayMaxMidQuality) == 0x203);
static_assert(offsetof(QELConfig, remoteDisplayMaxLowQuality) == 0x204);
static_assert(offsetof(QELConfig, remoteDisplayForceVNCAuthForOldClients) == 0x205);
static_assert(offsetof(QELConfig, noKey206) == 0x206);
static_assert(offsetof(QELConfig, vncServerAllowAsyncReadback) == 0x207);
static_assert(offsetof(QELConfig, remoteDisplayAllowSystemInfo) == 0x208);
/* 0x208 + 1 + 7 bytes gives 0x210. With the padding removed, the compiler would choose 0x20C, and
   this assert would fail. */
static_assert(offsetof(QELConfig, prefer3dRenderer) == 0x210);
static_assert(offsetof(QELConfig, allowAcceleratedRenderers) == 0x214);
static_assert(offsetof(QELConfig, enableRemoteQEL3d) == 0x218);
static_assert(offsetof(QELConfig, require3dRendererAvailable) == 0x21c);
static_assert(offsetof(QELConfig, requireHardwareRenderer) == 0x21d);
static_assert(offsetof(QELConfig, allowHUXOnHB3D) == 0x21e);
static_assert(offsetof(QELConfig, allowSWOnPowerOn) == 0x21f);
static_assert(offsetof(QELConfig, allowSWOnHB3DPowerOn) == 0x220);
static_assert(offsetof(QELConfig, requireSoftwareForSW) == 0x221);
static_assert(offsetof(QELConfig, requireSoftwareForSWPowerOn) == 0x222);
static_assert(offsetof(QELConfig, requireSoftwareForSWHB3DPowerOn) == 0x223);
static_assert(offsetof(QELConfig, requireGuestBenefitsForSWPowerOn) == 0x224);
static_assert(offsetof(QELConfig, requireGuestBenefitsForSWHB3DPowerOn) == 0x225);
static_assert(offsetof(QELConfig, avoidSWUnlessGuestBenefits) == 0x226);
static_assert(offsetof(QELConfig, allowApplyColorKeyFallbackMultimap) == 0x227);
static_assert(offsetof(QELConfig, allowPaletteBltFallbackMultimap) == 0x228);
static_assert(offsetof(QELConfig, forceDiscreteGPU) == 0x229);
static_assert(offsetof(QELConfig, disableWorkloadBasedGPUSwitching) == 0x22a);
static_assert(offsetof(QELConfig, disableDiscreteGPUDelayUS) == 0x230);
static_assert(offsetof(QELConfig, requireHUXRenderer) == 0x238);
static_assert(offsetof(QELConfig, gpuMemoryOvercommitPercent) == 0x23c);
static_assert(offsetof(QELConfig, forceRenderer) == 0x240);
static_assert(offsetof(QELConfig, enableSoftwareRenderer) == 0x24c);
static_assert(offsetof(QELConfig, enableGLBasicRenderer) == 0x250);
static_assert(offsetof(QELConfig, enableDX11Renderer) == 0x254);
static_assert(offsetof(QELConfig, enableDX11BasicRenderer) == 0x258);
static_assert(offsetof(QELConfig, enableMTLRenderer) == 0x25c);
static_assert(offsetof(QELConfig, enableVABasicRenderer) == 0x260);
static_assert(offsetof(QELConfig, enableVulkanRenderer) == 0x264);
/* Pins rendererChoice between the Vulkan and the DX12 switch. Its offset is 7 * 4 = 28 bytes, or
   0x1C, after the first of the renderer switches at 0x24C. */
static_assert(offsetof(QELConfig, rendererChoice) == 0x268);
static_assert(offsetof(QELConfig, enableDX12Renderer) == 0x26c);
static_assert(offsetof(QELConfig, use3dRenderer) == 0x270);
static_assert(offsetof(QELConfig, renderOpsLogCaps) == 0x278);
static_assert(offsetof(QELConfig, renderopsVerboseLogCaps) == 0x279);
static_assert(offsetof(QELConfig, enableGLPresentation) == 0x280);
static_assert(offsetof(QELConfig, enableGDIPresentation) == 0x281);
static_assert(offsetof(QELConfig, enableX11Presentation) == 0x282);
static_assert(offsetof(QELConfig, enableDXGIPresentation) == 0x283);
static_assert(offsetof(QELConfig, enableDX12Presentation) == 0x284);
static_assert(offsetof(QELConfig, enableMacOSPresentation) == 0x285);
static_assert(offsetof(QELConfig, enableVulkanPresentation) == 0x286);
static_assert(offsetof(QELConfig, forcePresentation) == 0x288);
static_assert(offsetof(QELConfig, compRegionComplexityLimit) == 0x290);
static_assert(offsetof(QELConfig, compRegionTileSize) == 0x294);
static_assert(offsetof(QELConfig, swbAlwaysFullscreenUpdates) == 0x298);
static_assert(offsetof(QELConfig, swbForceScreenComposition) == 0x299);
static_assert(offsetof(QELConfig, swbCompositeFullscreen) == 0x29a);
static_assert(offsetof(QELConfig, svgaEnableScreenDMA) == 0x29b);
static_assert(offsetof(QELConfig, noKey29c) == 0x29c);
static_assert(offsetof(QELConfig, vncClientRegionComplexityLimit) == 0x2a0);
static_assert(offsetof(QELConfig, vncClientRegionTileSize) == 0x2a4);
static_assert(offsetof(QELConfig, enableDebugTextOverlay) == 0x2a8);
static_assert(offsetof(QELConfig, disableScreenshots) == 0x2a9);
static_assert(offsetof(QELConfig, noConsole) == 0x2aa);
static_assert(offsetof(QELConfig, noLocalConsole) == 0x2ab);
static_assert(offsetof(QELConfig, noRemoteConsole) == 0x2ac);
static_assert(offsetof(QELConfig, swbCheckWindowOrigins) == 0x2ad);
static_assert(offsetof(QELConfig, screenSaverTimeout) == 0x2b0);
static_assert(offsetof(QELConfig, glUseArbRobustness) == 0x2b4);
static_assert(offsetof(QELConfig, glUseResetRecovery) == 0x2b5);
static_assert(offsetof(QELConfig, glAllowCompatProfile) == 0x2b6);
static_assert(offsetof(QELConfig, glAllowSoftwareAndZentorDrivers) == 0x2b7);
static_assert(offsetof(QELConfig, glAllowBlacklistedDrivers) == 0x2b8);
static_assert(offsetof(QELConfig, glDoDebug) == 0x2b9);
static_assert(offsetof(QELConfig, glUseTracingGL) == 0x2ba);
static_assert(offsetof(QELConfig, glAlwaysUsePassThroughGeometryShader) == 0x2bb);
static_assert(offsetof(QELConfig, glDumpModulesOnGLInit) == 0x2bc);
static_assert(offsetof(QELConfig, glPrintGLExtensions) == 0x2bd);
static_assert(offsetof(QELConfig, glGlMajorVersion) == 0x2c0);
static_assert(offsetof(QELConfig, glGlMinorVersion) == 0x2c4);
static_assert(offsetof(QELConfig, glCoreProfile) == 0x2c8);
/* Covers the start of the array; the assert on element 93 near the end of the list covers its last
   element. Both are needed, as the start alone says nothing about the width of an element. */
static_assert(offsetof(QELConfig, glExtensionOverrides) == 0x2cc);
static_assert(offsetof(QELConfig, swAllowInOZD) == 0x448);
static_assert(offsetof(QELConfig, swCertification) == 0x449);
static_assert(offsetof(QELConfig, swForce128bitVectors) == 0x44a);
static_assert(offsetof(QELConfig, swEnableSM41) == 0x44b);
static_assert(offsetof(QELConfig, swEnableWDDM12) == 0x44c);
static_assert(offsetof(QELConfig, swNoOpt) == 0x44d);
static_assert(offsetof(QELConfig, noKey44e) == 0x44e);
static_assert(offsetof(QELConfig, noKey44f) == 0x44f);
static_assert(offsetof(QELConfig, noKey450) == 0x450);
static_assert(offsetof(QELConfig, noKey451) == 0x451);
static_assert(offsetof(QELConfig, noKey452) == 0x452);
static_assert(offsetof(QELConfig, swNumThreads) == 0x454);
static_assert(offsetof(QELConfig, swLlvmMemory) == 0x458);
static_assert(offsetof(QELConfig, swPlugin) == 0x460);
static_assert(offsetof(QELConfig, mtlForceDevice) == 0x468);
static_assert(offsetof(QELConfig, mtlAllowUnsupportedDevices) == 0x470);
static_assert(offsetof(QELConfig, mtlAllowRemovableDevices) == 0x471);
static_assert(offsetof(QELConfig, noKey472) == 0x472);
static_assert(offsetof(QELConfig, mtlEnableFL11_1) == 0x473);
static_assert(offsetof(QELConfig, mtlEnableBlendLogicOps) == 0x474);
static_assert(offsetof(QELConfig, mtlIgnorePciId) == 0x478);
static_assert(offsetof(QELConfig, mtlEnableIAB) == 0x479);
static_assert(offsetof(QELConfig, mtlEnableIABForVBs) == 0x47a);
static_assert(offsetof(QELConfig, mtlEnableIABForSRVs) == 0x47b);
static_assert(offsetof(QELConfig, mtlEnableIABForSamplers) == 0x47c);
static_assert(offsetof(QELConfig, mtlEnableIABForCBs) == 0x47d);
static_assert(offsetof(QELConfig, mtlDeferClear) == 0x47e);
static_assert(offsetof(QELConfig, mtlDumpShaders) == 0x47f);
static_assert(offsetof(QELConfig, mtlDebugLayer) == 0x480);
static_assert(offsetof(QELConfig, mtlDebugErrorMode) == 0x488);
static_assert(offsetof(QELConfig, mtlErrorMode) == 0x490);
static_assert(offsetof(QELConfig, mtlDebugBacktrace) == 0x498);
static_assert(offsetof(QELConfig, mtlBreakOnError) == 0x4a0);
static_assert(offsetof(QELConfig, mtlEncoderExecutionStatus) == 0x4a8);
static_assert(offsetof(QELConfig, mtlShaderValidation) == 0x4a9);
static_assert(offsetof(QELConfig, mtlPanicOnExcessMem) == 0x4aa);
static_assert(offsetof(QELConfig, noKey4ac) == 0x4ac);
static_assert(offsetof(QELConfig, noKey4b0) == 0x4b0);
static_assert(offsetof(QELConfig, noKey4b8) == 0x4b8);
static_assert(offsetof(QELConfig, noKey4ba) == 0x4ba);
static_assert(offsetof(QELConfig, mtlFastMath) == 0x4bb);
static_assert(offsetof(QELConfig, mtlPreserveInvariance) == 0x4bc);
static_assert(offsetof(QELConfig, mtlPrivateRenderTargets) == 0x4c0);
static_assert(offsetof(QELConfig, mtlPrivateTempBuffers) == 0x4c1);
static_assert(offsetof(QELConfig, mtlPrivateSOBuffers) == 0x4c2);
static_assert(offsetof(QELConfig, mtlManagedBuffers) == 0x4c3);
static_assert(offsetof(QELConfig, mtlUseNativeTextureUAVs) == 0x4c4);
static_assert(offsetof(QELConfig, mtlUseAtomicsForUAVLoadStore) == 0x4c5);
static_assert(offsetof(QELConfig, mtlForceAtomicsTGSMBoundsTest) == 0x4c6);
static_assert(offsetof(QELConfig, mtlOptimizeRemovableDevices) == 0x4c7);
static_assert(offsetof(QELConfig, mtlOptimizeDiscreteDevices) == 0x4c8);
static_assert(offsetof(QELConfig, mtlSynchronizeDiscards) == 0x4c9);
static_assert(offsetof(QELConfig, mtlPreferBlitUploads) == 0x4ca);
static_assert(offsetof(QELConfig, mtlBlitBufferUploads) == 0x4cb);
static_assert(offsetof(QELConfig, mtlForceRenderPassPerDraw) == 0x4cc);
static_assert(offsetof(QELConfig, mtlForceSyncPerDraw) == 0x4cd);
static_assert(offsetof(QELConfig, mtlForceSyncPerRenderPass) == 0x4ce);
static_assert(offsetof(QELConfig, mtlSerializeEncoders) == 0x4cf);
static_assert(offsetof(QELConfig, mtlForceEncoderPerDispatch) == 0x4d0);
static_assert(offsetof(QELConfig, mtlForceGS) == 0x4d1);
static_assert(offsetof(QELConfig, mtlPreferRemovable) == 0x4d2);
static_assert(offsetof(QELConfig, mtlPreferHeadless) == 0x4d3);
static_assert(offsetof(QELConfig, mtlCopyDestInLogicOps) == 0x4d4);
static_assert(offsetof(QELConfig, mtlPollForFences) == 0x4d5);
static_assert(offsetof(QELConfig, mtlSkipSurfInit) == 0x4d6);
static_assert(offsetof(QELConfig, mtlForceDepthInitByClear) == 0x4d7);
static_assert(offsetof(QELConfig, mtlDepth24Stencil8) == 0x4d8);
static_assert(offsetof(QELConfig, mtlPipelineStats) == 0x4d9);
static_assert(offsetof(QELConfig, mtlUndocumentedLodBias) == 0x4da);
static_assert(offsetof(QELConfig, mtlUndocumentedLineWidth) == 0x4db);
static_assert(offsetof(QELConfig, mtlUndocumentedSampleMask) == 0x4dc);
static_assert(offsetof(QELConfig, mtlTestInputAssembler) == 0x4dd);
static_assert(offsetof(QELConfig, mtlTestPrefixScan) == 0x4de);
static_assert(offsetof(QELConfig, mtlForceGenericPrefixScan) == 0x4df);
static_assert(offsetof(QELConfig, mtlInputAssemblerTestSeed) == 0x4e0);
static_assert(offsetof(QELConfig, mtlPreemptiveFlush) == 0x4e8);
static_assert(offsetof(QELConfig, mtlWorkaroundHighPowerSwitch) == 0x4e9);
static_assert(offsetof(QELConfig, mtlWorkaroundIntelTernaryOperatorQuirk) == 0x4ec);
static_assert(offsetof(QELConfig, mtlWorkaroundIntDivByZero) == 0x4f0);
static_assert(offsetof(QELConfig, mtlWorkaroundMaxLoops) == 0x4f4);
static_assert(offsetof(QELConfig, mtlForceTextureBarrier) == 0x4f8);
static_assert(offsetof(QELConfig, mtlThreadsPerThreadgroup) == 0x4fc);
static_assert(offsetof(QELConfig, mtlEnableUberShaderGSEmulation) == 0x500);
static_assert(offsetof(QELConfig, mtlForceUberShaderGSEmulation) == 0x501);
static_assert(offsetof(QELConfig, mtlD24Quantization) == 0x504);
static_assert(offsetof(QELConfig, noKey508) == 0x508);
static_assert(offsetof(QELConfig, mtlReplaceShaders) == 0x50a);
static_assert(offsetof(QELConfig, mtlShaderCacheSize) == 0x50c);
static_assert(offsetof(QELConfig, mtlPsoCacheSize) == 0x510);
static_assert(offsetof(QELConfig, mtlGpuCountersLogLevel) == 0x514);
static_assert(offsetof(QELConfig, mtlGpuCountersMaxTopExecutions) == 0x518);
static_assert(offsetof(QELConfig, mtlGpuCountersTopExecutionsOrderByTimestamp) == 0x51c);
static_assert(offsetof(QELConfig, mtlGpuCountersTrackBlits) == 0x51d);
static_assert(offsetof(QELConfig, mtlForceConstBufOOBCheck) == 0x51e);
static_assert(offsetof(QELConfig, mtlEnableParallelIsolineTessellation) == 0x51f);
static_assert(offsetof(QELConfig, mtlEnablePullModelInterpolation) == 0x520);
static_assert(offsetof(QELConfig, mtlAssumeWarpSizeWhenCompilingPSOs) == 0x524);
static_assert(offsetof(QELConfig, mtlMaxTempHeaps) == 0x528);
static_assert(offsetof(QELConfig, mtlTempHeapSize) == 0x52c);
static_assert(offsetof(QELConfig, mtlMaxTessellationPassesPerCmdBuff) == 0x530);
static_assert(offsetof(QELConfig, mtlEnableLinkingByIndex) == 0x534);
static_assert(offsetof(QELConfig, noKey538) == 0x538);
static_assert(offsetof(QELConfig, vkForceDevice) == 0x540);
static_assert(offsetof(QELConfig, vkAllowUnsupportedDevices) == 0x548);
static_assert(offsetof(QELConfig, vkAllowMultiGPU) == 0x549);
static_assert(offsetof(QELConfig, vkForceSyncPerDraw) == 0x54a);
static_assert(offsetof(QELConfig, vkValidate) == 0x54b);
static_assert(offsetof(QELConfig, noKey54c) == 0x54c);
static_assert(offsetof(QELConfig, vkAllowExtDynamicState) == 0x54d);
static_assert(offsetof(QELConfig, vkPostLostRenderer) == 0x54e);
static_assert(offsetof(QELConfig, vkVerbosity) == 0x54f);
static_assert(offsetof(QELConfig, vkDebugMarkers) == 0x550);
static_assert(offsetof(QELConfig, vkDumpShaders) == 0x551);
static_assert(offsetof(QELConfig, vkDumpSpvIdInfoArray) == 0x552);
static_assert(offsetof(QELConfig, vkLogShadersToDisk) == 0x553);
static_assert(offsetof(QELConfig, vkEnableSM5) == 0x554);
static_assert(offsetof(QELConfig, vkUseVkAllocationCallbacks) == 0x555);
/* 0x555 + 1 + 10 bytes gives 0x560. Alignment alone would give 0x558, so a failure here usually
   means that the padding before it was shortened or used for a new field without being reduced to
   match. */
static_assert(offsetof(QELConfig, vkMiscInstructionWorkaround) == 0x560);
static_assert(offsetof(QELConfig, vkEmitPtSizeWhenRastDisabled) == 0x564);
static_assert(offsetof(QELConfig, vkForceDirtyState) == 0x568);
static_assert(offsetof(QELConfig, vkForceGeneralLayout) == 0x569);
static_assert(offsetof(QELConfig, vkCheckDrawBufferBounds) == 0x56a);
static_assert(offsetof(QELConfig, vkCheckDrawIndirectBufferBounds) == 0x56b);
static_assert(offsetof(QELConfig, vkCpuChangeMap) == 0x56c);
static_assert(offsetof(QELConfig, vkEnableDirectBufferMapping) == 0x56d);
static_assert(offsetof(QELConfig, vkAmdLineWidthWorkaround) == 0x56e);
static_assert(offsetof(QELConfig, vkAmdvlkPreserveDenorms) == 0x56f);
/* 0x56F + 1 + 1 gives 0x571: the gap byte is part of the layout. */
static_assert(offsetof(QELConfig, vkNvidiaClampWorkaround) == 0x571);
static_assert(offsetof(QELConfig, vkNvidiaSOQueryWorkaround) == 0x572);
static_assert(offsetof(QELConfig, vkAmdvlkDSCopyWorkaround) == 0x573);
static_assert(offsetof(QELConfig, noKey574) == 0x574);
static_assert(offsetof(QELConfig, vkSimulateVulkanDevice) == 0x575);
static_assert(offsetof(QELConfig, vkEnableDynamicRendering) == 0x576);
static_assert(offsetof(QELConfig, vkEnableShaderDebugPrintf) == 0x577);
static_assert(offsetof(QELConfig, vkEnableSWAnisotropicFiltering) == 0x578);
static_assert(offsetof(QELConfig, vkCertification) == 0x579);
static_assert(offsetof(QELConfig, vkGpuSurfaceMemOvercommitMB) == 0x57c);
static_assert(offsetof(QELConfig, vkSwapchainLength) == 0x580);
static_assert(offsetof(QELConfig, vkMaxDescriptors) == 0x584);
static_assert(offsetof(QELConfig, vkMaxDescriptorSets) == 0x588);
static_assert(offsetof(QELConfig, vkDefaultNumDescriptors) == 0x58c);
static_assert(offsetof(QELConfig, vkDefaultNumDescriptorSets) == 0x590);
static_assert(offsetof(QELConfig, vkGpuHeapSizeMB) == 0x594);
static_assert(offsetof(QELConfig, vkMinBufferMemoryAlignment) == 0x598);
static_assert(offsetof(QELConfig, vkFenceNotify) == 0x59c);
static_assert(offsetof(QELConfig, vkBarrierDebug) == 0x59d);
static_assert(offsetof(QELConfig, vkDisabledExtensions) == 0x5a0);
/* 0x5A0 + 8 bytes of pointer + 8 bytes of padding gives 0x5B0. */
static_assert(offsetof(QELConfig, mlLibPexaBackend) == 0x5b0);
static_assert(offsetof(QELConfig, xinfoVendorRelease) == 0x5b8);
static_assert(offsetof(QELConfig, xinfoNotXFree86) == 0x5bc);
static_assert(offsetof(QELConfig, xinfoNoSHM) == 0x5bd);
static_assert(offsetof(QELConfig, xinfoForceXFree86) == 0x5be);
static_assert(offsetof(QELConfig, xinfoNoXKB) == 0x5c0);
static_assert(offsetof(QELConfig, xinfoNoXTEST) == 0x5c1);
static_assert(offsetof(QELConfig, xinfoNoSHMPixmapFormatCheck) == 0x5c2);
static_assert(offsetof(QELConfig, xinfoAllow32BitDepthMatchingVisual) == 0x5c3);
static_assert(offsetof(QELConfig, xinfoNoXInput) == 0x5c4);
static_assert(offsetof(QELConfig, xinfoNoXDamage) == 0x5c5);
static_assert(offsetof(QELConfig, xinfoNoXFixes) == 0x5c6);
static_assert(offsetof(QELConfig, xResetModMap) == 0x5c7);
static_assert(offsetof(QELConfig, xFakeUserActivityWhileGrabbed) == 0x5c8);
static_assert(offsetof(QELConfig, showCursor) == 0x5c9);
static_assert(offsetof(QELConfig, maxHostCursorSize) == 0x5cc);
static_assert(offsetof(QELConfig, xMouseGrabEventCountMax) == 0x5d0);
static_assert(offsetof(QELConfig, xSaveAutoRepeatEveryGrab) == 0x5d4);
static_assert(offsetof(QELConfig, xPrintXError) == 0x5d5);
static_assert(offsetof(QELConfig, xSkipCoreDumpOnXIOError) == 0x5d6);
static_assert(offsetof(QELConfig, xDisplayStringFallback) == 0x5d8);
static_assert(offsetof(QELConfig, xDisplayStringOverride) == 0x5e0);
static_assert(offsetof(QELConfig, allowAbsMouse) == 0x5e8);
static_assert(offsetof(QELConfig, allowCursorConstraining) == 0x5e9);
static_assert(offsetof(QELConfig, mousePixelScrollSensitivity) == 0x5ec);
static_assert(offsetof(QELConfig, enableTouch) == 0x5f0);
static_assert(offsetof(QELConfig, enableMacOSPenInput) == 0x5f1);
static_assert(offsetof(QELConfig, forceMacOSSendCGEvents) == 0x5f2);
static_assert(offsetof(QELConfig, useMacOSAnnotatedSessionMouseTap) == 0x5f3);
static_assert(offsetof(QELConfig, allowMacOSUICursorConstraining) == 0x5f4);
static_assert(offsetof(QELConfig, macProcessUpDownKeyFlagsFromSystem) == 0x5f5);
static_assert(offsetof(QELConfig, macProcessUpDownKeyFlagsFromInjection) == 0x5f6);
static_assert(offsetof(QELConfig, mouseBuggyLenovoTrackpointScroll) == 0x5f7);
static_assert(offsetof(QELConfig, hardDnDUngrab) == 0x5f8);
static_assert(offsetof(QELConfig, gamingMouseAllowForcedRel) == 0x5f9);
static_assert(offsetof(QELConfig, gamingMousePolicy) == 0x600);
static_assert(offsetof(QELConfig, mouseInvertScrolling) == 0x608);
static_assert(offsetof(QELConfig, mouseInvertHScrolling) == 0x609);
static_assert(offsetof(QELConfig, mouseImprovedMacOSMouseScroll) == 0x60a);
static_assert(offsetof(QELConfig, mouseRelativeMotionScale) == 0x60c);
static_assert(offsetof(QELConfig, win32TimerResolution) == 0x610);
static_assert(offsetof(QELConfig, win32AttemptToTurnOffPowerThrottling) == 0x614);
static_assert(offsetof(QELConfig, win32UseMonochromeCursor) == 0x615);
static_assert(offsetof(QELConfig, win32ForwardRelativeMouseEventsWhileGrabbed) == 0x616);
static_assert(offsetof(QELConfig, win32UnswapMouseButtons) == 0x617);
static_assert(offsetof(QELConfig, win32ProcessWin32MouseInput) == 0x618);
static_assert(offsetof(QELConfig, win32UseTimedMouseHookEvents) == 0x619);
static_assert(offsetof(QELConfig, win32EnableEventScroll) == 0x61a);
static_assert(offsetof(QELConfig, win32IgnoreMotionGrabAfterWarp) == 0x61b);
static_assert(offsetof(QELConfig, ungrabOnSessionLock) == 0x61c);
static_assert(offsetof(QELConfig, svgaLoghw) == 0x61d);
static_assert(offsetof(QELConfig, win32SkipDuplicateKeyUpDetection) == 0x61e);
static_assert(offsetof(QELConfig, win32ForwardAllKeyUps) == 0x61f);
static_assert(offsetof(QELConfig, ignoreCAD) == 0x620);
static_assert(offsetof(QELConfig, win32IgnoreDeleteKeyAfterCAD) == 0x621);
static_assert(offsetof(QELConfig, win32EndCADAftermathOnKeyUp) == 0x622);
static_assert(offsetof(QELConfig, skipHookTimeoutCheck) == 0x623);
static_assert(offsetof(QELConfig, win32ScalePartialScroll) == 0x624);
static_assert(offsetof(QELConfig, win32ScaleScroll) == 0x625);
static_assert(offsetof(QELConfig, win32ScrollScaleFactor) == 0x628);
static_assert(offsetof(QELConfig, win32AllowKeyboardMessages) == 0x62c);
static_assert(offsetof(QELConfig, win32AllowMouseMessages) == 0x62d);
static_assert(offsetof(QELConfig, win32AllowDnDMessages) == 0x62e);
static_assert(offsetof(QELConfig, pollRemoteConsolePollHZ) == 0x630);
static_assert(offsetof(QELConfig, updateCoalescePeriodUS) == 0x638);
static_assert(offsetof(QELConfig, maxCompositingFPS) == 0x640);
static_assert(offsetof(QELConfig, lowCompositingFPS) == 0x648);
static_assert(offsetof(QELConfig, ignoreHostFrames) == 0x650);
static_assert(offsetof(QELConfig, alwaysMaxFramerate) == 0x651);
static_assert(offsetof(QELConfig, allowFrameWatchingChecks) == 0x652);
static_assert(offsetof(QELConfig, shimUseDxilFromPath) == 0x658);
static_assert(offsetof(QELConfig, shimDumpShaders) == 0x660);
static_assert(offsetof(QELConfig, shimReplaceShaders) == 0x661);
static_assert(offsetof(QELConfig, shimSaveDxilFromDxbcToFile) == 0x662);
static_assert(offsetof(QELConfig, shimLogDirtyState) == 0x663);
static_assert(offsetof(QELConfig, shimSkipDraws) == 0x664);
static_assert(offsetof(QELConfig, shimCopyDestInLogicOps) == 0x665);
static_assert(offsetof(QELConfig, shimStrictSM3) == 0x666);
static_assert(offsetof(QELConfig, shimEnableVideoBlitter) == 0x667);
static_assert(offsetof(QELConfig, shimWideLines) == 0x668);
static_assert(offsetof(QELConfig, shimShaderInterfaces) == 0x669);
static_assert(offsetof(QELConfig, shimValidateSpirv) == 0x66a);
static_assert(offsetof(QELConfig, shimValidateDxilSpirv) == 0x66b);
static_assert(offsetof(QELConfig, shimLogSpirvShadersToDisk) == 0x66c);
static_assert(offsetof(QELConfig, shimAvoidSpirvLocationConflict) == 0x66d);
static_assert(offsetof(QELConfig, shimWorkaroundNvidiaMultiStreamCrash) == 0x66e);
static_assert(offsetof(QELConfig, logStateFFPToDisk) == 0x66f);
static_assert(offsetof(QELConfig, stateFFPCacheSize) == 0x670);
static_assert(offsetof(QELConfig, spirvLibSPIRVTools) == 0x678);
/* 0x678 + 8 bytes of pointer + 8 bytes of padding gives 0x688. */
static_assert(offsetof(QELConfig, backendSwitchStress) == 0x688);
static_assert(offsetof(QELConfig, enableQELControl) == 0x68c);
static_assert(offsetof(QELConfig, controlLogCmds) == 0x68d);
static_assert(offsetof(QELConfig, qelControlPortNum) == 0x690);
static_assert(offsetof(QELConfig, controlDevelErrorOnConnect) == 0x694);
static_assert(offsetof(QELConfig, dx11DriverType) == 0x698);
static_assert(offsetof(QELConfig, dx11FeatureLevel) == 0x6a0);
static_assert(offsetof(QELConfig, dx11LibDX11Trace) == 0x6a8);
static_assert(offsetof(QELConfig, dx11AllowUnsupportedDevices) == 0x6b0);
static_assert(offsetof(QELConfig, dx11Certification) == 0x6b1);
static_assert(offsetof(QELConfig, dx11ErrorPanic) == 0x6b2);
static_assert(offsetof(QELConfig, dx11DebugDevice) == 0x6b3);
static_assert(offsetof(QELConfig, dx11DebugOnAPIError) == 0x6b4);
static_assert(offsetof(QELConfig, dx11DebugDeviceRemoved) == 0x6b5);
static_assert(offsetof(QELConfig, dx11DebugMessagesOnce) == 0x6b6);
static_assert(offsetof(QELConfig, dx11DumpShaders) == 0x6b7);
static_assert(offsetof(QELConfig, dx11ValidateShaders) == 0x6b8);
static_assert(offsetof(QELConfig, dx11SaveDXBC) == 0x6b9);
static_assert(offsetof(QELConfig, dx11DumpFormatSupport) == 0x6ba);
static_assert(offsetof(QELConfig, dx11DebugInternalShaders) == 0x6bb);
static_assert(offsetof(QELConfig, dx11EnableTraceEvents) == 0x6bc);
static_assert(offsetof(QELConfig, dx11DebugFinish) == 0x6bd);
static_assert(offsetof(QELConfig, dx11FinishActiveResourcesOnDestroy) == 0x6be);
static_assert(offsetof(QELConfig, dx11WaitForQueryYieldMS) == 0x6c0);
static_assert(offsetof(QELConfig, dx11AmdPreventDeletion) == 0x6c4);
static_assert(offsetof(QELConfig, dx11AmdDisablePresentation) == 0x6c5);
static_assert(offsetof(QELConfig, dx11QueryTimeout) == 0x6c8);
static_assert(offsetof(QELConfig, dx11VendorID) == 0x6cc);
static_assert(offsetof(QELConfig, dx11EnableModernPresentation) == 0x6ce);
static_assert(offsetof(QELConfig, dx11DisableTearing) == 0x6cf);
static_assert(offsetof(QELConfig, dx11DisableFlipDiscard) == 0x6d0);
static_assert(offsetof(QELConfig, dx11DisableFlips) == 0x6d1);
static_assert(offsetof(QELConfig, dx11DisableLogicOps) == 0x6d2);
static_assert(offsetof(QELConfig, dx12GpuPreference) == 0x6d8);
static_assert(offsetof(QELConfig, dx12UseDxilFromPath) == 0x6e0);
static_assert(offsetof(QELConfig, dx12AllowUnsupportedDevices) == 0x6e8);
static_assert(offsetof(QELConfig, dx12Debug) == 0x6e9);
static_assert(offsetof(QELConfig, dx12DebugMarkers) == 0x6ea);
static_assert(offsetof(QELConfig, dx12DumpShaders) == 0x6eb);
static_assert(offsetof(QELConfig, dx12PollForFences) == 0x6ec);
static_assert(offsetof(QELConfig, dx12SaveDxilFromZngiToFile) == 0x6ed);
static_assert(offsetof(QELConfig, dx12StrictPrimitiveRestart) == 0x6ee);
static_assert(offsetof(QELConfig, dx12PreemptiveFlush) == 0x6f0);
static_assert(offsetof(QELConfig, dx12VendorId) == 0x6f8);
static_assert(offsetof(QELConfig, sandboxQelSandboxPath) == 0x700);
static_assert(offsetof(QELConfig, noKey708) == 0x708);
static_assert(offsetof(QELConfig, sandboxUseReadyForWorkHint) == 0x709);
static_assert(offsetof(QELConfig, sandboxSleepToFence) == 0x70a);
/* 0x70A + 1 + 2 gives 0x70D. The asserts for 0x70E, 0x70F and 0x710 depend on this one, since
   those fields are one byte wide and follow without a gap. */
static_assert(offsetof(QELConfig, sandboxIgnoreProtocolMismatch) == 0x70d);
static_assert(offsetof(QELConfig, sandboxIgnoreBuildNumberMismatch) == 0x70e);
static_assert(offsetof(QELConfig, sandboxIgnoreBuildTypeMismatch) == 0x70f);
static_assert(offsetof(QELConfig, sandboxCoreDumpOnOZDDisconnect) == 0x710);
static_assert(offsetof(QELConfig, noKey711) == 0x711);
static_assert(offsetof(QELConfig, sandboxExitOnLostRenderer) == 0x713);
static_assert(offsetof(QELConfig, sandboxPanicOnLostRenderer) == 0x714);
static_assert(offsetof(QELConfig, sandboxLostRendererSpinSeconds) == 0x718);
static_assert(offsetof(QELConfig, sandboxSocketTimeoutMS) == 0x71c);
static_assert(offsetof(QELConfig, sandboxAliveTimeoutMS) == 0x720);
static_assert(offsetof(QELConfig, sandboxPanicTimeoutMS) == 0x724);
static_assert(offsetof(QELConfig, sandboxDataChannelSizeMB) == 0x728);
static_assert(offsetof(QELConfig, sandboxLogRotationSizeKB) == 0x72c);
static_assert(offsetof(QELConfig, sandboxLogOzdShadowLevel) == 0x730);
static_assert(offsetof(QELConfig, sandboxLogOzdShadowAll) == 0x734);
static_assert(offsetof(QELConfig, sandboxLogDisableSandboxLogging) == 0x735);
static_assert(offsetof(QELConfig, sandboxLogStats) == 0x736);
static_assert(offsetof(QELConfig, sandboxEnableTarnhold) == 0x737);
static_assert(offsetof(QELConfig, sandboxSbdf) == 0x738);
static_assert(offsetof(QELConfig, qelStatsEnableTiming) == 0x740);
static_assert(offsetof(QELConfig, qelStatsEnableTelemetry) == 0x741);
static_assert(offsetof(QELConfig, noKey742) == 0x742);
static_assert(offsetof(QELConfig, statsEnabled) == 0x743);
static_assert(offsetof(QELConfig, noKey744) == 0x744);
static_assert(offsetof(QELConfig, qelStatsTelemetryCaptureSeconds) == 0x748);
static_assert(offsetof(QELConfig, noKey74c) == 0x74c);
static_assert(offsetof(QELConfig, noKey750) == 0x750);
static_assert(offsetof(QELConfig, screenshotOnPanic) == 0x751);
/* 28 words from here end at 0x758 + 0x70 = 0x7C8, the offset of the next field. A change of the
   length 28 shows up in the assert that follows, not in this one. */
static_assert(offsetof(QELConfig, hostOnly) == 0x758);
static_assert(offsetof(QELConfig, svgaSuppressDriverError) == 0x7c8);
static_assert(offsetof(QELConfig, svgaDriverErrorPanic) == 0x7c9);
static_assert(offsetof(QELConfig, svgaDriverErrorWarn) == 0x7ca);
static_assert(offsetof(QELConfig, svgaDriverErrorLog) == 0x7cb);
/* The block spans 0x7CC to 0x17CB, so the page boundary at 0x1000 falls 2100 bytes into it. No
   setting straddles the boundary: a field is either wholly on the protected page or wholly behind
   it. */
static_assert(offsetof(QELConfig, unusedBlock) == 0x7cc);
/* 0x7CC + 0x1000 gives 0x17CC. Shortening the unused block by more than 1996 bytes would move the
   two flags onto the protected page, where they could no longer be written. */
static_assert(offsetof(QELConfig, paintRects) == 0x17cc);
static_assert(offsetof(QELConfig, requestRawContent) == 0x17cd);
/* 0x2CC + 93 * 4 = 0x2CC + 0x174 = 0x440. The check on the last element fails when the element
   type changes its width, even if padding would hide the change from the fields that follow. */
static_assert(offsetof(QELConfig, glExtensionOverrides[93]) == 0x440);
/* 0x0F0 + 14 * 4 = 0x0F0 + 0x38 = 0x128, the same check for the last log group. */
static_assert(offsetof(QELConfig, logLevelGroups[14]) == 0x128);

/*
 * The host's configuration blob, a data buffer named in the shared region
 * (handle at 0xA8, size at 0xB0):
 *   0      u64   record size, 6096
 *   8      u64   not read
 *   16     6096  the host's record image
 *   6112   ...   the host's settings in the dictionary text format
 *                (base/dictionary.h), ended by a NUL inside the blob
 * String fields of the image are pointers of the host process and are never
 * used; the renderer takes every string from the text.
 */
typedef struct QELConfigBlobHead {
   /* Must be 6096 for the blob to be used. It is the guard against a host with another record
      size, whose image would be read at the wrong offsets; a host with the same size but a
      different order of fields passes this test. */
   uint64 recordSize;
   /* Not read, so its value has no effect, but the eight bytes must stay: without them the image
      would start at offset 8. */
   uint64 unused;
} QELConfigBlobHead;

/* Two 64-bit members with no padding. Since 16 is a multiple of 8, the image behind the head is
   aligned for its 64-bit fields whenever the blob itself is. */
static_assert(sizeof(QELConfigBlobHead) == 16);

/* Evaluates to 16 and has the type size_t, so comparisons with a blob size are unsigned. Check the
   size against the minimum before subtracting an offset from it, because a shorter blob would give
   a huge number and not a negative one. */
#define QEL_CONFIG_BLOB_IMAGE_OFFSET sizeof(QELConfigBlobHead)
/* 16 + 6096 = 6112. The text takes the rest of the blob, its final NUL included: a blob of 6200
   bytes leaves 88 bytes, so at most 87 characters of text. The smallest blob, 6113 bytes, has just
   the NUL. */
#define QEL_CONFIG_BLOB_TEXT_OFFSET (QEL_CONFIG_BLOB_IMAGE_OFFSET + QEL_CONFIG_SIZE)
/* The smallest blob: head, image and an empty text (its NUL). */
#define QEL_CONFIG_BLOB_MIN_SIZE (QEL_CONFIG_BLOB_TEXT_OFFSET + 1)

/* 6112 in hexadecimal. The assert ties together the size of the head and the size of the record,
   so a change of either one that moves the text stops the build. */
static_assert(QEL_CONFIG_BLOB_TEXT_OFFSET == 0x17E0);

/* One row of QELConfigStringFields: a string setting and its field. */
typedef struct QELConfigStringField {
   /* The name under which the setting is looked up in the source. It is also what the panic
      message of QELConfig_ReadString prints when the pair is not in the table. */
   const char *key;
   /* Byte offset of the char * member inside QELConfig, as offsetof gives it. The key and the
      offset are matched as a pair, so a correct key with the offset of another string field counts
      as unknown and cannot overwrite the wrong field. */
   size_t offset;
} QELConfigStringField;

/* The 32 string fields, in the order in which a host load fills them. */
extern const QELConfigStringField QELConfigStringFields[QEL_CONFIG_NUM_STRINGS];

/* The log groups whose levels the record holds, in field order. */
extern const char *const QELConfigLogGroups[QEL_CONFIG_NUM_LOG_GROUPS];

/*
 * Where a fill takes its settings from. The getters take the default first
 * and the key second; string getters return a heap copy the caller frees
 * with free(), or NULL (a NULL default stays NULL when the key is absent).
 */
typedef struct QELConfigSource {
   /* The default comes before the key in all of these getters. A key passed first does not compile
      here, as a string does not convert to an integer type, but in the string getters both
      arguments are const char * and a swap goes unnoticed by the compiler. */
   Bool (*getBool)(Bool defaultValue, const char *key);
   /* Returns 32 bits, while some of the fields it can serve are 1 or 2 bytes wide. The narrowing
      happens when the result is stored, so the getter itself cannot report a value that is too
      large for its field. */
   int32 (*getLong)(int32 defaultValue, const char *key);
   /* The result is -1, 0 or 1, and passing -1 as the default keeps "not set" apart from an
      explicit 0. Do not replace it by getBool, which has no third value to return. */
   int32 (*getTriState)(int32 defaultValue, const char *key);
   /* Returns a full 64-bit value. A getter call whose result goes through an int32 on the way to
      its field would lose the upper half. */
   int64 (*getInt64)(int64 defaultValue, const char *key);
   /* The caller owns the result, also when it is a copy of the default, so it may be freed without
      asking where it came from. free(NULL) does nothing, so a NULL result needs no special case on
      release. */
   char *(*getString)(const char *defaultValue, const char *key);
   /* Same signature and same ownership as getString, for settings that name a path. As the types
      are equal, the compiler does not notice when the two are assigned the wrong way round in a
      source. */
   char *(*getPathName)(const char *defaultValue, const char *key);
   /* The few keys that are read through the Config_ family. */
   Bool (*configGetBool)(Bool defaultValue, const char *key);
   /* Same signature as getLong, yet a separate slot: a source has to fill both, and a key has to
      be read through the slot that the fill uses for it. Reading a Config_ key through getLong
      could look in a different place. */
   int32 (*configGetLong)(int32 defaultValue, const char *key);
   /* The role's answer to whether unsafe features are enabled. */
   Bool (*allowUnsafeFeatures)(void);
} QELConfigSource;

/*
 * Loads the record from the host's configuration blob (blob, size: the data
 * buffer as the shared region names it). The blob is used only when it holds
 * the head, the whole image and a NUL-terminated text, its record size is
 * 6096 and the text is well-formed; otherwise a line is logged and FALSE is
 * returned (the connection fails). The six fields that a host may not set
 * are cleared in the record and in the blob. On success the record is valid
 * and its first page is protected.
 */
Bool QELConfig_LoadFromHost(void *blob, size_t size);

/*
 * Completes the record at power-on. In features-only mode it fills the
 * record from the preferences; otherwise the host load must have filled it.
 * In both modes it then sets the log levels from the preferences and
 * protects the first page.
 */
void QELConfig_InitFromPrefs(Bool featuresOnly);

/* Makes the record writable, marks it not valid and frees its strings. */
void QELConfig_Exit(void);

/* The record, or the record of defaults while it is not valid. */
const QELConfig *QELConfig_Get(void);
/* QELConfig_Get never fails, so this is how a caller learns whether it is looking at the filled
   record or at the defaults. A pointer taken from QELConfig_Get before the record became valid
   still points to the record of defaults afterwards; call QELConfig_Get again and do not cache the
   early result. The answer is FALSE again after QELConfig_Exit. */
Bool QELConfig_IsValid(void);
/* "qel.enableRemoteQEL3d" is not 0 (so also when it is not set, -1). */
Bool QELConfig_IsRemote3dEnabled(void);
/*
 * The record of defaults: the fill of features-only mode with nothing set
 * (string fields point to their default texts; the valid flag is 0).
 */
const QELConfig *QELConfig_GetDefaults(void);

/* Panics when the key table does not match the record's layout. */
void QELConfig_CheckKeyTable(void);

/*
 * Fills a record from a source: all bytes zero, then every field from its
 * key (or its fixed value), with the rules between fields. The valid flag
 * is left 0 and the log-level fields 0. String fields receive what the
 * source returns; the caller owns them.
 */
void QELConfig_FillFromSource(QELConfig *config, const QELConfigSource *source);

/*
 * Reads one string setting into a record through QELConfigStringFields: the
 * pair (key, field offset) must be one of its rows, else the process panics
 * with "QELConfig: Unknown QELConfig string: <key>".
 */
void QELConfig_ReadString(QELConfig *config, const QELConfigSource *source,
                          const char *key, size_t offset,
                          const char *defaultValue, Bool isPath);

/*
 * The default record image: the fill of features-only mode with no
 * settings made, with the valid flag set and every string field NULL. The
 * host peer writes it into the configuration blob.
 */
void QELConfig_BuildDefaultImage(QELConfig *image);
