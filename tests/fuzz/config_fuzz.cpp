/*
 * The host's configuration blob: a head, the record image and the
 * settings text. The loader refuses a bad blob with a log line and FALSE;
 * it never panics. The head and the image come from the defaults (they
 * are copied, not parsed); the input is what follows them, the text
 * region, with or without its NUL.
 */
#include "tests/fuzz/fuzzSupport.h"

#include "public/qelConfig.h"

namespace {

std::vector<uint8>
BlobHead()
{
   std::vector<uint8> head(QEL_CONFIG_BLOB_TEXT_OFFSET, 0);
   QELConfigBlobHead h = { QEL_CONFIG_SIZE, 0 };
   std::memcpy(head.data(), &h, sizeof h);
   QELConfig image;
   QELConfig_BuildDefaultImage(&image);
   std::memcpy(head.data() + QEL_CONFIG_BLOB_IMAGE_OFFSET, &image, sizeof image);
   return head;
}

}  // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   FuzzInit();
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const std::vector<uint8> head = BlobHead();
   std::vector<uint8> blob(head);
   blob.insert(blob.end(), data, data + size);

   FuzzRun(FuzzPanics::Fault, [&] {
      if (QELConfig_LoadFromHost(blob.data(), blob.size())) {
         QELConfig_Exit();
      }
   });
   return 0;
}
