// The RED and telephone-event packets the intake tests build, read by Wireshark's dissectors: the
// block headers, block payloads and event fields it sees are the ones the builders were given,
// and the intake stores or queues exactly those blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZovorTestSupport.h"
#include "support/CommandOutput.h"

using namespace zovor_test;

namespace
{
std::string OutputOf(const std::string& rstrCommand)
{
    return test_support::CommandOutput(rstrCommand);
}

// Gives two lower-case digits per byte with no separator, the form in which tshark prints
// rtp.payload, so {0x0A, 0xFF} becomes "0aff".
std::string Hex(const std::vector<uint8_t>& rvec)
{
    std::string str;
    for (uint8_t u : rvec)
    {
        char ac[3];
        std::snprintf(ac, sizeof ac, "%02x", u);
        str += ac;
    }
    return str;
}

// Pairs the bytes sent with the exact line tshark should print for them; a field the packet does
// not have stays empty between its separators.
struct SPacket
{
    std::vector<uint8_t> vecRtp;
    // seq|payload types|follow bits|offset|block length|event|end|volume|duration|payloads
    std::string strDissected;
};

std::vector<SPacket> Packets()
{
    const std::vector<uint8_t> vecNew = Pcmu(2000, 160);
    // Starts 160 samples before vecNew, so the redundant block really is the speech that an offset
    // of 160 places there.
    const std::vector<uint8_t> vecOld = Pcmu(1840, 160);
    const std::vector<uint8_t> vecEvent = Event(5, true, 10, 320);
    const std::vector<uint8_t> vecSid = {40, 120, 130, 127, 127};
    const std::vector<uint8_t> vecSmall = Pcmu(0, 7);
    const std::vector<uint8_t> vecRedPcmu = Red(kPtPcmu, vecNew, kPtPcmu, 160, vecOld);
    const std::vector<uint8_t> vecRedEvent = Red(kPtPcmu, vecNew, kPtEvent, 320, vecEvent);
    // 16383 is the largest offset the 14-bit field can hold; it puts the old block at 48320 -
    // 16383 = 31937.
    const std::vector<uint8_t> vecRedCn = Red(kPtCn, vecSid, kPtPcmu, 16383, vecOld);
    const std::vector<uint8_t> vecPrimaryOnly = RedPrimaryOnly(kPtPcmu, vecSmall);
    // In the RED rows the outer type 127 comes first, then the block types in wire order,
    // redundant before primary. The payload list starts with the whole RED payload and then keeps
    // that order. The primary header has no offset or length, so those fields hold at most one
    // value.
    return {
        {Rtp(kPtRed, 10, 48000, vecRedPcmu),
         "10|127,0,0|1,0|160|160|||||" + Hex(vecRedPcmu) + "," + Hex(vecOld) + "," + Hex(vecNew)},
        {Rtp(kPtRed, 11, 48160, vecRedEvent),
         "11|127,101,0|1,0|320|4|5|1|10|320|" + Hex(vecRedEvent) + "," + Hex(vecEvent) + "," + Hex(vecNew)},
        {Rtp(kPtRed, 12, 48320, vecRedCn),
         "12|127,0,13|1,0|16383|160|||||" + Hex(vecRedCn) + "," + Hex(vecOld) + "," + Hex(vecSid)},
        {Rtp(kPtRed, 13, 48480, vecPrimaryOnly), "13|127,0|0|||||||" + Hex(vecPrimaryOnly) + "," + Hex(vecSmall)},
        {Rtp(kPtEvent, 14, 48640, Event(11, false, 36, 160)),
         "14|101||||11|0|36|160|" + Hex(Event(11, false, 36, 160))},
        {Rtp(kPtEvent, 15, 48640, Event(11, true, 36, 800)), "15|101||||11|1|36|800|" + Hex(Event(11, true, 36, 800))},
    };
}

TEST(ZovorRedEventTshark, DissectorsReadTheBlocksAndEventsTheBuildersWrote)
{
    if (access("/usr/bin/tshark", X_OK) != 0 || access("/usr/bin/text2pcap", X_OK) != 0)
    {
        GTEST_SKIP() << "tshark or text2pcap missing";
    }
    char acDir[] = "/tmp/kv_zovor_tshark_XXXXXX";
    // mkdtemp replaces the X's in place, so the template has to be a writable array.
    ASSERT_NE(nullptr, mkdtemp(acDir));
    const std::string strDir = acDir;
    const std::vector<SPacket> vecPackets = Packets();
    {
        // The inner scope closes the stream, so the whole dump is written out before text2pcap
        // opens it.
        std::ofstream dump(strDir + "/dump.txt");
        for (const SPacket& rPacket : vecPackets)
        {
            // A zero offset at the start of a line tells text2pcap that a new packet begins.
            dump << "0000";
            for (uint8_t u : rPacket.vecRtp)
            {
                char ac[4];
                std::snprintf(ac, sizeof ac, " %02x", u);
                dump << ac;
            }
            dump << "\n";
        }
    }
    // Wraps each packet in dummy UDP headers; destination port 40002 is the one tshark is told
    // below to decode as RTP.
    OutputOf("/usr/bin/text2pcap -q -u 40000,40002 " + strDir + "/dump.txt " + strDir + "/red.pcap 2>&1");
    // Types 127 and 101 are dynamic, so tshark must be told their dissectors. The -e options give
    // the column order that strDissected follows.
    const std::string strOut =
        OutputOf("/usr/bin/tshark -r " + strDir + "/red.pcap -d udp.port==40002,rtp -d rtp.pt==127,rtp_rfc2198 " +
                 "-d rtp.pt==101,rtpevent -T fields -E separator='|' -e rtp.seq -e rtp.p_type -e rtp.follow " +
                 "-e rtp.timestamp-offset -e rtp.block-length -e rtpevent.event_id -e rtpevent.end_of_event " +
                 "-e rtpevent.volume -e rtpevent.duration -e rtp.payload 2>/dev/null");
    // Removed before the comparisons, so a mismatch leaves no directory behind.
    OutputOf("rm -rf " + strDir);
    std::istringstream lines(strOut);
    std::string strLine;
    size_t u = 0;
    while (std::getline(lines, strLine) && u < vecPackets.size())
    {
        EXPECT_EQ(vecPackets[u].strDissected, strLine) << "packet " << u;
        ++u;
    }
    // Catches output with fewer lines than packets, which the loop above would pass over.
    EXPECT_EQ(vecPackets.size(), u);
}

TEST(ZovorRedEventTshark, IntakeKeepsTheBlocksTheDissectorSees)
{
    CMcu mcu;
    mcu.RegisterStandard();
    const std::vector<SPacket> vecPackets = Packets();
    for (const SPacket& rPacket : vecPackets)
    {
        ASSERT_EQ(0, mcu.RecIn(rPacket.vecRtp));
    }
    // Both PCMU blocks of 10, the event of 11 (queued, extended by 15), both blocks of 12, 13.
    const std::vector<SStored> vecStored = mcu.Drain();
    // Each entry reads seq/type/level/time stamp relative to 48000; the signed cast shows earlier
    // stamps as negative, such as 31937 - 48000 = -16063.
    std::vector<std::string> vecSeen;
    for (const SStored& rStored : vecStored)
    {
        vecSeen.push_back(std::to_string(rStored.uSeq) + "/" + std::to_string(rStored.iPt) + "/" +
                          std::to_string(rStored.iLevel) + "/" + std::to_string(int32_t(rStored.uTs - 48000)));
    }
    // Time-stamp order puts the old block of 12 ahead of both blocks of 10. Level 1 marks a
    // redundant block, 0 a primary one.
    EXPECT_EQ((std::vector<std::string>{"12/0/1/-16063", "10/0/1/-160", "10/0/0/0", "11/0/0/160", "12/13/0/320",
                                        "13/0/0/480"}),
              vecSeen);
    ASSERT_EQ(2, mcu.Mcu().dtmf.count);
    EXPECT_EQ(5, mcu.Mcu().dtmf.event[0]);
    // The event block of packet 11 starts at the packet's stamp less its RED offset, 47840.
    EXPECT_EQ(48160u - 320u, mcu.Mcu().dtmf.startTimeStamp[0]);
    EXPECT_EQ(1, mcu.Mcu().dtmf.ended[0]);
    EXPECT_EQ(11, mcu.Mcu().dtmf.event[1]);
    // Packets 14 and 15 share stamp 48640 and so make one entry, whose end comes from the longer
    // duration in 15: 49440.
    EXPECT_EQ(48640u + 800u, mcu.Mcu().dtmf.endTimeStamp[1]);
    EXPECT_EQ(1, mcu.Mcu().dtmf.ended[1]);
}
}  // namespace
