#include "base/log.h"

#include <gtest/gtest.h>

TEST(Log, VerboseLevelWord)
{
   EXPECT_EQ(LOG_VERBOSE_LEVEL(1), 4073u);
}
