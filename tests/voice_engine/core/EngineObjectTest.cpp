// The engine object: interfaces counted by their accessors and releases, Delete refusing while
// one is held, the engine-wide last error and the channel check, each with its trace lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voice_engine/core/interfaces/DORIVEBase.h"
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVECodec.h"
#include "voice_engine/core/interfaces/DORIVEDTMF.h"
#include "voice_engine/core/interfaces/DORIVEFile.h"
#include "voice_engine/core/interfaces/DORIVEHardware.h"
#include "voice_engine/core/interfaces/DORIVENetwork.h"
#include "voice_engine/core/interfaces/DORIVEVQE.h"
#include "voice_engine/core/interfaces/DORIVEVolumeControl.h"
#include "voice_engine/core/interfaces/ZAVUVodizUveriz.h"
#include "voice_engine/platform/PlatformTestSupport.h"

using ve_test::CScopedTrace;
using ve_test::CTraceRecorder;

namespace
{
// An engine whose trace lines (the levels the engine sets: STATEINFO to APICALL) are recorded.
class CEngine
{
public:
    // The callback is set after Create, so the recorder does not hear the lines of the engine's
    // creation. The recorder itself is already built, being declared before the engine pointer.
    CEngine() : m_pEngine(ZAVUVodizUveriz::Create())
    {
        EXPECT_TRUE(m_pEngine != nullptr);
        DAVUTrace::SetTraceCallback(&m_recorder);
    }
    ~CEngine()
    {
        // A test may have deleted the engine through Handle(), which leaves the pointer null.
        // Otherwise Delete is told to ignore the counts, so a test that ends early with an
        // interface still held does not leak the engine.
        if (m_pEngine != nullptr)
        {
            EXPECT_TRUE(ZAVUVodizUveriz::Delete(m_pEngine, true));
        }
        // The callback points at a member of this object and has to be taken out before that
        // member is destroyed.
        DAVUTrace::SetTraceCallback(nullptr);
    }
    // A copy would delete the same engine a second time, and the trace would keep pointing at the
    // recorder of the first object.
    CEngine(const CEngine&) = delete;
    CEngine& operator=(const CEngine&) = delete;

    // A reference to the pointer is returned because Delete sets the caller's pointer to null,
    // which the destructor then relies on.
    ZAVUVodizUveriz*& Handle() { return m_pEngine; }
    CTraceRecorder& Recorder() { return m_recorder; }
    // The interface is taken and given back at once, so the count is unchanged and a later Delete
    // is not held up. The pointer is good until the engine is deleted, and the handle must not be
    // null when this is called.
    DORIVEBaseImpl* Core()
    {
        DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(m_pEngine);
        pBase->DORIVE_Release();
        return static_cast<DORIVEBaseImpl*>(pBase);
    }

private:
    // Kept beyond the engine, so that its last lines are delivered.
    CScopedTrace m_trace;
    CTraceRecorder m_recorder;
    ZAVUVodizUveriz* m_pEngine;
};

TEST(ZAVUVodizUveriz, AccessorsOfANullEngineGiveNullAndCountNothing)
{
    EXPECT_EQ(nullptr, DORIVEBase::DORIVE_GetInterface(nullptr));
    EXPECT_EQ(nullptr, DORIVECodec::GetInterface(nullptr));
    EXPECT_EQ(nullptr, DORIVEDTMF::GetInterface(nullptr));
    EXPECT_EQ(nullptr, DORIVEFile::GetInterface(nullptr));
    EXPECT_EQ(nullptr, DORIVEHardware::GetInterface(nullptr));
    EXPECT_EQ(nullptr, DORIVENetwork::GetInterface(nullptr));
    EXPECT_EQ(nullptr, DORIVEVQE::GetInterface(nullptr));
    EXPECT_EQ(nullptr, DORIVEVolumeControl::GetInterface(nullptr));
    // Delete takes its argument by reference and needs a variable, not a bare nullptr.
    ZAVUVodizUveriz* pNone = nullptr;
    EXPECT_FALSE(ZAVUVodizUveriz::Delete(pNone));
}

// Taken twice, given back three times: 1, 0, then -1 with 9016, and the count stays at 0.
struct SReleaseCase
{
    // The name is looked for in the trace lines, so it must be spelled as the engine writes it. It
    // also serves as the test's name.
    const char* szName;
    int (*pfnTake)(ZAVUVodizUveriz*);
    int (*pfnRelease)(ZAVUVodizUveriz*);
};

template <typename TInterface>
int TakeOne(ZAVUVodizUveriz* p)
{
    // The pointer is dropped on purpose: what matters is the count that the accessor raised.
    // ReleaseOne gets its own pointer later.
    return TInterface::GetInterface(p) != nullptr ? 0 : -1;
}

template <typename TInterface>
int ReleaseOne(ZAVUVodizUveriz* p)
{
    // The accessor counts; a pointer to release through is got from the engine itself.
    TInterface* pInterface = TInterface::GetInterface(p);
    // One call takes one off the count: the accessor adds one and the two releases take two away.
    // With 2 held it goes 3, 2, 1 and returns 1; with 0 held it goes 1, 0, and the second release
    // is refused with -1.
    pInterface->Release();
    return pInterface->Release();
}

// DORIVEBase names its accessor and release differently from the other interfaces, so the
// templates above do not fit it and it has this pair of its own.
int TakeBase(ZAVUVodizUveriz* p)
{
    return DORIVEBase::DORIVE_GetInterface(p) != nullptr ? 0 : -1;
}

int ReleaseBase(ZAVUVodizUveriz* p)
{
    DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(p);
    pBase->DORIVE_Release();
    return pBase->DORIVE_Release();
}

class InterfaceRelease : public ::testing::TestWithParam<SReleaseCase>
{};

TEST_P(InterfaceRelease, CountsDownToZeroThenRefusesWith9016)
{
    const SReleaseCase& rCase = GetParam();
    CEngine engine;
    ZAVUVodizUveriz* pEngine = engine.Handle();
    ASSERT_EQ(0, rCase.pfnTake(pEngine));
    ASSERT_EQ(0, rCase.pfnTake(pEngine));
    EXPECT_EQ(1, rCase.pfnRelease(pEngine));
    EXPECT_EQ(0, rCase.pfnRelease(pEngine));
    EXPECT_EQ(-1, rCase.pfnRelease(pEngine));
    EXPECT_EQ(-1, rCase.pfnRelease(pEngine)) << "the count was put back to 0";
    DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(pEngine);
    EXPECT_EQ(9016, pBase->DORIVE_LastError());
    // The result 0 shows that this interface's own count was at 0 before it was taken here. For
    // the DORIVEBase row that is the very count the refused releases were aimed at.
    EXPECT_EQ(0, pBase->DORIVE_Release());
    EXPECT_TRUE(
        engine.Recorder().WaitForLine(std::string("  ") + rCase.szName + " does not exist => _lastError = 9016"));
    EXPECT_TRUE(engine.Recorder().WaitForLine(std::string("  ") + rCase.szName + " reference counter = 1"));
    // Delete is called without the flag to ignore counts, so it succeeds only if no interface is
    // held.
    EXPECT_TRUE(ZAVUVodizUveriz::Delete(engine.Handle())) << "every count back at 0";
    EXPECT_EQ(nullptr, engine.Handle());
}

INSTANTIATE_TEST_SUITE_P(
    ZAVUVodizUveriz, InterfaceRelease,
    ::testing::Values(SReleaseCase{"DORIVEBase", &TakeBase, &ReleaseBase},
                      SReleaseCase{"DORIVECodec", &TakeOne<DORIVECodec>, &ReleaseOne<DORIVECodec>},
                      SReleaseCase{"DORIVEDTMF", &TakeOne<DORIVEDTMF>, &ReleaseOne<DORIVEDTMF>},
                      SReleaseCase{"DORIVEFile", &TakeOne<DORIVEFile>, &ReleaseOne<DORIVEFile>},
                      SReleaseCase{"DORIVEHardware", &TakeOne<DORIVEHardware>, &ReleaseOne<DORIVEHardware>},
                      SReleaseCase{"DORIVENetwork", &TakeOne<DORIVENetwork>, &ReleaseOne<DORIVENetwork>},
                      SReleaseCase{"DORIVEVQE", &TakeOne<DORIVEVQE>, &ReleaseOne<DORIVEVQE>},
                      SReleaseCase{"DORIVEVolumeControl", &TakeOne<DORIVEVolumeControl>,
                                   &ReleaseOne<DORIVEVolumeControl>}),
    [](const auto& rInfo) { return std::string(rInfo.param.szName); });

TEST(ZAVUVodizUveriz, DeleteRefusesWhileAnInterfaceIsHeldAndNamesTheFirst)
{
    CEngine engine;
    DORIVEVQE* pVqe = DORIVEVQE::GetInterface(engine.Handle());
    // The volume interface is taken second but named first, so Delete looks through the counts in
    // an order of its own and stops at the first one held.
    DORIVEVolumeControl* pVolume = DORIVEVolumeControl::GetInterface(engine.Handle());
    ZAVUVodizUveriz* pBefore = engine.Handle();
    EXPECT_FALSE(ZAVUVodizUveriz::Delete(engine.Handle()));
    EXPECT_EQ(pBefore, engine.Handle()) << "pointer unchanged";
    EXPECT_TRUE(engine.Recorder().WaitForLine(
        "  DORIVEVolumeControl reference counter is 1 => memory will not be released properly!"));
    EXPECT_EQ(0u, engine.Recorder().CountContaining("DORIVEVQE reference counter is")) << "later counts not looked at";
    // With this count back at 0 the next Delete gets as far as the DORIVEVQE count and names that
    // one.
    EXPECT_EQ(0, pVolume->Release());
    EXPECT_FALSE(ZAVUVodizUveriz::Delete(engine.Handle()));
    EXPECT_TRUE(engine.Recorder().WaitForLine("  DORIVEVQE reference counter is 1"));
    // Core() also takes and releases an interface, which shows that a refused Delete has taken
    // nothing apart.
    EXPECT_EQ(6, engine.Core()->DORIVE_MaxNumOfChannels()) << "the engine stays usable";
    EXPECT_EQ(0, pVqe->Release());
    EXPECT_TRUE(ZAVUVodizUveriz::Delete(engine.Handle()));
    EXPECT_EQ(nullptr, engine.Handle());
}

TEST(ZAVUVodizUveriz, DeleteIgnoringTheCountsDeletesAnyway)
{
    CEngine engine;
    DORIVEBase::DORIVE_GetInterface(engine.Handle());
    DORIVECodec::GetInterface(engine.Handle());
    // Two interfaces are still held, at one each. Pointers to them must not be used after this
    // call.
    EXPECT_TRUE(ZAVUVodizUveriz::Delete(engine.Handle(), true));
    EXPECT_EQ(nullptr, engine.Handle());
}

TEST(DORIVEBase, LastErrorStartsAtZeroAndOutlivesLaterSuccesses)
{
    CEngine engine;
    DORIVEBaseImpl* pCore = engine.Core();
    EXPECT_EQ(0, pCore->DORIVE_LastError());
    EXPECT_EQ(6, pCore->DORIVE_MaxNumOfChannels()) << "before Init";
    EXPECT_EQ(-1, pCore->CheckChannel(7));
    // A call that succeeds comes between the failure and the reading of the error. It must not set
    // the code back to 0, so a code of 8002 does not mean that the latest call failed.
    EXPECT_EQ(6, pCore->DORIVE_MaxNumOfChannels());
    EXPECT_EQ(8002, pCore->DORIVE_LastError());
    EXPECT_EQ(8002, pCore->DORIVE_LastError()) << "reading does not clear it";
    EXPECT_TRUE(engine.Recorder().WaitForLine("MaxNumOfChannels()"));
    EXPECT_TRUE(engine.Recorder().WaitForLine("  Output: 6"));
    EXPECT_TRUE(engine.Recorder().WaitForLine("Output: 8002"));
}

struct SChannelCase
{
    int nChannel;
    // The code is 8002 in all the cases, so the trace line is what tells an index out of range
    // from a slot in range that is empty.
    const char* szLine;
};

class ChannelCheck : public ::testing::TestWithParam<SChannelCase>
{};

TEST_P(ChannelCheck, RefusesWith8002)
{
    CEngine engine;
    DORIVEBaseImpl* pCore = engine.Core();
    EXPECT_EQ(-1, pCore->CheckChannel(GetParam().nChannel));
    EXPECT_EQ(8002, pCore->DORIVE_LastError());
    EXPECT_TRUE(engine.Recorder().WaitForLine(GetParam().szLine)) << GetParam().szLine;
}

// 6 and -1 lie just outside the range at either end. 0 and 3 lie inside it, but no channel has
// been created.
INSTANTIATE_TEST_SUITE_P(DORIVEBase, ChannelCheck,
                         ::testing::Values(SChannelCase{6, "  channel not in range (0 - 5) => _lastError = 8002"},
                                           SChannelCase{-1, "  channel not in range (0 - 5) => _lastError = 8002"},
                                           SChannelCase{3, "  channel 3 has not been created => _lastError = 8002"},
                                           SChannelCase{0, "  channel 0 has not been created => _lastError = 8002"}));

TEST(DORIVEBase, EnginesMadeOneAfterTheOtherTraceWithTheNextNumbers)
{
    CEngine first;
    CEngine second;
    // The difference is compared and not the numbers themselves, since engines made by earlier
    // tests have already used some up.
    EXPECT_EQ(first.Core()->InstanceId() + 1, second.Core()->InstanceId());
}

// Every thread, lock and object of the engine goes with it (LeakSanitizer checks at exit).
TEST(ZAVUVodizUveriz, ThousandCreateDeleteCyclesLeaveNothing)
{
    // The trace outlives the engines, as in the program.
    CScopedTrace trace(31);
    for (int i = 0; i < 1000; ++i)
    {
        ZAVUVodizUveriz* pEngine = ZAVUVodizUveriz::Create();
        ASSERT_NE(nullptr, pEngine);
        DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(pEngine);
        DORIVEFile* pFile = DORIVEFile::GetInterface(pEngine);
        // Both interfaces are given back before Delete, which is called here without ignoring the
        // counts. One left held would make it refuse and end the test in the first round.
        pFile->Release();
        pBase->DORIVE_Release();
        ASSERT_TRUE(ZAVUVodizUveriz::Delete(pEngine));
    }
}
}  // namespace
