/*
 * The core pieces the input modules run on in unit tests: the lock set,
 * the poll service with its client registry, and the poll loop for timers.
 */
#pragma once

#include "base/poll.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"

#include <gtest/gtest.h>

class InputCoreTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      QELLocks_Init();
      Poll_InitDefault();
      QEL_Lock();
      QELPoll_EarlyInit();
      QELPoll_Init();
   }
   void TearDown() override
   {
      ASSERT_TRUE(QEL_IsLocked());
      QELPoll_PowerOff();
      QELPoll_Exit();
      QEL_Unlock();
      Poll_Exit();
      QELLocks_Exit();
   }
};
