// The rtpdump recorder: its file layout byte by byte on the test clock, RTP and RTCP records,
// refusals, and writes the file does not take.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "voice_engine/core/network/DAVURtpDump.h"
#include "voice_engine/platform/PlatformTestSupport.h"
#include "SignalTestSupport.h"

using ve_test::CEngineTestClock;

namespace
{
using signal_test::ReadAll;

// Gives each test a recorder, a folder and a settable clock, then records hand-made packets and
// compares the resulting file with bytes worked out by hand. The order is Start, DumpPacket and
// Stop; the tests also cover a packet before Start, a Start that fails during a recording, and a
// device that takes no data. The recorder is owned by the fixture and destroyed before its folder
// is removed.
class RtpDump : public ::testing::Test
{
protected:
    RtpDump() : m_pDump(DAVURtpDump::CreateDAVURtpDump())
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        // The check is an EXPECT because an ASSERT returns from the function, which a constructor
        // does not allow.
        char szDir[] = "/tmp/ve_rtpdump_XXXXXX";
        EXPECT_NE(nullptr, mkdtemp(szDir));
        m_strDir = szDir;
    }
    ~RtpDump() override
    {
        DAVURtpDump::DestroyDAVURtpDump(m_pDump);
        system(("rm -rf " + m_strDir).c_str());
    }
    std::string Path(const char* szName) const { return m_strDir + "/" + szName; }

    // Declared first, so the clock is in place before the recorder is created and stays until
    // after it is destroyed.
    CEngineTestClock m_clock{50000};
    DAVURtpDump* m_pDump;
    std::string m_strDir;
};

TEST_F(RtpDump, WritesTheFileHeaderAndRecordsOnTheEngineClock)
{
    ASSERT_TRUE(m_clock.IsInstalled());
    // 12 bytes of RTP header and 160 of payload. Second byte 0 marks it as RTP; 200 in the other
    // packet is an RTCP sender report.
    std::vector<uint8_t> vecRtp(172, 0x11);
    vecRtp[0] = 0x80;
    vecRtp[1] = 0x00;
    std::vector<uint8_t> vecSr(52, 0x22);
    vecSr[0] = 0x80;
    vecSr[1] = 200;
    // Without a recording the packet is accepted and dropped: the call returns 0 and the file
    // below has no record of it.
    EXPECT_EQ(0, m_pDump->DumpPacket(vecRtp.data(), 172));
    EXPECT_FALSE(m_pDump->IsActive());
    ASSERT_EQ(0, m_pDump->Start(Path("a.rtp").c_str()));
    EXPECT_TRUE(m_pDump->IsActive());
    platform::AdvanceTestClockMs(1500);
    EXPECT_EQ(0, m_pDump->DumpPacket(vecRtp.data(), 172));
    platform::AdvanceTestClockMs(2);
    EXPECT_EQ(0, m_pDump->DumpPacket(vecSr.data(), 52));
    EXPECT_EQ(-1, m_pDump->DumpPacket(nullptr, 10));
    EXPECT_EQ(-1, m_pDump->DumpPacket(vecRtp.data(), 0));
    ASSERT_EQ(0, m_pDump->Stop());
    EXPECT_FALSE(m_pDump->IsActive());

    const std::vector<uint8_t> vecFile = ReadAll(Path("a.rtp"));
    std::vector<uint8_t> vecExpected = {'#', '!', 'r', 't', 'p', 'p', 'l', 'a', 'y', '1', '.', '0', ' ', '\n'};
    // The text line is 14 bytes; 16 zero bytes fill the file header up to 30.
    vecExpected.resize(30, 0);
    // Big-endian fields: 0x00B4 is 180, the 172 bytes plus this 8-byte record header; 0x00AC is
    // 172, the packet alone; 0x05DC is 1500 ms since Start.
    vecExpected.insert(vecExpected.end(), {0x00, 0xB4, 0x00, 0xAC, 0x00, 0x00, 0x05, 0xDC});
    vecExpected.insert(vecExpected.end(), vecRtp.begin(), vecRtp.end());
    // 0x003C is 60, from 52 + 8. The packet length is 0, which is how a record is marked as RTCP.
    // 0x05DE is 1502 ms.
    vecExpected.insert(vecExpected.end(), {0x00, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x05, 0xDE});
    vecExpected.insert(vecExpected.end(), vecSr.begin(), vecSr.end());
    EXPECT_EQ(vecExpected, vecFile);
    struct stat info = {};
    ASSERT_EQ(0, stat(Path("a.rtp").c_str(), &info));
    // The owner alone may read or write the recording.
    EXPECT_EQ(0600u, info.st_mode & 0777u);
}

TEST_F(RtpDump, TellsRtcpFromRtpByTheSecondByte)
{
    ASSERT_EQ(0, m_pDump->Start(Path("b.rtp").c_str()));
    // Values on both sides of the limits: 192 and 200 to 207 count as RTCP, while 193 and 199 lie
    // between them and are RTP.
    const uint8_t aSecond[] = {191, 192, 193, 199, 200, 207, 208};
    const bool abRtcp[] = {false, true, false, false, true, true, false};
    for (uint8_t uSecond : aSecond)
    {
        const uint8_t aPacket[12] = {0x80, uSecond};
        ASSERT_EQ(0, m_pDump->DumpPacket(aPacket, sizeof(aPacket)));
    }
    m_pDump->Stop();
    const std::vector<uint8_t> vecFile = ReadAll(Path("b.rtp"));
    // Each record is 8 + 12 = 20 bytes.
    ASSERT_EQ(30u + 7u * 20u, vecFile.size());
    for (size_t i = 0; i < 7; ++i)
    {
        // Byte 3 of a record is the low byte of its packet length: 12 for RTP, 0 for RTCP.
        EXPECT_EQ(abRtcp[i] ? 0 : 12, vecFile[30 + 20 * i + 3]) << static_cast<int>(aSecond[i]);
    }
}

TEST_F(RtpDump, ANullNameLeavesTheRecordingAndABadPathStopsIt)
{
    const uint8_t aPacket[12] = {0x80, 0};
    ASSERT_EQ(0, m_pDump->Start(Path("c.rtp").c_str()));
    EXPECT_EQ(-1, m_pDump->Start(nullptr));
    EXPECT_TRUE(m_pDump->IsActive());
    EXPECT_EQ(0, m_pDump->DumpPacket(aPacket, sizeof(aPacket)));
    EXPECT_EQ(-1, m_pDump->Start(Path("missing/d.rtp").c_str()));
    EXPECT_FALSE(m_pDump->IsActive());
    // One record, from the packet dumped after the null name. The failed Start has to leave the
    // earlier file complete, since Stop is not called here.
    EXPECT_EQ(30u + 20u, ReadAll(Path("c.rtp")).size());
}

// A write the file does not take is reported, not passed over.
TEST_F(RtpDump, ReportsWritesTheFileDoesNotTake)
{
    // This device opens normally and fails writes with a full disk error, so Start succeeds.
    ASSERT_EQ(0, m_pDump->Start("/dev/full"));
    std::vector<uint8_t> vecPacket(1400, 0);
    vecPacket[0] = 0x80;
    int nFailed = 0;
    for (int i = 0; i < 20; ++i)
    {
        // If writes are buffered, the first ones can succeed before the device refuses. Twenty
        // records of 1408 bytes make 28160, and at least one failure has to come back.
        nFailed += m_pDump->DumpPacket(vecPacket.data(), 1400) == -1 ? 1 : 0;
    }
    EXPECT_GT(nFailed, 0);
}
}  // namespace
