/*
 * The shared-memory region between the renderer and the host peer.
 *
 * The region is exported by the sandbox device of one region and mapped by
 * both peers. Its layout is a wire format: every integer is little-endian and
 * every offset below is fixed. The header struct covers everything before the
 * data area; the data area follows it and runs to the end of the region.
 *
 * Writers (one per field on each side):
 *   host      magic .. ignore flags (then overwritten by the renderer's own
 *             header), lost-renderer acknowledgement, host alive counter,
 *             wake-up request sequence, host phase, handles and sizes,
 *             FIFO A write index and data, UUID, FIFO B read index;
 *   renderer  closed byte, region number, published fences, lost byte,
 *             adapter LUID, renderer alive counter, sleeping byte, wake-up
 *             acknowledged sequence, renderer phase, FIFO A read index,
 *             FIFO B write index and data, query results;
 *   both      the two signal words (atomic read-modify-write only).
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

#define QEL_REGION_MAGIC                  0x92547395u
#define QEL_REGION_PROTOCOL_VERSION       50u
#define QEL_REGION_REPLAY_VERSION         26u
#define QEL_REGION_CONFIG_SIZE            6096u
#define QEL_REGION_BUILD_TYPE             5u

#define QEL_REGION_FIFO_A_SIZE            (32ull << 20)
#define QEL_REGION_FIFO_B_SIZE            (256ull << 10)
#define QEL_REGION_QUERY_SLOTS            4096u
#define QEL_REGION_QUERY_RESULT_SIZE      88u
#define QEL_REGION_UUID_SIZE              16u

/* Where the data area starts: after the reserved tail of the header, or, in
 * the statistics build, after the statistics table placed at the same spot. */
#define QEL_REGION_DATA_OFFSET            0x20A4000ull
#define QEL_REGION_STATS_TABLE_OFFSET     0x20A0168ull
#define QEL_REGION_STATS_DATA_OFFSET      0x212C000ull

/* The data area lies between 64 MiB and 4 GiB inclusive, in whole pages. */
#define QEL_REGION_MIN_DATA_SIZE          (64ull << 20)
#define QEL_REGION_MAX_DATA_SIZE          (4ull << 30)
#define QEL_REGION_DATA_ALIGN             4096ull

/* The device maps the region in pieces of 256 MiB; piece offsets are given
 * in units of the piece size. */
#define QEL_REGION_PIECE_SHIFT            28
#define QEL_REGION_PIECE_SIZE             (1ull << QEL_REGION_PIECE_SHIFT)
#define QEL_REGION_MAX_PIECES             17u

/* Query slot states. */
#define QEL_QUERY_STATE_PENDING           2u
#define QEL_QUERY_STATE_DONE              3u

/* Kinds of a QELDataBufferHandle (low byte; the upper bits are an offset). */
#define QEL_DATA_BUFFER_REGION            1u
#define QEL_DATA_BUFFER_LOCAL             2u

/* Signals from the renderer to the host: bits of the word at 0x60. Bit 0
 * doubles as the notification-pending bit. */
typedef enum HUXSignal {
   HUXSignal_Nop = 0,
   HUXSignal_SurfaceReady = 1,
   HUXSignal_DrainFences = 2,
   HUXSignal_LostRenderer = 3,
   HUXSignal_ResetRenderer = 4,
   HUXQuasiSignal_DrainLogFifo = 5,   /* set without a request */
   HUXSignal_VulkanMsgPost = 6,
   HUXSignal_NewLuid = 7,
} HUXSignal;

/* Signals from the host to the renderer: bits of the word at 0x68. */
typedef enum SBXSignal {
   SBXSignal_Nop = 0,
   SBXSignal_Wakeup = 1,
   SBXSignal_DumpStats = 2,
   SBXSignal_Exit = 3,
   SBXSignal_Cursor = 4,
   SBXSignal_DrainFences = 5,
   SBXSignal_Count = 6,
} SBXSignal;

/* The renderer's capability reply: the selected renderer's kind, then its
 * 44-byte QELRenderOpsCaps record. */
#define QEL_CAPS_REPLY_SIZE               48u
#define QEL_CAPS_REPLY_CAPS_OFFSET        4u
#define QEL_CAPS_REPLY_CAPS_SIZE          44u

typedef uint64 QELDataBufferHandle;

static inline QELDataBufferHandle
QELDataBufferHandle_Make(uint32 kind, uint64 offset)
{
   return (offset << 8) | (kind & 0xFF);
}

typedef struct QELQuerySlot {
   uint32 state;           /* 2 pending (host), 3 done (renderer) */
   uint32 hostWord;        /* not written by the renderer */
   uint8 result[QEL_REGION_QUERY_RESULT_SIZE];
} QELQuerySlot;

static_assert(sizeof(QELQuerySlot) == 96);

typedef struct QELSharedRegion {
   uint32 magic;                       /* 0x00 */
   uint32 sandboxProtocolVersion;      /* 0x04 */
   uint32 qelReplayVersion;            /* 0x08 */
   uint32 qelConfigSize;               /* 0x0C */
   uint32 buildType;                   /* 0x10 */
   uint32 buildNumber;                 /* 0x14 */
   uint8 ignoreBuildNumber;            /* 0x18 host: ignore a build-number mismatch;
                                        *      renderer: its override flag */
   uint8 ignoreBuildType;              /* 0x19 */
   uint8 ignoreProtocol;               /* 0x1A accept any mismatch */
   uint8 reserved1B[5];
   uint8 rendererClosed;               /* 0x20 set once at channel power-off */
   uint8 reserved21[7];
   uint32 regionNumber;                /* 0x28 */
   uint32 reserved2C;
   uint64 publishedFence[3];           /* 0x30 */
   uint8 rendererLost;                 /* 0x48 */
   uint8 reserved49[7];
   uint8 lostRendererAck;              /* 0x50 */
   uint8 reserved51[7];
   uint64 adapterLuid;                 /* 0x58 */
   uint32 hostSignals;                 /* 0x60 renderer to host, bit 0 = notification pending */
   uint32 reserved64;
   uint32 sandboxSignals;              /* 0x68 host to renderer */
   uint32 reserved6C;
   uint64 hostAlive;                   /* 0x70 */
   uint64 rendererAlive;               /* 0x78 */
   uint8 rendererSleeping;             /* 0x80 */
   uint8 reserved81[7];
   uint64 wakeupRequestSeq;            /* 0x88 */
   uint64 wakeupAckSeq;                /* 0x90 */
   uint32 hostPhase;                   /* 0x98 */
   uint32 reserved9C;
   uint32 rendererPhase;               /* 0xA0 */
   uint32 reservedA4;
   uint64 configBlobHandle;            /* 0xA8 */
   uint64 configBlobSize;              /* 0xB0 */
   uint64 rendererCapsHandle;          /* 0xB8 */
   uint64 rendererCapsSize;            /* 0xC0 */
   uint64 localBufferSize;             /* 0xC8 */
   uint64 fifoAIndices[2];             /* 0xD0 write index (host), read index (renderer) */
   uint8 fifoAData[QEL_REGION_FIFO_A_SIZE];            /* 0xE0 */
   QELQuerySlot querySlots[QEL_REGION_QUERY_SLOTS];    /* 0x20000E0 */
   uint8 reserved20600E0[104];
   uint8 uuid[QEL_REGION_UUID_SIZE];   /* 0x2060148 */
   uint64 fifoBIndices[2];             /* 0x2060158 write index (renderer), read index (host) */
   uint8 fifoBData[QEL_REGION_FIFO_B_SIZE];            /* 0x2060168 */
   uint8 tail[QEL_REGION_DATA_OFFSET - QEL_REGION_STATS_TABLE_OFFSET]; /* 0x20A0168 */
} QELSharedRegion;

#define QEL_REGION_CHECK(field, off) \
   static_assert(offsetof(QELSharedRegion, field) == (off), #field)
QEL_REGION_CHECK(magic, 0x00);
QEL_REGION_CHECK(sandboxProtocolVersion, 0x04);
QEL_REGION_CHECK(qelReplayVersion, 0x08);
QEL_REGION_CHECK(qelConfigSize, 0x0C);
QEL_REGION_CHECK(buildType, 0x10);
QEL_REGION_CHECK(buildNumber, 0x14);
QEL_REGION_CHECK(ignoreBuildNumber, 0x18);
QEL_REGION_CHECK(ignoreBuildType, 0x19);
QEL_REGION_CHECK(ignoreProtocol, 0x1A);
QEL_REGION_CHECK(rendererClosed, 0x20);
QEL_REGION_CHECK(regionNumber, 0x28);
QEL_REGION_CHECK(publishedFence, 0x30);
QEL_REGION_CHECK(rendererLost, 0x48);
QEL_REGION_CHECK(lostRendererAck, 0x50);
QEL_REGION_CHECK(adapterLuid, 0x58);
QEL_REGION_CHECK(hostSignals, 0x60);
QEL_REGION_CHECK(sandboxSignals, 0x68);
QEL_REGION_CHECK(hostAlive, 0x70);
QEL_REGION_CHECK(rendererAlive, 0x78);
QEL_REGION_CHECK(rendererSleeping, 0x80);
QEL_REGION_CHECK(wakeupRequestSeq, 0x88);
QEL_REGION_CHECK(wakeupAckSeq, 0x90);
QEL_REGION_CHECK(hostPhase, 0x98);
QEL_REGION_CHECK(rendererPhase, 0xA0);
QEL_REGION_CHECK(configBlobHandle, 0xA8);
QEL_REGION_CHECK(configBlobSize, 0xB0);
QEL_REGION_CHECK(rendererCapsHandle, 0xB8);
QEL_REGION_CHECK(rendererCapsSize, 0xC0);
QEL_REGION_CHECK(localBufferSize, 0xC8);
QEL_REGION_CHECK(fifoAIndices, 0xD0);
QEL_REGION_CHECK(fifoAData, 0xE0);
QEL_REGION_CHECK(querySlots, 0x20000E0);
QEL_REGION_CHECK(reserved20600E0, 0x20600E0);
QEL_REGION_CHECK(uuid, 0x2060148);
QEL_REGION_CHECK(fifoBIndices, 0x2060158);
QEL_REGION_CHECK(fifoBData, 0x2060168);
QEL_REGION_CHECK(tail, QEL_REGION_STATS_TABLE_OFFSET);
#undef QEL_REGION_CHECK
static_assert(sizeof(QELSharedRegion) == QEL_REGION_DATA_OFFSET);

/*
 * The statistics table of the statistics build, at
 * QEL_REGION_STATS_TABLE_OFFSET: the renderer copies its statistics into it
 * once a second, on the host's DumpStats signal and at its power-off, then
 * raises the generation. Names and kinds are written only into entries at
 * or past the count that the previous fill left (or the host set).
 */
#define QEL_STATS_CHANNEL_ENTRIES         4096u
#define QEL_STATS_CHANNEL_NAME_SIZE       100u

typedef struct QELStatsChannelEntry {
   char name[QEL_STATS_CHANNEL_NAME_SIZE];   /* NUL-terminated, at most 99 characters */
   uint32 padding;
   uint64 kind;                              /* bit 0: the three values are count, self, total cycles */
   uint64 values[3];                         /* one value for kinds without bit 0 */
} QELStatsChannelEntry;

typedef struct QELStatsChannel {
   uint32 count;
   uint32 padding;
   uint64 generation;
   QELStatsChannelEntry entries[QEL_STATS_CHANNEL_ENTRIES];
} QELStatsChannel;

static_assert(sizeof(QELStatsChannelEntry) == 136);
static_assert(offsetof(QELStatsChannelEntry, kind) == 104);
static_assert(offsetof(QELStatsChannelEntry, values) == 112);
static_assert(offsetof(QELStatsChannel, generation) == 8);
static_assert(offsetof(QELStatsChannel, entries) == 16);
static_assert(sizeof(QELStatsChannel) == 557072);
static_assert(QEL_REGION_STATS_TABLE_OFFSET + sizeof(QELStatsChannel) <= QEL_REGION_STATS_DATA_OFFSET);
static_assert(QEL_REGION_STATS_DATA_OFFSET % 16384 == 0 &&
              QEL_REGION_STATS_DATA_OFFSET - 16384 < QEL_REGION_STATS_TABLE_OFFSET + sizeof(QELStatsChannel));

/* Offset of the data area for a renderer of the given build. */
static inline uint64
QELSharedRegion_DataOffset(Bool statsBuild)
{
   return statsBuild ? QEL_REGION_STATS_DATA_OFFSET : QEL_REGION_DATA_OFFSET;
}

/*
 * A record of FIFO B (forwarded log lines), little-endian and unaligned:
 * the 5-byte header, then prefixLength bytes of prefix text and
 * messageLength bytes of message text, neither terminated. Levels 0..24
 * are log lines; a marker record (254: the previous line was cut to
 * QEL_LOG_MAX_MESSAGE bytes, 255: lines were lost because FIFO B was full)
 * has both lengths 0.
 */
#pragma pack(push, 1)
typedef struct QELLogRecordHeader {
   uint8 level;
   uint16 prefixLength;
   uint16 messageLength;
} QELLogRecordHeader;
#pragma pack(pop)

static_assert(sizeof(QELLogRecordHeader) == 5);
static_assert(offsetof(QELLogRecordHeader, prefixLength) == 1);
static_assert(offsetof(QELLogRecordHeader, messageLength) == 3);

#define QEL_LOG_LEVEL_MAX                 24u
#define QEL_LOG_MARKER_TRUNCATED          254u
#define QEL_LOG_MARKER_LOST               255u
#define QEL_LOG_MAX_MESSAGE               65535u
#define QEL_LOG_MAX_PREFIX                1023u
/* Room a line needs beyond its texts: its header, a possible truncation
 * marker, and the 5 bytes that keep space for a lost-lines marker. */
#define QEL_LOG_RECORD_SLACK              10u
/* At or below this much free space in FIFO B the host is asked to drain it. */
#define QEL_LOG_LOW_SPACE                 65535u
