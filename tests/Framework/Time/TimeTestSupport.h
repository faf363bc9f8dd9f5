// Shared set-up of the time tests: the modules below the time package and a TZ setting for
// glibc references.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CString.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Time/CTime.h"

class TimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeQvAssert();
        InitializeQvTrace();
        ASSERT_EQ(resS_OK, InitializeCThread());
        ASSERT_EQ(resS_OK, InitializeCString());
        ASSERT_EQ(resS_OK, InitializeCTimer());
        ASSERT_EQ(resS_OK, InitializeCTime());
    }

    void TearDown() override
    {
        FinalizeCTime();
        FinalizeCTimer();
        FinalizeCString();
        FinalizeCThread();
        FinalizeQvTrace();
        FinalizeQvAssert();
    }
};

// Sets TZ for glibc's local-time functions while it exists.
class CScopedTz
{
public:
    explicit CScopedTz(const char* pszZone)
    {
        const char* pszOld = getenv("TZ");
        m_bHadOld = pszOld != nullptr;
        if (m_bHadOld)
        {
            m_strOld = pszOld;
        }
        setenv("TZ", pszZone, 1);
        tzset();
    }
    ~CScopedTz()
    {
        if (m_bHadOld)
        {
            setenv("TZ", m_strOld.c_str(), 1);
        }
        else
        {
            unsetenv("TZ");
        }
        tzset();
    }
    CScopedTz(const CScopedTz&) = delete;
    CScopedTz& operator=(const CScopedTz&) = delete;

private:
    bool m_bHadOld = false;
    std::string m_strOld;
};

// Julian day of 1970-01-01, the origin of time_t.
constexpr int64_t nUNIX_EPOCH_JULIAN_DAY = 2440588;
constexpr int64_t nSECONDS_PER_DAY = 86400;
