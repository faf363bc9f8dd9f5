// Bounding sets of TMMBR tuples: the worked cases, then random sets against a brute-force oracle
// that searches the lower envelope of the limits exactly.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/TsharkFields.h"
#include "voice_engine/rtp_rtcp/TMMBRHelp.h"

namespace
{
// Feeds tuples of bit rate limit, packet overhead and SSRC to the bounding set search and compares
// the survivors with worked or generated answers. A tuple limits the net media rate to a line that
// falls as the packet rate rises: rate minus overhead * 8 * packets per second / 1000, in kbit/s.
// A test fills the candidate set, runs the search, and only then asks for the maximum rate or the
// owner, since both work on the last bounding set found.
struct STuple
{
    uint32_t uKbit;
    uint32_t uOverhead;
    uint32_t uSsrc;
    bool operator==(const STuple&) const = default;
};

// A uSize of 0 allocates exactly as many slots as there are tuples. The slots are written
// directly, so the length has to be set by hand afterwards.
void Fill(TMMBRHelp& rHelp, const std::vector<STuple>& rvecTuples, uint32_t uSize = 0)
{
    TMMBRSet* pSet = rHelp.VerifyAndAllocateCandidateSet(uSize != 0 ? uSize : rvecTuples.size());
    for (size_t i = 0; i < rvecTuples.size(); ++i)
    {
        pSet->ptrTmmbrSet[i] = rvecTuples[i].uKbit;
        pSet->ptrPacketOHSet[i] = rvecTuples[i].uOverhead;
        pSet->ptrSsrcSet[i] = rvecTuples[i].uSsrc;
    }
    pSet->lengthOfSet = rvecTuples.size();
}

// Takes the length the search returned instead of lengthOfSet, so the two can be checked
// separately. With a length of 0 pSet is not touched and may be null.
std::vector<STuple> Entries(const TMMBRSet* pSet, int32_t nLength)
{
    std::vector<STuple> vec;
    for (int32_t i = 0; i < nLength; ++i)
    {
        vec.push_back({pSet->ptrTmmbrSet[i], pSet->ptrPacketOHSet[i], pSet->ptrSsrcSet[i]});
    }
    return vec;
}

struct SBoundingCase
{
    const char* pszName;
    std::vector<STuple> vecCandidates;
    std::vector<STuple> vecBounding;
};

TEST(TMMBRHelp, ReducesCandidatesToTheBoundingSet)
{
    // Two limits cross at (rate difference) * 1000 / (8 * overhead difference) packets per second.
    // For 100/20 and 150/40 that is 50000 / 160 = 312.5, below the 625 where 100/20 falls to zero,
    // so both bind somewhere. 140/60 meets 150/40 at -10000 / 160 = -62.5, so it is the tighter
    // one at every real packet rate and 150/40 goes. Survivors are expected in order of rising
    // overhead, whatever the input order.
    const SBoundingCase aCases[] = {
        {"single", {{200, 40, 1}}, {{200, 40, 1}}},
        {"second crosses at 312.5 below 625", {{150, 40, 2}, {100, 20, 1}}, {{100, 20, 1}, {150, 40, 2}}},
        {"crossing at -62.5 evicts the middle",
         {{100, 20, 1}, {150, 40, 2}, {140, 60, 3}},
         {{100, 20, 1}, {140, 60, 3}}},
        {"equal overheads keep the lower rate", {{200, 40, 0xA}, {150, 40, 0xB}}, {{150, 40, 0xB}}},
        {"equal rates keep the higher overhead", {{100, 20, 1}, {100, 40, 2}}, {{100, 40, 2}}},
        {"crossing at 625 where the first reaches 0 is dropped", {{100, 20, 1}, {200, 40, 2}}, {{100, 20, 1}}},
        {"empty entries pass", {{0, 9, 7}, {100, 20, 1}, {0, 3, 8}, {150, 40, 2}}, {{100, 20, 1}, {150, 40, 2}}},
    };
    for (const SBoundingCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        TMMBRHelp help;
        Fill(help, rCase.vecCandidates);
        TMMBRSet* pBounding = nullptr;
        const int32_t nLength = help.FindTMMBRBoundingSet(pBounding);
        ASSERT_EQ(static_cast<int32_t>(rCase.vecBounding.size()), nLength);
        ASSERT_NE(nullptr, pBounding);
        EXPECT_EQ(rCase.vecBounding, Entries(pBounding, nLength));
        EXPECT_EQ(static_cast<uint32_t>(nLength), pBounding->lengthOfSet);
    }
}

TEST(TMMBRHelp, OneCandidateLeavesTheCandidateSetAndNoneLeavesTheReference)
{
    TMMBRHelp help;
    Fill(help, {{0, 0, 0}, {200, 40, 5}});
    TMMBRSet* pBounding = nullptr;
    EXPECT_EQ(1, help.FindTMMBRBoundingSet(pBounding));
    // The candidate stays in slot 1, behind the empty entry: the search does not compact its
    // input.
    EXPECT_EQ(200u, help.CandidateSet()->ptrTmmbrSet[1]);

    Fill(help, {{0, 40, 1}, {0, 20, 2}});
    // The address of a local set shows whether the search assigned the pointer; with no usable
    // candidate it must not.
    TMMBRSet sentinel;
    TMMBRSet* pUntouched = &sentinel;
    EXPECT_EQ(0, help.FindTMMBRBoundingSet(pUntouched));
    EXPECT_EQ(&sentinel, pUntouched);
    TMMBRHelp empty;
    EXPECT_EQ(0, empty.FindTMMBRBoundingSet(pUntouched));
    EXPECT_EQ(&sentinel, pUntouched);
}

TEST(TMMBRHelp, MaxBitRateIsTheTightestLimitAtLeast30)
{
    TMMBRHelp help;
    TMMBRSet* pBounding = nullptr;
    EXPECT_EQ(0, help.CalcMaxBitRate(50, 1));  // nothing allocated
    Fill(help, {{200, 40, 1}});
    ASSERT_EQ(1, help.FindTMMBRBoundingSet(pBounding));
    // 200 - 40 * 8 * 50 / 1000 = 184.
    EXPECT_EQ(184, help.CalcMaxBitRate(50, 1));
    // A length of 0 gives 0, not the floor of 30.
    EXPECT_EQ(0, help.CalcMaxBitRate(50, 0));
    Fill(help, {{32, 60, 1}});
    ASSERT_EQ(1, help.FindTMMBRBoundingSet(pBounding));
    EXPECT_EQ(30, help.CalcMaxBitRate(100, 1));  // -15 kbit/s
    // Two entries: the smaller of their limits at that packet rate.
    Fill(help, {{100, 20, 1}, {150, 40, 2}});
    ASSERT_EQ(2, help.FindTMMBRBoundingSet(pBounding));
    // 100 - 16 = 84 against 150 - 32 = 118. At 300 packets per second it is 100 - 48 = 52 against
    // 150 - 96 = 54, so the first entry still binds just below the crossing at 312.5.
    EXPECT_EQ(84, help.CalcMaxBitRate(100, 2));
    EXPECT_EQ(52, help.CalcMaxBitRate(300, 2));
}

TEST(TMMBRHelp, OwnerAndSetToSend)
{
    TMMBRHelp help;
    EXPECT_FALSE(help.IsOwner(1, 5));
    Fill(help, {{100, 20, 0x11}, {150, 40, 0x22}});
    TMMBRSet* pBounding = nullptr;
    ASSERT_EQ(2, help.FindTMMBRBoundingSet(pBounding));
    EXPECT_TRUE(help.IsOwner(0x22, 2));
    // The second argument bounds how many entries are searched, and 0x22 is the second entry.
    EXPECT_FALSE(help.IsOwner(0x22, 1));
    EXPECT_FALSE(help.IsOwner(0x11, 0));
    EXPECT_FALSE(help.IsOwner(0x33, 2));
    EXPECT_TRUE(help.IsOwner(0x22, 1000));  // never past the set

    EXPECT_EQ(0, help.SetTMMBRBoundingSetToSend(pBounding));
    EXPECT_EQ((std::vector<STuple>{{100, 20, 0x11}, {150, 40, 0x22}}), Entries(help.BoundingSetToSend(), 2));
    EXPECT_EQ(2u, help.BoundingSetToSend()->lengthOfSet);
    // Null is accepted and means that there is nothing to send: it empties the set.
    EXPECT_EQ(0, help.SetTMMBRBoundingSetToSend(nullptr));
    EXPECT_EQ(0u, help.BoundingSetToSend()->lengthOfSet);
}

TEST(TMMBRSet, AllocationNeverShrinksAndEmpties)
{
    TMMBRSet set;
    set.VerifyAndAllocateSet(20);
    for (uint32_t i = 0; i < 20; ++i)
    {
        // Starting at 1 keeps slot 0 non-zero too, so the check for zeros below proves that each
        // slot was cleared.
        set.ptrTmmbrSet[i] = set.ptrPacketOHSet[i] = set.ptrSsrcSet[i] = i + 1;
    }
    set.lengthOfSet = 20;
    set.VerifyAndAllocateSet(10);
    EXPECT_EQ(20u, set.sizeOfSet);
    EXPECT_EQ(0u, set.lengthOfSet);
    for (uint32_t i = 0; i < 20; ++i)
    {
        EXPECT_EQ(0u, set.ptrTmmbrSet[i] | set.ptrPacketOHSet[i] | set.ptrSsrcSet[i]);
    }
}

// Reads "rate,overhead" tokens up to a bar or the end of the line. The bar is consumed, so a
// second call on the same stream reads the expected set that follows the candidates.
std::vector<STuple> ParseTuples(std::istringstream& rIn, uint32_t& ruSsrc)
{
    std::vector<STuple> vec;
    std::string strToken;
    while (rIn >> strToken && strToken != "|")
    {
        STuple tuple{};
        sscanf(strToken.c_str(), "%u,%u", &tuple.uKbit, &tuple.uOverhead);
        tuple.uSsrc = ruSsrc++;
        vec.push_back(tuple);
    }
    return vec;
}

TEST(TMMBRHelp, RandomSetsAgreeWithTheBruteForceOracle)
{
    const std::string strCases =
        test_support::CommandOutput("/usr/bin/python3 " KV_TEST_DATA "/rtp/tmmbr_bounding_oracle.py 5104 300");
    std::istringstream lines(strCases);
    std::string strLine;
    int nCases = 0;
    TMMBRHelp help;  // reused, as the module reuses its sets
    while (std::getline(lines, strLine))
    {
        SCOPED_TRACE(strLine);
        std::istringstream in(strLine);
        uint32_t uSsrc = 1;
        const std::vector<STuple> vecCandidates = ParseTuples(in, uSsrc);
        uint32_t uIgnored = 0;
        std::vector<STuple> vecExpected = ParseTuples(in, uIgnored);
        Fill(help, vecCandidates);
        TMMBRSet* pBounding = nullptr;
        const int32_t nLength = help.FindTMMBRBoundingSet(pBounding);
        ASSERT_EQ(static_cast<int32_t>(vecExpected.size()), nLength);
        std::vector<STuple> vecGot = Entries(pBounding, nLength);
        // The oracle's answer carries no SSRCs, and STuple's equality compares them, so they are
        // cleared on both sides.
        for (STuple& rTuple : vecGot)
        {
            rTuple.uSsrc = 0;
        }
        for (STuple& rTuple : vecExpected)
        {
            rTuple.uSsrc = 0;
        }
        EXPECT_EQ(vecExpected, vecGot);
        ++nCases;
    }
    // Without this count a script that printed nothing would let the test pass with no case run.
    EXPECT_EQ(300, nCases);
}
}  // namespace
