// The process-wide SSRC register: unique values from many threads, the reference count that
// keeps it, and the values it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "voice_engine/rtp_rtcp/SSRCDatabase.h"

namespace
{
TEST(SSRCDatabase, CreatedValuesAreUniqueAcrossThreadsAndNeverReserved)
{
    SSRCDatabase* pDatabase = SSRCDatabase::GetSSRCDatabase();
    constexpr int kThreads = 4;
    constexpr int kEach = 25000;
    std::vector<std::vector<uint32_t>> vecPerThread(kThreads);
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < kThreads; ++t)
    {
        vecThreads.emplace_back([&, t] {
            vecPerThread[t].reserve(kEach);
            for (int n = 0; n < kEach; ++n)
            {
                vecPerThread[t].push_back(pDatabase->CreateSSRC());
            }
        });
    }
    for (std::thread& rThread : vecThreads)
    {
        rThread.join();
    }
    std::vector<uint32_t> vecAll;
    for (const auto& rvec : vecPerThread)
    {
        vecAll.insert(vecAll.end(), rvec.begin(), rvec.end());
    }
    ASSERT_EQ(static_cast<size_t>(kThreads * kEach), vecAll.size());
    EXPECT_EQ(0, std::count(vecAll.begin(), vecAll.end(), 0u));
    EXPECT_EQ(0, std::count(vecAll.begin(), vecAll.end(), 0xFFFFFFFFu));
    std::sort(vecAll.begin(), vecAll.end());
    EXPECT_EQ(vecAll.end(), std::adjacent_find(vecAll.begin(), vecAll.end()));
    // Every value handed out is registered.
    for (size_t u = 0; u < vecAll.size(); u += 997)
    {
        EXPECT_EQ(-1, pDatabase->RegisterSSRC(vecAll[u]));
    }
    SSRCDatabase::ReturnSSRCDatabase();
}

TEST(SSRCDatabase, LivesWhileAReferenceIsOut)
{
    SSRCDatabase* pFirst = SSRCDatabase::GetSSRCDatabase();
    SSRCDatabase* pSecond = SSRCDatabase::GetSSRCDatabase();
    EXPECT_EQ(pFirst, pSecond);
    ASSERT_EQ(0, pFirst->RegisterSSRC(0x12345678u));
    SSRCDatabase::ReturnSSRCDatabase();
    // One reference is still out: the value is still known.
    EXPECT_EQ(-1, pSecond->RegisterSSRC(0x12345678u));
    SSRCDatabase::ReturnSSRCDatabase();
    // The last reference went back: a fresh, empty register.
    SSRCDatabase* pFresh = SSRCDatabase::GetSSRCDatabase();
    EXPECT_EQ(0, pFresh->RegisterSSRC(0x12345678u));
    SSRCDatabase::ReturnSSRCDatabase();
}

TEST(SSRCDatabase, RegistersEachValueOnceIncludingTheReservedOnes)
{
    SSRCDatabase* pDatabase = SSRCDatabase::GetSSRCDatabase();
    for (const uint32_t ssrc : {0u, 0xFFFFFFFFu, 1u, 0x80000000u})
    {
        EXPECT_EQ(0, pDatabase->RegisterSSRC(ssrc)) << ssrc;
        EXPECT_EQ(-1, pDatabase->RegisterSSRC(ssrc)) << ssrc;
    }
    // A created value is refused by a later registration.
    EXPECT_EQ(-1, pDatabase->RegisterSSRC(pDatabase->CreateSSRC()));
    SSRCDatabase::ReturnSSRCDatabase();
}

TEST(SSRCDatabase, KeepsEveryValueAsItGrows)
{
    SSRCDatabase* pDatabase = SSRCDatabase::GetSSRCDatabase();
    // Values that share their low bits, the worst case for a table indexed by them.
    std::vector<uint32_t> vec;
    for (uint32_t u = 1; u <= 3000; ++u)
    {
        vec.push_back(u << 20);
        ASSERT_EQ(0, pDatabase->RegisterSSRC(vec.back()));
    }
    for (const uint32_t ssrc : vec)
    {
        EXPECT_EQ(-1, pDatabase->RegisterSSRC(ssrc));
    }
    SSRCDatabase::ReturnSSRCDatabase();
}
}  // namespace
