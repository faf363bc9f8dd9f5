// A received 60 s PCMU stream, made by a scapy script with losses, a burst, reordering,
// duplicates, a wandering network delay and a sequence wrap, replayed on the simulated clock into
// the receiver. Its reports are held against three other readings of the same packets: tshark's
// RTP stream analysis, the RFC 3550 reference model and the RTP stack's own RTCP statistics.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "Rtp/RtcpCore/CRtcpSession.h"
#include "Rtp/RtcpCore/RtcpTestTools.h"
#include "Rtp/RtpTestSupport.h"
#include "RtpReceiverTestSupport.h"
#include "support/TsharkFields.h"

namespace
{
using Bytes = std::vector<uint8_t>;

struct SArrival
{
    uint64_t uMs;
    Bytes vecRtp;
};

// The UDP payloads of a pcap of raw IPv4 frames (as the script writes it), with their times.
std::vector<SArrival> ReadPcap(const std::string& rstrPath)
{
    std::vector<SArrival> vec;
    FILE* pFile = fopen(rstrPath.c_str(), "rb");
    if (pFile == nullptr)
    {
        return vec;
    }
    uint8_t auHeader[24];
    if (fread(auHeader, 1, sizeof(auHeader), pFile) == sizeof(auHeader))
    {
        uint32_t auRecord[4];
        while (fread(auRecord, 1, sizeof(auRecord), pFile) == sizeof(auRecord))
        {
            Bytes vecFrame(auRecord[2]);
            if (fread(vecFrame.data(), 1, vecFrame.size(), pFile) != vecFrame.size() || vecFrame.size() < 28)
            {
                break;
            }
            const size_t uIp = (vecFrame[0] & 0x0F) * 4u;
            vec.push_back(
                {uint64_t{auRecord[0]} * 1000 + auRecord[1] / 1000, Bytes(vecFrame.begin() + uIp + 8, vecFrame.end())});
        }
    }
    fclose(pFile);
    return vec;
}

struct SPcapBlock
{
    uint32_t uExtended;
    uint32_t uCumulative;
    uint32_t uFraction;
    uint32_t uJitter;

    bool operator==(const SPcapBlock&) const = default;
};

std::vector<SPcapBlock> ParseBlocks(const std::string& rstr)
{
    std::vector<SPcapBlock> vec;
    std::istringstream iss(rstr);
    SPcapBlock st;
    while (iss >> st.uExtended >> st.uCumulative >> st.uFraction >> st.uJitter)
    {
        vec.push_back(st);
    }
    return vec;
}

class ReceivedStream : public rtp_test::RtpStackFixture
{
protected:
    // The first block of an RR generated now by the RTP stack's RTCP session.
    static SPcapBlock StackReport(IRtcpSession* pRtcp)
    {
        CRtcpPacket packet;
        EXPECT_EQ(resS_OK, pRtcp->GenerateRr(&packet));
        CRtcpPacketFactory::ERtcpType eType = CRtcpPacketFactory::eTYPE_SR;
        const CRtcpPacketRr::SRr* pstRr = static_cast<CRtcpPacketRr::SRr*>(packet.GetPacketAt(0, &eType));
        if (pstRr == nullptr || pstRr->uNbRrBlock == 0)
        {
            ADD_FAILURE() << "no report block";
            return {};
        }
        const SRtcpReportBlock& r = *pstRr->m_ppstRrBlock[0];
        return {r.uExtendedHighestSequence, r.uFractionAndCumulativeLost >> 8, r.uFractionAndCumulativeLost & 0xFF,
                r.uJitter};
    }
};

TEST_F(ReceivedStream, ReportsAgreeWithTsharkTheRfcModelAndTheRtpStack)
{
    const test_support::CTempFileName pcap(".pcap");
    const std::string strMake = "/usr/bin/python3 " KV_TEST_DATA "/rtp/make_pcmu_stream.py " + pcap.Path() + " 60 2>&1";
    ASSERT_EQ("", test_support::CommandOutput(strMake)) << "python3-scapy is needed";
    const std::vector<SArrival> vecArrivals = ReadPcap(pcap.Path());
    ASSERT_GT(vecArrivals.size(), 2800u);

    // The RTP stack's session, fed the same datagrams.
    rtp_test::CRecordingEndSystem endSystem;
    IRtpSession* pSession = OpenSession(endSystem, true);
    IRtcpSession* pRtcp = nullptr;
    ASSERT_EQ(resS_OK,
              pSession->GetService(IRtpSession::eSVC_RTCP, &IID_IRtcpSession, reinterpret_cast<void**>(&pRtcp)));
    pRtcp->ReleaseIfRef();
    ASSERT_EQ(resS_OK, pRtcp->SetMode(IRtcpSession::eRTCP_MODE_PASSIVE));
    rtp_test::CTestTransport* pTransport = TransportOf(pSession);

    test_support::CRtpRtcpModuleDouble module;
    test_support::CRecordingRtpChannel channel;
    RTPReceiver receiver(rtp_receive_test::kReceiverModuleId, true, module);
    receiver.RegisterIncomingDataCallback(&channel);
    ASSERT_EQ(0, receiver.RegisterReceivePayload("PCMU", 0, 8000, 1, 64000));

    const test_support::CTempFileName trace(".trace");
    FILE* pTrace = fopen(trace.Path().c_str(), "w");
    ASSERT_NE(nullptr, pTrace);
    std::vector<SPcapBlock> vecOurs;
    std::vector<SPcapBlock> vecStack;
    // Per report: whether a packet arrived out of sequence (late or duplicate) in the 2 s before.
    std::vector<bool> vecAfterDisorder;
    uint64_t uLastDisorderMs = 0;
    uint32_t uHighestSeq = 0;
    bool bFirst = true;
    auto report = [&]() {
        SPcapBlock st = {};
        uint8_t uFraction = 0;
        EXPECT_EQ(0, receiver.Statistics(&uFraction, &st.uCumulative, &st.uExtended, &st.uJitter, nullptr, true));
        st.uFraction = uFraction;
        vecOurs.push_back(st);
        vecStack.push_back(StackReport(pRtcp));
        vecAfterDisorder.push_back(uLastDisorderMs != 0 && m_pClock->GetMs() - uLastDisorderMs < 2000);
        fprintf(pTrace, "report\n");
    };
    // Reports every 5 s of arrival time, and one after the last packet.
    uint64_t uNextReport = vecArrivals.front().uMs + 5000;
    for (const SArrival& rArrival : vecArrivals)
    {
        while (rArrival.uMs >= uNextReport)
        {
            ASSERT_TRUE(m_pClock->SetMs(uNextReport));
            report();
            uNextReport += 5000;
        }
        ASSERT_TRUE(m_pClock->SetMs(rArrival.uMs));
        const Bytes& r = rArrival.vecRtp;
        const uint16_t uSeq = ModuleRTPUtility::BufferToUWord16(r.data() + 2);
        if (!bFirst && static_cast<int16_t>(uSeq - uHighestSeq) <= 0)
        {
            uLastDisorderMs = rArrival.uMs;
        }
        else
        {
            uHighestSeq = uSeq;
        }
        bFirst = false;
        fprintf(pTrace, "rtp %u %u %llu %u\n", ModuleRTPUtility::BufferToUWord16(r.data() + 2),
                ModuleRTPUtility::BufferToUWord32(r.data() + 4), static_cast<unsigned long long>(rArrival.uMs),
                ModuleRTPUtility::BufferToUWord32(r.data() + 8));
        EXPECT_EQ(0, rtp_receive_test::Feed(receiver, r));
        pTransport->InjectRtp(r);
    }
    report();
    fclose(pTrace);
    const std::vector<SPcapBlock> vecModel = ParseBlocks(
        test_support::CommandOutput("/usr/bin/python3 " KV_TEST_DATA "/rtp/rfc3550_model.py " + trace.Path()));
    ASSERT_EQ(vecOurs.size(), vecModel.size());
    EXPECT_EQ(vecModel, vecStack) << "the RTP stack follows the model";

    // tshark's analysis of the whole stream: packets (duplicates included) and lost.
    const std::string strStreams = test_support::CommandOutput("tshark -n -r '" + pcap.Path() +
                                                               "' -d udp.port==5004,rtp -q -z rtp,streams 2>/dev/null");
    unsigned uPackets = 0;
    int nLost = 0;
    const size_t uPos = strStreams.find("g711U");
    ASSERT_NE(std::string::npos, uPos) << strStreams;
    ASSERT_EQ(2, sscanf(strStreams.c_str() + uPos, "g711U %u %d", &uPackets, &nLost)) << strStreams;
    const uint32_t uFirstSeq = ModuleRTPUtility::BufferToUWord16(vecArrivals.front().vecRtp.data() + 2);
    EXPECT_EQ(uFirstSeq + uPackets + nLost - 1, vecOurs.back().uExtended);
    EXPECT_EQ(static_cast<uint32_t>(nLost), vecOurs.back().uCumulative);

    // Report by report: extended highest and cumulative loss as the model. The fraction is scaled
    // to 255, not 256. The jitter takes in-order packets only, so a late or duplicate packet
    // shortly before a report (marked *) moves the model's and not the receiver's; elsewhere the
    // two stay within one unit (the receiver's RTP clock is single precision).
    printf("report | ours ext cum frac jit | model ext cum frac jit | stack ext cum frac jit\n");
    for (size_t i = 0; i < vecOurs.size(); ++i)
    {
        const SPcapBlock& o = vecOurs[i];
        const SPcapBlock& m = vecModel[i];
        const SPcapBlock& s = vecStack[i];
        printf("%5zu%c | %5u %3u %3u %3u | %5u %3u %3u %3u | %5u %3u %3u %3u\n", i, vecAfterDisorder[i] ? '*' : ' ',
               o.uExtended, o.uCumulative, o.uFraction, o.uJitter, m.uExtended, m.uCumulative, m.uFraction, m.uJitter,
               s.uExtended, s.uCumulative, s.uFraction, s.uJitter);
        EXPECT_EQ(m.uExtended, o.uExtended) << "report " << i;
        EXPECT_EQ(m.uCumulative, o.uCumulative) << "report " << i;
        EXPECT_LE(o.uFraction, m.uFraction) << "report " << i;
        EXPECT_GE(o.uFraction + 2, m.uFraction) << "report " << i;
        EXPECT_NEAR(static_cast<double>(m.uJitter), static_cast<double>(o.uJitter), vecAfterDisorder[i] ? 8.0 : 1.0)
            << "report " << i;
    }
}
}  // namespace
