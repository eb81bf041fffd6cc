/*
 * Loading the record from the host's configuration blob.
 */
#include "configTest.h"

#include <cstdint>

namespace {

/* A host image with values of its own, pointers of the host process in every
 * string field and the fields a host may not set switched on. */
QELConfig
HostImage()
{
   QELConfig image;
   QELConfig_BuildDefaultImage(&image);
   for (const QELConfigStringField &f : QELConfigStringFields) {
      // A different non-null value goes into each string field, so a loader that kept a pointer of
      // the host would show up as a non-null string in the loaded record.
      uint64 hostPointer = 0x7f00dead0000ull + f.offset;
      memcpy(reinterpret_cast<uint8 *>(&image) + f.offset, &hostPointer, sizeof hostPointer);
   }
   // The loaded record must still read valid as 1, which shows that the loader sets this field
   // itself and does not take it from the image.
   image.valid = 0;
   image.sandboxAliveTimeoutMS = 1234;
   image.svgaDriverErrorPanic = 0;
   image.enableVulkanRenderer = 1;
   image.paintRects = 1;
   // From here to noKey74c the values are nonzero in fields the load must clear. A zero here would
   // let the check against kForcedZero pass without any clearing.
   image.qelReplayStartRecordingAtPowerOn = 1;
   image.require3dRendererAvailable = 1;
   image.requireHUXRenderer = 1;
   image.rendererChoice = 0x12345678;
   image.backendSwitchStress = 7;
   image.noKey74c = 0xFFFFFFFF;
   memset(image.hostOnly, 0xAB, sizeof image.hostOnly);
   for (size_t i = 0; i < sizeof image.unusedBlock; i++) {
      // The factor 7 is odd, so the byte pattern repeats only after 256 bytes and a shifted or cut
      // copy is noticed. Index 0 gives 1, index 1 gives 8, and index 37 gives 260, stored as 4.
      image.unusedBlock[i] = uint8(i * 7 + 1);
   }
   return image;
}

// Describes a field by place and width, so that one loop can read fields of different types from
// both the record and the raw blob.
struct ForcedField {
   const char *name;
   size_t offset;
   size_t size;
};

#define FORCED(field) {#field, offsetof(QELConfig, field), sizeof(QELConfig::field)}

// Each field listed here needs a nonzero value in HostImage, otherwise its check proves nothing.
const ForcedField kForcedZero[] = {
   FORCED(qelReplayStartRecordingAtPowerOn),
   FORCED(require3dRendererAvailable),
   FORCED(requireHUXRenderer),
   FORCED(rendererChoice),
   FORCED(backendSwitchStress),
   FORCED(noKey74c),
};

TEST(ConfigHost, StringsComeOnlyFromTheText)
{
   RunIsolated([] {
      // The text sets a single key. The other string fields have nothing but the host's pointer
      // values to offer.
      std::vector<uint8> blob = MakeBlob(HostImage(), "qel.vk.forceDevice = lavapipe\n");
      ASSERT_TRUE(QELConfig_LoadFromHost(blob.data(), blob.size()));
      ASSERT_TRUE(QELConfig_IsValid());

      const QELConfig *config = QELConfig_Get();
      for (const QELConfigStringField &f : QELConfigStringFields) {
         const char *value = StringAt(config, f.offset);
         if (strcmp(f.key, "qel.vk.forceDevice") == 0) {
            EXPECT_STREQ(value, "lavapipe");
         } else {
            // A string the text does not set has to be a null pointer; an empty string would fail
            // here.
            EXPECT_EQ(value, nullptr) << f.key;
         }
      }
      QELConfig_Exit();
   });
}

TEST(ConfigHost, ImageIsCopiedExceptWhatTheHostMayNotSet)
{
   RunIsolated([] {
      // Kept apart from the blob because the load changes the blob in place, so the later
      // comparison needs an untouched image.
      const QELConfig sent = HostImage();
      // The quotes let the value hold a space and are not part of it: the record must read a b.
      std::vector<uint8> blob = MakeBlob(sent, "RemoteDisplay.clientUsername = \"a b\"\n");
      ASSERT_TRUE(QELConfig_LoadFromHost(blob.data(), blob.size()));

      const QELConfig *config = QELConfig_Get();
      EXPECT_EQ(config->valid, 1);
      EXPECT_EQ(config->sandboxAliveTimeoutMS, 1234);
      EXPECT_EQ(config->svgaDriverErrorPanic, 0);
      EXPECT_EQ(config->enableVulkanRenderer, 1);
      EXPECT_EQ(config->paintRects, 1);
      EXPECT_STREQ(config->remoteDisplayClientUsername, "a b");
      EXPECT_EQ(memcmp(config->unusedBlock, sent.unusedBlock, sizeof sent.unusedBlock), 0);
      for (uint32 word : config->hostOnly) {
         EXPECT_EQ(word, 0u);
      }

      // Read after the load on purpose: the forced fields must be zero in the caller's buffer too,
      // not just in the record.
      const uint8 *image = blob.data() + QEL_CONFIG_BLOB_IMAGE_OFFSET;
      for (const ForcedField &f : kForcedZero) {
         EXPECT_EQ(FieldValue(config, f.offset, f.size), 0) << f.name << " in the record";
         // Starts at zero because the copy below may fill just the first bytes. This holds for
         // fields of up to eight bytes.
         int64 inBlob = 0;
         memcpy(&inBlob, image + f.offset, f.size);
         EXPECT_EQ(inBlob, 0) << f.name << " in the blob";
      }
      QELConfig_Exit();
   });
}

TEST(ConfigHost, SmallestBlobAndTextEndingAtItsNul)
{
   RunIsolated([] {
      QELConfig image;
      QELConfig_BuildDefaultImage(&image);
      std::vector<uint8> blob = MakeBlob(image, "");
      // An empty text still has its closing NUL: 16 bytes of head, 6096 of record and 1 of text
      // make 6113.
      ASSERT_EQ(blob.size(), size_t(QEL_CONFIG_BLOB_MIN_SIZE));
      ASSERT_TRUE(QELConfig_LoadFromHost(blob.data(), blob.size()));
      for (const QELConfigStringField &f : QELConfigStringFields) {
         EXPECT_EQ(StringAt(QELConfig_Get(), f.offset), nullptr) << f.key;
      }
      // The record has to be given up before the next load, since loading over a live record ends
      // the process.
      QELConfig_Exit();

      /* Bytes after the NUL are not text. */
      blob = MakeBlob(image, "qel.forceRenderer = vulkan");
      // These bytes would form a line without an equals sign. A parser that ran on past the NUL
      // would meet them, and such a line makes a text malformed.
      blob.push_back('x');
      blob.push_back('\n');
      ASSERT_TRUE(QELConfig_LoadFromHost(blob.data(), blob.size()));
      EXPECT_STREQ(QELConfig_Get()->forceRenderer, "vulkan");
      QELConfig_Exit();
   });
}

// Stands for the full blob in the size column; no real blob can be this long.
constexpr size_t kWhole = SIZE_MAX;

// One way to spoil an otherwise good blob, with the log line that must name the reason.
struct RefusedBlob {
   const char *name;
   size_t size; // bytes handed to the loader, or the whole blob
   uint64 recordSize;
   std::string text;
   bool endsWithNul;
   const char *logged;
};

// The sizes in the messages follow from the layout: the text starts at 16 + 6096 = 6112. The case
// without NUL has 22 characters of text, so 6134 bytes. The case with high bits is 4294967296 +
// 6096 and would pass as 6096 if the size were cut to 32 bits.
const RefusedBlob kRefused[] = {
   {"nothing", 0, QEL_CONFIG_SIZE, "", true,
    "QELConfig: Configuration blob too small (size=0, minimum=6113)"},
   {"head only", sizeof(QELConfigBlobHead), QEL_CONFIG_SIZE, "", true,
    "QELConfig: Configuration blob too small (size=16, minimum=6113)"},
   {"no room for the text", QEL_CONFIG_BLOB_TEXT_OFFSET, QEL_CONFIG_SIZE, "", true,
    "QELConfig: Configuration blob too small (size=6112, minimum=6113)"},
   {"record size smaller", kWhole, QEL_CONFIG_SIZE - 1, "", true,
    "QELConfig: Configuration record size mismatch (found=6095, expected=6096)"},
   {"record size larger", kWhole, QEL_CONFIG_SIZE + 8, "", true,
    "QELConfig: Configuration record size mismatch (found=6104, expected=6096)"},
   {"record size with high bits", kWhole, (uint64(1) << 32) | QEL_CONFIG_SIZE, "", true,
    "QELConfig: Configuration record size mismatch (found=4294973392, expected=6096)"},
   {"text without NUL", kWhole, QEL_CONFIG_SIZE, "qel.vk.forceDevice = x", false,
    "QELConfig: Configuration text has no NUL inside the blob (size=6134)"},
   {"malformed text", kWhole, QEL_CONFIG_SIZE, "qel.vk.forceDevice\n", true,
    "QELConfig: Configuration text of the host is malformed"},
};

TEST(ConfigHost, BadBlobsAreRefused)
{
   RunIsolated([] {
      QELConfig image;
      QELConfig_BuildDefaultImage(&image);
      // One capture serves all cases. The expected messages differ from each other, so a line
      // logged for an earlier case cannot satisfy a later one.
      LogCapture log;
      for (const RefusedBlob &c : kRefused) {
         SCOPED_TRACE(c.name);
         std::vector<uint8> blob = MakeBlob(image, c.text);
         // The record size is the first eight bytes of the blob, so this overwrites it and leaves
         // the rest intact.
         memcpy(blob.data(), &c.recordSize, sizeof c.recordSize);
         if (!c.endsWithNul) {
            // Drops the NUL that MakeBlob put behind the text.
            blob.pop_back();
         }
         size_t size = c.size == kWhole ? blob.size() : c.size;
         // A refused load leaves the record unfilled, which is why the next case can load again
         // without an exit between them.
         EXPECT_FALSE(QELConfig_LoadFromHost(blob.data(), size));
         EXPECT_TRUE(log.Saw(c.logged));
         EXPECT_FALSE(QELConfig_IsValid());
         // Compares addresses: with no valid record the getter hands out the defaults themselves.
         EXPECT_EQ(QELConfig_Get(), QELConfig_GetDefaults());
      }
      // The size is well above the minimum, so the null pointer alone has to cause the refusal.
      EXPECT_FALSE(QELConfig_LoadFromHost(nullptr, 100000));
      EXPECT_FALSE(QELConfig_IsValid());
   });
}

TEST(ConfigHostDeath, LoadedRecordIsProtected)
{
   QELConfig image;
   QELConfig_BuildDefaultImage(&image);
   std::vector<uint8> blob = MakeBlob(image, "");
   EXPECT_WRITE_FAULT(
      {
         if (QELConfig_LoadFromHost(blob.data(), blob.size())) {
            // FALSE is the call that follows a host load; without a load before it, it is fatal.
            QELConfig_InitFromPrefs(FALSE);
            // The field must lie in the protected part, as others such as paintRects stay
            // writable. A failed load or a write that succeeds reaches exit(0) without a fault.
            const_cast<QELConfig *>(QELConfig_Get())->sandboxAliveTimeoutMS = 1;
         }
         exit(0);
      });
}

TEST(ConfigHostDeath, SecondLoadIsAnInternalError)
{
   QELConfig image;
   QELConfig_BuildDefaultImage(&image);
   // The blob is good, so the second load can fail only because the first one was not followed by
   // an exit.
   std::vector<uint8> blob = MakeBlob(image, "");
   EXPECT_DEATH(
      {
         QELConfig_LoadFromHost(blob.data(), blob.size());
         QELConfig_LoadFromHost(blob.data(), blob.size());
      },
      "VERIFY .*qelConfig.cpp");
}

} // namespace
