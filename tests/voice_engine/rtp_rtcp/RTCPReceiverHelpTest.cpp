// The RTCP receive records: bounded NACK list, concatenated APP data, the VoIP metric copy and
// the TMMBR tables that only grow.
#include <gtest/gtest.h>

#include "voice_engine/rtp_rtcp/RTCPReceiverHelp.h"

namespace
{
TEST(RTCPPacketInformation, NackListHoldsTheFirst256)
{
    RTCPHelp::RTCPPacketInformation information;
    // A new record starts with an empty list; the reset on the next line is the step a receiver
    // takes when a NACK packet begins.
    EXPECT_EQ(0, information.nackSequenceNumbersLength);
    information.ResetNACKPacketIdArray();
    // 300 distinct numbers against room for 256: the last 44 are dropped instead of overwriting
    // earlier ones, so slot 255 still holds 255.
    for (uint16_t u = 0; u < 300; ++u)
    {
        information.AddNACKPacket(u);
    }
    EXPECT_EQ(256, information.nackSequenceNumbersLength);
    EXPECT_EQ(255, information.nackSequenceNumbers[255]);
    // A later NACK packet of the same datagram replaces the list.
    information.ResetNACKPacketIdArray();
    // After the reset the next number goes to slot 0, so the old 256 entries neither count nor
    // shift it.
    information.AddNACKPacket(7);
    EXPECT_EQ(1, information.nackSequenceNumbersLength);
    EXPECT_EQ(7, information.nackSequenceNumbers[0]);
}

TEST(RTCPPacketInformation, ApplicationDataIsConcatenated)
{
    RTCPHelp::RTCPPacketInformation information;
    const uint8_t auFirst[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t auSecond[4] = {9, 10, 11, 12};
    information.AddApplicationData(auFirst, 8);
    information.AddApplicationData(auSecond, 4);
    ASSERT_EQ(12, information.applicationLength);
    for (uint8_t u = 0; u < 12; ++u)
    {
        EXPECT_EQ(u + 1, information.applicationData[u]);
    }
    // Never past 65535 bytes.
    std::vector<uint8_t> vecLarge(65530, 0xAA);
    // 12 + 65530 = 65542 does not fit the 16-bit length. The whole addition is refused, not cut
    // short, so the 12 bytes already held stay as they were.
    information.AddApplicationData(vecLarge.data(), static_cast<uint16_t>(vecLarge.size()));
    EXPECT_EQ(12, information.applicationLength);
}

TEST(RTCPPacketInformation, ReportAndMetricKeepTheLatest)
{
    RTCPHelp::RTCPPacketInformation information;
    EXPECT_FALSE(information.reportInformation);
    EXPECT_EQ(nullptr, information.VoIPMetric);
    information.AddReportInfo(10, 20, 30, 40, false);
    // Each value differs from the first call's, so a field that kept its old content would show.
    information.AddReportInfo(11, 21, 31, 41, true);
    EXPECT_TRUE(information.reportInformation);
    EXPECT_EQ(11, information.fractionLost);
    EXPECT_EQ(21, information.roundTripTime);
    EXPECT_EQ(31u, information.lastReceivedExtendedHighSeqNum);
    EXPECT_EQ(41u, information.jitter);
    EXPECT_TRUE(information.reportFromRelay);
    DAVURTCPVoIPMetric stMetric = {};
    stMetric.MOSLQ = 41;
    information.AddVoIPMetric(&stMetric);
    stMetric.MOSLQ = 42;
    // The second call has to refresh the metric already held; treating it as present and returning
    // early would leave 41.
    information.AddVoIPMetric(&stMetric);
    ASSERT_NE(nullptr, information.VoIPMetric);
    EXPECT_EQ(42, information.VoIPMetric->MOSLQ);
}

TEST(RTCPReceiveInformation, TablesOnlyGrowAndFirStartsUnseen)
{
    RTCPHelp::RTCPReceiveInformation information;
    // FIR numbers are 8 bits wide, so -1 matches none of them and even a first FIR numbered 0
    // counts as new.
    EXPECT_EQ(-1, information.lastFIRSequenceNumber);
    information.VerifyAndAllocateTMMBRSet(20);
    uint32_t* pu = information.TmmbrSet;
    ASSERT_NE(nullptr, pu);
    pu[19] = 5;
    // A request for 10 fits the 20 already there: same pointer, same capacity, and entries written
    // earlier stay reachable.
    information.VerifyAndAllocateTMMBRSet(10);
    EXPECT_EQ(pu, information.TmmbrSet);
    EXPECT_EQ(20u, information.TmmbrSetCapacity);
    information.VerifyAndAllocateBoundingSet(3);
    EXPECT_EQ(3u, information.TmmbnBoundingSetCapacity);
    information.TmmbnSsrc[2] = 1;
    // One past the capacity of 3 forces a larger table; the entry gained that way must read 0.
    information.VerifyAndAllocateBoundingSet(4);
    EXPECT_EQ(4u, information.TmmbnBoundingSetCapacity);
    EXPECT_EQ(0u, information.TmmbnSsrc[3]);
}
}  // namespace
