// Shared set-up of the kernel tests: the modules a kernel test needs, and a recorder of
// failed assertion checks.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "support/AssertRecorder.h"

// Brings up the modules below the kernel and the kernel's own, and takes them down again, so
// that every test also runs the thread module's finaliser (which waits for its threads).
class KernelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeQvAssert();
        InitializeQvTrace();
        ASSERT_EQ(resS_OK, InitializeCThread());
        ASSERT_EQ(resS_OK, InitializeCTimer());
    }

    void TearDown() override
    {
        FinalizeCTimer();
        FinalizeCThread();
        FinalizeQvTrace();
        FinalizeQvAssert();
    }
};

using test_support::CAssertRecorder;
