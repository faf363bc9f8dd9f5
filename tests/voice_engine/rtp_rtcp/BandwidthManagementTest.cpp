// The send-rate controller: the loss window, the RTT guard, the loss levels with and without
// back-off, relay-only feedback and NACK mode, all on the test clock.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "support/WaitUntil.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/rtp_rtcp/BandwidthManagement.h"

namespace
{
// Every trace line, for the controller's decisions that only the trace shows.
class CTraceLines : public DAVUTraceCallback
{
public:
    CTraceLines()
    {
        // The old filter is saved before it is changed. The callback comes last, as setting it
        // needs an existing trace object.
        DAVUTrace::LevelFilter(m_ulOldFilter);
        DAVUTrace::SetLevelFilter(DAVU::kTraceAll);
        DAVUTrace::CreateDAVUTrace();
        DAVUTrace::SetTraceCallback(this);
    }
    ~CTraceLines() override
    {
        // The callback is taken out first, while the mutex and the list still exist. Then the
        // reference and the old filter are given back.
        DAVUTrace::SetTraceCallback(nullptr);
        DAVUTrace::ReturnDAVUTrace();
        DAVUTrace::SetLevelFilter(m_ulOldFilter);
    }
    void Print(DAVU::TraceLevel, const char* szMessage, int) override
    {
        // The writer's thread adds lines while the test searches them in Contains, so both take
        // the mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecLines.emplace_back(szMessage);
    }
    bool Contains(const std::string& rstrPart)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& rstrLine : m_vecLines)
        {
            if (rstrLine.find(rstrPart) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }

private:
    unsigned long m_ulOldFilter = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_vecLines;
};

// One report's outcome. uLoss and uRtt hold what the controller made of the values passed in, such
// as the average loss of the window. nResult is -1 when the report was not acted on.
struct SReport
{
    int32_t nResult;
    uint8_t uLoss;
    uint16_t uRtt;
    uint16_t uNewKbit;
};

class CBandwidthTest : public ::testing::Test
{
protected:
    CBandwidthTest() : m_clock(5000000), m_bwm(7) {}

    SReport Report(uint32_t uSeq, uint8_t uLoss, uint16_t uRtt, bool bRelay = false)
    {
        SReport report{0, uLoss, uRtt, 0};
        uint16_t uRemote = 0;
        report.nResult =
            m_bwm.UpdatePacketLoss(uSeq, 0, false, bRelay, report.uLoss, report.uRtt, report.uNewKbit, uRemote);
        return report;
    }

    // Declared before the controller, so the test clock is in place when the controller is built
    // and still there when it is destroyed.
    CTestClock m_clock;
    BandwidthManagement m_bwm;
};

TEST_F(CBandwidthTest, LossWindowWeighsReportsOfAtLeast900Ms)
{
    m_bwm.SetSendBitrate(100, 30, 0);
    m_bwm.UpdateActualBitRate(1000000);
    SReport report = Report(1000, 0, 50);
    EXPECT_EQ(0, report.nResult);  // the first report passes at once
    EXPECT_EQ(50, report.uRtt);
    m_clock.AdvanceMs(500);
    // Only 500 ms have passed since the last processed report, so this one is held back, but its
    // loss and RTT stay in the window.
    EXPECT_EQ(-1, Report(1100, 64, 80).nResult);
    m_clock.AdvanceMs(450);
    report = Report(1200, 0, 60);
    EXPECT_EQ(0, report.nResult);
    // 25 of 200 packets lost, and the largest RTT of the window.
    EXPECT_EQ(32, report.uLoss);
    EXPECT_EQ(80, report.uRtt);

    // A jump of 8192 restarts the window: the report's own loss, not one weighted by the jump.
    m_clock.AdvanceMs(1000);
    report = Report(1200 + 8192, 50, 60);
    EXPECT_EQ(50, report.uLoss);
}

TEST_F(CBandwidthTest, FirstCleanReportStepsUpByFivePercentWhenTheStreamUsesItsRate)
{
    uint16_t uKbit = 0;
    EXPECT_EQ(-1, m_bwm.MaxConfiguredBitrate(uKbit));
    // This refused report leaves no trace: the one below repeats its sequence number and is still
    // taken as the first.
    EXPECT_EQ(-1, Report(1000, 0, 50).nResult);  // no target yet
    m_bwm.SetSendBitrate(100, 30, 0);
    ASSERT_EQ(0, m_bwm.MaxConfiguredBitrate(uKbit));
    EXPECT_EQ(65535, uKbit);  // no maximum saturates instead of wrapping

    // Half of the raised rate of 105000. The second controller below sends 50000, half of its
    // present rate, and that is not enough for a step.
    m_bwm.UpdateActualBitRate(52500);
    SReport report = Report(1000, 0, 50);
    EXPECT_EQ(0, report.nResult);
    // The result is in whole kbit/s and cut, not rounded: 104999 bit/s give 104.
    EXPECT_EQ(104, report.uNewKbit);
    EXPECT_EQ(104999u, m_bwm.TargetBitrate());

    // A new controller, so that its report is again a first one and only the actual rate differs.
    BandwidthManagement idle(8);
    idle.SetSendBitrate(100, 30, 0);
    idle.UpdateActualBitRate(50000);
    uint8_t uLoss = 0;
    uint16_t uRtt = 50;
    uint16_t uNew = 0;
    uint16_t uRemote = 0;
    EXPECT_EQ(0, idle.UpdatePacketLoss(1000, 0, false, false, uLoss, uRtt, uNew, uRemote));
    EXPECT_EQ(100000u, idle.TargetBitrate());
}

TEST_F(CBandwidthTest, RoundTripAbove2sHalvesTheTarget)
{
    // Must exist before the report, or the line about the RTT would have no callback to go to.
    CTraceLines trace;
    m_bwm.SetSendBitrate(100, 30, 0);
    m_bwm.UpdateActualBitRate(1000000);
    ASSERT_EQ(0, Report(1000, 0, 50).nResult);
    m_clock.AdvanceMs(1000);
    const SReport report = Report(1100, 0, 2500);
    EXPECT_EQ(0, report.nResult);
    // The first clean report had already raised the target to 104999, so the half is 52499 and not
    // 50000.
    EXPECT_EQ(104999u / 2, m_bwm.TargetBitrate());
    // The line arrives through the trace's own thread, so it may come after the call has returned.
    EXPECT_TRUE(test_support::WaitUntil([&] { return trace.Contains("RTT too high"); }, 10));
}

// Arms the back-off with an RTT above 2 s, brings in a remote estimate of 45 kbit/s and sets the
// target back to 100 kbit/s above it.
void ArmWithLowerEstimate(BandwidthManagement& rBwm, CTestClock& rClock, bool bBackOff)
{
    rBwm.SetBackForPacketLossStatus(bBackOff);
    rBwm.SetSendBitrate(100, 30, 0);
    rBwm.UpdateActualBitRate(30000);
    uint8_t uLoss = 0;
    uint16_t uRtt = 2500;
    uint16_t uNew = 0;
    uint16_t uRemote = 0;
    ASSERT_EQ(0, rBwm.UpdatePacketLoss(1000, 0, false, false, uLoss, uRtt, uNew, uRemote));
    uint32_t uJitter = 0;
    // The estimate of 45 kbit/s lowers the target at once. It stays stored when the target is set
    // back below, and the next report returns it as uRemote.
    ASSERT_EQ(0, rBwm.UpdateBandwidthEstimate(45, uNew, uJitter, uLoss, uRtt));
    EXPECT_EQ(45000u, rBwm.TargetBitrate());
    rBwm.SetSendBitrate(100, 30, 0);
    // More than the 900 ms of the loss window, so the caller's next report is processed at once.
    rClock.AdvanceMs(1000);
}

TEST_F(CBandwidthTest, ModerateLossLowersByAnEighthOnlyWithBackOffArmed)
{
    struct SCase
    {
        bool bBackOff;
        // 100000 less an eighth, 12500, is 87500. Without back-off the same loss leaves the target
        // as it was.
        uint32_t uTarget;
    } aCases[] = {{false, 100000}, {true, 87500}};
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.bBackOff);
        // Each case gets its own controller, so the first one's state cannot carry over. The clock
        // is shared and simply runs on.
        BandwidthManagement bwm(9);
        ArmWithLowerEstimate(bwm, m_clock, rCase.bBackOff);
        uint8_t uLoss = 30;
        uint16_t uRtt = 0;
        uint16_t uNew = 0;
        uint16_t uRemote = 0;
        EXPECT_EQ(0, bwm.UpdatePacketLoss(1100, 0, false, false, uLoss, uRtt, uNew, uRemote));
        EXPECT_EQ(30, uLoss);
        EXPECT_EQ(45, uRemote);
        EXPECT_EQ(rCase.uTarget, bwm.TargetBitrate());
    }
}

TEST_F(CBandwidthTest, OnceTheRelayReportsOnlyRelayReportsCount)
{
    m_bwm.SetSendBitrate(100, 30, 0);
    m_bwm.UpdateActualBitRate(1000000);
    EXPECT_EQ(0, Report(1000, 0, 50, true).nResult);
    const uint32_t uTarget = m_bwm.TargetBitrate();
    m_clock.AdvanceMs(1000);
    // An RTT of 2500 ms would halve the target if the report counted. The unchanged target shows
    // that it was ignored.
    EXPECT_EQ(-1, Report(1100, 0, 2500).nResult);
    EXPECT_EQ(uTarget, m_bwm.TargetBitrate());
    EXPECT_EQ(0, Report(1200, 0, 2500, true).nResult);
    EXPECT_EQ(uTarget / 2, m_bwm.TargetBitrate());
}

TEST_F(CBandwidthTest, WithNackLossesDoNotHoldTheRateButAreStillReported)
{
    struct SCase
    {
        bool bNack;
        uint32_t uTarget;
    } aCases[] = {{false, 100000}, {true, 104999}};
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.bNack);
        BandwidthManagement bwm(10);
        bwm.SetNack(rCase.bNack);
        bwm.SetSendBitrate(100, 30, 0);
        // Above the 52500 that allow a step up, so in the case without NACK it is the loss alone
        // that holds the rate.
        bwm.UpdateActualBitRate(60000);
        uint8_t uLoss = 30;
        uint16_t uRtt = 50;
        uint16_t uNew = 0;
        uint16_t uRemote = 0;
        EXPECT_EQ(0, bwm.UpdatePacketLoss(1000, 0, false, false, uLoss, uRtt, uNew, uRemote));
        EXPECT_EQ(30, uLoss);
        // With NACK the target rises as after a clean report, to 104999, though the loss of 30 is
        // still handed back.
        EXPECT_EQ(rCase.uTarget, bwm.TargetBitrate());
    }
}
}  // namespace
