/*
 * Helpers of the configuration tests.
 */
#pragma once

#include "public/qelConfig.h"

#include "base/log.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

/*
 * Runs body in a child process, so that the record, the preferences and the
 * log levels it changes are gone afterwards. Failures inside are reported by
 * the child as they happen; the parent fails when the child did.
 */
template <typename Body>
void
RunIsolated(Body body)
{
   fflush(stdout);
   fflush(stderr);
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      body();
      fflush(stdout);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the isolated part of this test failed (status " << status << ")";
}

/*
 * How a child that writes into protected memory ends: killed by SIGSEGV, or,
 * under AddressSanitizer, which catches the fault, with its report.
 */
#if RJ_ADDRESS_SANITIZER
#define EXPECT_WRITE_FAULT(statement)                                          \
   EXPECT_EXIT(statement, ::testing::ExitedWithCode(1), "SEGV")
#else
#define EXPECT_WRITE_FAULT(statement)                                          \
   EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGSEGV), "")
#endif

/* The value of a field, sign-extended. */
inline int64
FieldValue(const QELConfig *config, size_t offset, size_t size)
{
   int64 value = 0;
   memcpy(&value, reinterpret_cast<const uint8 *>(config) + offset, size);
   if (size < sizeof value && (value >> (8 * size - 1)) & 1) {
      value -= int64(1) << (8 * size); // sign-extend
   }
   return value;
}

inline const char *
StringAt(const QELConfig *config, size_t offset)
{
   const char *value;
   memcpy(&value, reinterpret_cast<const uint8 *>(config) + offset, sizeof value);
   return value;
}

/* A configuration blob as the host writes it. */
inline std::vector<uint8>
MakeBlob(const QELConfig &image, const std::string &text)
{
   std::vector<uint8> blob(QEL_CONFIG_BLOB_TEXT_OFFSET + text.size() + 1, 0);
   QELConfigBlobHead head = {QEL_CONFIG_SIZE, 0};
   memcpy(blob.data(), &head, sizeof head);
   memcpy(blob.data() + QEL_CONFIG_BLOB_IMAGE_OFFSET, &image, sizeof image);
   memcpy(blob.data() + QEL_CONFIG_BLOB_TEXT_OFFSET, text.data(), text.size());
   return blob;
}
