// Test support: the framework modules below the servicing thread, started in start-up order
// with trace output off, and stopped in the reverse order. Call the start in
// ASSERT_NO_FATAL_FAILURE so that a failed step stops the set-up.
#pragma once

#include <gtest/gtest.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CAATreeBase.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CSocketAddr.h"

namespace test_support
{
inline void InitializeBaseModules()
{
    InitializeQvAssert();
    InitializeQvTrace();
    QvTraceSetNewOutputHandler(nullptr);
    ASSERT_EQ(resS_OK, InitializeCThread());
    ASSERT_EQ(resS_OK, InitializeCString());
    ASSERT_EQ(resS_OK, InitializeCTimer());
    ASSERT_EQ(resS_OK, InitializeECom());
    ASSERT_EQ(resS_OK, InitializeCMarshaler());
    ASSERT_EQ(resS_OK, InitializeCAATreeBase());
    ASSERT_EQ(resS_OK, InitializeCSocketAddr());
}

inline void FinalizeBaseModules()
{
    FinalizeCSocketAddr();
    FinalizeCMarshaler();
    FinalizeECom();
    FinalizeCTimer();
    FinalizeCString();
    FinalizeCThread();
    FinalizeQvTrace();
    FinalizeQvAssert();
}
}  // namespace test_support
