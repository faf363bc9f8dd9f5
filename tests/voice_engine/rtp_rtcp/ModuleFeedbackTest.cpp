// The module's feedback loops between two modules on the test clock: NACKs answered with
// byte-identical retransmissions within their budget, NACK spacing and key frame requests, SSRC
// collisions, and parent and child modules sharing one stream.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "support/DavuReceiveStandIns.h"
#include "support/DavuTransportStandIns.h"
#include "support/TsharkFields.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/ModuleRtpRtcpImpl.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// The RTP sequence number sits in bytes 2 and 3, high byte first, so the packet must hold at least
// four bytes; there is no length check.
uint16_t Seq(const Bytes& rvec)
{
    return ModuleRTPUtility::BufferToUWord16(rvec.data() + 2);
}
// The offset depends on the packet: the callers pass 8 for the SSRC of an RTP header and 4 for the
// sender SSRC at the start of an RTCP packet.
uint32_t Ssrc32(const Bytes& rvec, size_t uOffset)
{
    return ModuleRTPUtility::BufferToUWord32(rvec.data() + uOffset);
}

// One direction: datagrams arrive after a fixed delay unless their RTP sequence number is to be
// lost; everything sent is also written to a pcap as seen at the sender.
class CLossyLine : public DAVU_transport
{
public:
    // A datagram in flight. The due time is fixed when it is sent, as the clock at that moment
    // plus the line's delay.
    struct SDatagram
    {
        uint64_t uDueMs;
        bool bRtcp;
        Bytes vec;
    };

    // The pcap path goes straight to the writer and is not kept here. The owner must also fill in
    // m_strPcapPath before WireRtp can find the file again.
    CLossyLine(CTestClock& rClock, uint32_t uDelayMs, const std::string& rstrPcap, uint16_t uSrc, uint16_t uDst)
        : m_rClock(rClock), m_uDelayMs(uDelayMs), m_pcap(rstrPcap, uSrc, uDst)
    {
    }
    // The packet is written to the pcap and to m_vecRtp before the loss is decided, so lost
    // packets still show up in both. The length is returned either way: a sender can't tell that
    // its packet was dropped.
    int SendPacket(int nChannel, const void* pData, int nLength) override
    {
        const uint8_t* pu = static_cast<const uint8_t*>(pData);
        Bytes vec(pu, pu + nLength);
        m_pcap.SendPacket(nChannel, pData, nLength);
        m_vecRtp.push_back(vec);
        // erase returns 1 when the number was listed and removes it in the same step. A number is
        // therefore lost once, and a retransmission carrying it gets through.
        if (m_setLose.erase(Seq(vec)) == 0)
        {
            m_deque.push_back({m_rClock.GetMs() + m_uDelayMs, false, vec});
        }
        return nLength;
    }
    // RTCP is never dropped: m_setLose holds RTP sequence numbers and is not consulted here.
    int SendRTCPPacket(int nChannel, const void* pData, int nLength) override
    {
        const uint8_t* pu = static_cast<const uint8_t*>(pData);
        m_pcap.SendRTCPPacket(nChannel, pData, nLength);
        m_vecRtcp.push_back(Bytes(pu, pu + nLength));
        m_deque.push_back({m_rClock.GetMs() + m_uDelayMs, true, Bytes(pu, pu + nLength)});
        return 0;
    }
    // Hands over whatever is due at the current clock. Looking at the front is enough, because one
    // constant delay and a clock that moves forward keep the queue sorted by due time.
    void Deliver(DAVUModuleRtpRtcp& rPeer)
    {
        while (!m_deque.empty() && m_deque.front().uDueMs <= m_rClock.GetMs())
        {
            // Copied, not referenced, since pop_front destroys the front element while its bytes
            // are still needed for the call below.
            const SDatagram datagram = m_deque.front();
            m_deque.pop_front();
            rPeer.IncomingPacket(datagram.vec.data(), static_cast<uint16_t>(datagram.vec.size()));
        }
    }
    // tshark's reading of the RTP sent this way.
    std::vector<std::vector<std::string>> WireRtp(const std::vector<std::string>& rvecFields)
    {
        // The file has to be closed before tshark reads it, so this belongs after the last packet
        // a test wants to see.
        m_pcap.Close();
        return test_support::TsharkFields(m_strPcapPath, "-d udp.port==5004,rtp -Y rtp", rvecFields);
    }

    CTestClock& m_rClock;
    uint32_t m_uDelayMs;
    test_support::CPcapTransport m_pcap;
    std::string m_strPcapPath;
    // Sequence numbers still to be lost; SendPacket takes them out as it drops them.
    std::set<uint16_t> m_setLose;
    // RTP in sending order, lost packets included. Tests remember its size and later look at what
    // was added from that index on.
    std::vector<Bytes> m_vecRtp;
    std::vector<Bytes> m_vecRtcp;
    std::deque<SDatagram> m_deque;
};

// Builds an audio module ready to send and receive PCMU as payload type 0 at 8000 Hz, where 20 ms
// is 160 samples and 160 bytes. The transport is kept by address and must outlive the module. The
// caller owns the result and should put it into a ModulePtr.
DAVUModuleRtpRtcp* MakeModule(int32_t nId, DAVU_transport& rTransport, const char* pszCname)
{
    DAVUModuleRtpRtcp* pModule = DAVUModuleRtpRtcp::CreateDAVUModuleRtpRtcp(nId, true);
    pModule->InitReceiver();
    pModule->InitSender();
    pModule->RegisterSendTransport(&rTransport);
    pModule->SetRTCPStatus(kRtcpCompound);
    pModule->SetCNAME(pszCname);
    pModule->RegisterReceivePayload("PCMU", 0, 8000, 1, 64000);
    pModule->RegisterSendPayload("PCMU", 0, 8000, 1, 64000);
    return pModule;
}

struct SModuleDeleter
{
    // Modules come from the factory function, so they go back through its counterpart instead of a
    // plain delete.
    void operator()(DAVUModuleRtpRtcp* p) const { DAVUModuleRtpRtcp::DestroyDAVUModuleRtpRtcp(p); }
};
using ModulePtr = std::unique_ptr<DAVUModuleRtpRtcp, SModuleDeleter>;

// Two modules, one-way delay uOneWayMs each way, both sending 20 ms PCMU frames.
class CFeedbackLoop : public ::testing::Test
{
protected:
    // The lines must exist before MakeModule registers them, which the order of the member
    // declarations ensures. That order also destroys the modules first, while the clock, lines and
    // channels they use are still alive.
    explicit CFeedbackLoop(uint32_t uOneWayMs = 50)
        : m_clock(9000000),
          m_pcapA(".pcap"),
          m_pcapB(".pcap"),
          m_toB(m_clock, uOneWayMs, m_pcapA.Path(), 40000, 5004),
          m_toA(m_clock, uOneWayMs, m_pcapB.Path(), 5004, 40000),
          m_a(MakeModule(1, m_toB, "alice@a")),
          m_b(MakeModule(2, m_toA, "bob@b"))
    {
        m_toB.m_strPcapPath = m_pcapA.Path();
        m_toA.m_strPcapPath = m_pcapB.Path();
        m_a->RegisterIncomingDataCallback(&m_channelA);
        m_b->RegisterIncomingDataCallback(&m_channelB);
    }

    // Moves time in steps of one millisecond: first the clock, then arrivals, then new frames,
    // then due processing. A datagram is thus handled in the very millisecond it falls due. The
    // elapsed count carries over between calls, so the 20 ms frame rhythm continues whatever
    // lengths the tests ask for.
    void Run(uint32_t uMs)
    {
        for (uint32_t u = 0; u < uMs; ++u)
        {
            m_clock.AdvanceMs(1);
            ++m_uElapsed;
            m_toB.Deliver(*m_b);
            m_toA.Deliver(*m_a);
            if (m_uElapsed % 20 == 0)
            {
                for (DAVUModuleRtpRtcp* pModule : {m_a.get(), m_b.get()})
                {
                    // Eight timestamp units make a millisecond at 8000 Hz, so frames lie 160
                    // apart. The temporary vector lives until the call returns, which keeps the
                    // data pointer valid.
                    pModule->SendOutgoingData(kAudioFrameSpeech, 0, m_uElapsed * 8, FrameBytes().data(), 160);
                }
            }
            for (DAVUModuleRtpRtcp* pModule : {m_a.get(), m_b.get()})
            {
                if (pModule->TimeUntilNextProcess() <= 0)
                {
                    pModule->Process();
                }
            }
        }
    }
    // Frames that differ, so that a wrong packet resent would show.
    Bytes FrameBytes() const
    {
        Bytes vec(160);
        for (size_t u = 0; u < vec.size(); ++u)
        {
            // The first byte counts frames: at 40 ms the payload starts 2, 3, 4, at 60 ms it
            // starts 3, 4, 5. The pattern repeats after 256 frames, or 5.12 s, far longer than the
            // run of eight lost packets.
            vec[u] = static_cast<uint8_t>(m_uElapsed / 20 + u);
        }
        return vec;
    }

    CTestClock m_clock;
    test_support::CTempFileName m_pcapA;
    test_support::CTempFileName m_pcapB;
    CLossyLine m_toB;
    CLossyLine m_toA;
    test_support::CRecordingRtpChannel m_channelA;
    test_support::CRecordingRtpChannel m_channelB;
    // Declared after everything the modules point to, so that they are destroyed before it.
    ModulePtr m_a;
    ModulePtr m_b;
    uint32_t m_uElapsed = 0;
};

TEST_F(CFeedbackLoop, NackedPacketsComeBackByteIdenticalWithinTheBudget)
{
    for (DAVUModuleRtpRtcp* pModule : {m_a.get(), m_b.get()})
    {
        ASSERT_EQ(0, pModule->SetNACKStatus(kNackRtcp));
        ASSERT_EQ(0, pModule->SetSendingStatus(true));
    }
    ASSERT_EQ(0, m_a->SetStorePacketsStatus(true, 600));
    ASSERT_EQ(0, m_a->SetSendBitrate(64, 30, 64));
    ASSERT_EQ(0, m_a->SetMaxPacketBurstSize(8));
    // Both sides need time to exchange RTCP reports before a round trip is known; two delays of 50
    // ms should then average about 100.
    Run(12000);
    uint16_t uAvg = 0;
    ASSERT_EQ(0, m_a->RTT(m_b->SSRC(), nullptr, &uAvg, nullptr, nullptr));
    EXPECT_NEAR(100, uAvg, 2);

    // Eight packets in a row are lost on the way to B.
    const uint16_t uFirst = m_a->SequenceNumber();
    std::vector<uint16_t> vecLost;
    for (uint16_t u = 0; u < 8; ++u)
    {
        // The sum is an int; casting it back lets the run of numbers wrap from 65535 to 0.
        vecLost.push_back(static_cast<uint16_t>(uFirst + u));
        m_toB.m_setLose.insert(static_cast<uint16_t>(uFirst + u));
    }
    // 160 ms send the eight frames to be lost. The other 60 ms exceed the one-way delay, so the
    // last of them would have arrived by now if it had not been dropped.
    Run(8 * 20 + 60);
    const size_t uSentBefore = m_toB.m_vecRtp.size();
    // The bytes as first sent, taken before the NACK goes out, to compare the retransmissions
    // with.
    std::map<uint16_t, Bytes> mapOriginal;
    for (const Bytes& rvec : m_toB.m_vecRtp)
    {
        mapOriginal[Seq(rvec)] = rvec;
    }
    ASSERT_EQ(0, m_b->SendNACK(vecLost.data(), static_cast<uint16_t>(vecLost.size())));
    // The NACK reaches A after 50 ms; 64 kbit/s × 100 ms / 8 = 800 bytes: five 172-byte packets.
    Run(51);
    std::vector<Bytes> vecResent;
    for (size_t u = uSentBefore; u < m_toB.m_vecRtp.size(); ++u)
    {
        const Bytes& rvec = m_toB.m_vecRtp[u];
        // A goes on sending new frames during these 51 ms, so the retransmissions have to be
        // picked out by number.
        if (std::find(vecLost.begin(), vecLost.end(), Seq(rvec)) != vecLost.end())
        {
            vecResent.push_back(rvec);
        }
    }
    // Four packets make 688 bytes, still under 800, so a fifth is sent and brings the total to
    // 860; the remaining three are left out.
    ASSERT_EQ(5u, vecResent.size());
    for (size_t u = 0; u < vecResent.size(); ++u)
    {
        // Retransmissions follow the order of the request, so it is the first five of the list
        // that come back.
        EXPECT_EQ(vecLost[u], Seq(vecResent[u]));
        EXPECT_EQ(mapOriginal[vecLost[u]], vecResent[u]) << u;
    }

    // The same five asked again inside a round trip + 5 ms: nothing goes out again.
    const std::vector<uint16_t> vecAgain(vecLost.rbegin() + 3, vecLost.rend());
    // The reversed list skips the last three numbers and ends with vecLost[0], where the previous
    // one ended with vecLost[7]. B therefore sends it at once, and it is A that must hold back:
    // the NACK arrives about 51 ms after the retransmissions, well inside 100 + 5 ms.
    ASSERT_EQ(0, m_b->SendNACK(vecAgain.data(), static_cast<uint16_t>(vecAgain.size())));
    const size_t uSentAfter = m_toB.m_vecRtp.size();
    Run(51);
    for (size_t u = uSentAfter; u < m_toB.m_vecRtp.size(); ++u)
    {
        // New frames may have been sent meanwhile, but none may carry one of the eight numbers.
        EXPECT_EQ(vecLost.end(), std::find(vecLost.begin(), vecLost.end(), Seq(m_toB.m_vecRtp[u])));
    }

    // tshark: each resent packet twice with one timestamp; the NACK as RFC 4585 generic NACK.
    const auto rows = m_toB.WireRtp({"rtp.seq", "rtp.timestamp"});
    std::map<std::string, std::set<std::string>> mapTimestamps;
    std::map<std::string, int> mapCount;
    for (const auto& rRow : rows)
    {
        if (rRow.size() == 2 && !rRow[0].empty())
        {
            // A set collapses equal timestamps, so a size of 1 below means that both copies of a
            // packet carried the same one, while mapCount still counts both.
            mapTimestamps[rRow[0]].insert(rRow[1]);
            ++mapCount[rRow[0]];
        }
    }
    for (size_t u = 0; u < vecLost.size(); ++u)
    {
        const std::string strSeq = std::to_string(vecLost[u]);
        // The pcap is written at the sender, so the first five appear as original and
        // retransmission, and the last three just once although they were lost.
        EXPECT_EQ(u < 5 ? 2 : 1, mapCount[strSeq]) << strSeq;
        EXPECT_EQ(1u, mapTimestamps[strSeq].size()) << strSeq;
    }
    m_toA.m_pcap.Close();
    // The line to A was built with destination port 40000 for RTP; its RTCP is read from the next
    // port up. Format 1 of the transport feedback packets is the generic NACK.
    const auto nacks = test_support::TsharkFields(m_pcapB.Path(), "-d udp.port==40001,rtcp -Y rtcp.rtpfb.fmt==1",
                                                  {"rtcp.rtpfb.nack_pid", "rtcp.rtpfb.nack_blp"});
    // One row for each of the two SendNACK calls, which also shows that the second request did
    // leave B.
    ASSERT_EQ(2u, nacks.size());
    std::string strLost;
    for (uint16_t uSeq : vecLost)
    {
        // tshark joins repeated fields of one packet with commas, so the expected text is built
        // the same way.
        strLost += (strLost.empty() ? "" : ",") + std::to_string(uSeq);
    }
    EXPECT_EQ(strLost, nacks[0][0]) << "one item per lost packet";
}

// RTT 40 ms: a repeated NACK waits 3/2 × 40 + 5 = 65 ms.
class CNackSpacing : public CFeedbackLoop
{
protected:
    CNackSpacing() : CFeedbackLoop(20) {}
    // Counts the generic NACKs B has sent by walking through each compound RTCP packet. It reads
    // m_vecRtcp, not the pcap, so it can be called repeatedly in the middle of a test.
    size_t NacksSent() const
    {
        size_t uCount = 0;
        for (const Bytes& rvec : m_toA.m_vecRtcp)
        {
            for (size_t u = 0; u + 4 <= rvec.size();)
            {
                // Packet type 205 is transport layer feedback, and the low five bits of the first
                // byte hold its format, 1 for a NACK.
                uCount += rvec[u + 1] == 205 && (rvec[u] & 0x1F) == 1 ? 1 : 0;
                // The RTCP length field counts 32-bit words less one: a value of 3 means 16 bytes.
                // The step is at least four bytes, so the walk ends even when the field is zero.
                u += 4 * (1 + ModuleRTPUtility::BufferToUWord16(rvec.data() + u + 2));
            }
        }
        return uCount;
    }
};

TEST_F(CNackSpacing, ARepeatedRequestWaitsOneAndAHalfRoundTrips)
{
    for (DAVUModuleRtpRtcp* pModule : {m_a.get(), m_b.get()})
    {
        ASSERT_EQ(0, pModule->SetSendingStatus(true));
    }
    // Just B asks here. The test counts the requests leaving it and does not look at what A
    // answers.
    ASSERT_EQ(0, m_b->SetNACKStatus(kNackRtcp));
    const uint16_t auList[3] = {10, 11, 12};
    // No round trip known yet: 100 ms.
    ASSERT_EQ(0, m_b->SendNACK(auList, 3));
    EXPECT_EQ(1u, NacksSent());
    Run(99);
    // A held back request still returns 0, so the count of packets sent is what tells the two
    // cases apart.
    EXPECT_EQ(0, m_b->SendNACK(auList, 3));
    EXPECT_EQ(1u, NacksSent());
    // 99 + 2 = 101 ms since the first request, just past the wait of 100.
    Run(2);
    EXPECT_EQ(0, m_b->SendNACK(auList, 3));
    EXPECT_EQ(2u, NacksSent());

    Run(12000);
    uint16_t uAvg = 0;
    ASSERT_EQ(0, m_b->RTT(m_a->SSRC(), nullptr, &uAvg, nullptr, nullptr));
    ASSERT_NEAR(40, uAvg, 1);
    const size_t uBefore = NacksSent();
    // Twelve seconds after the last request the wait is long over, so this one goes out and starts
    // the new, shorter wait.
    ASSERT_EQ(0, m_b->SendNACK(auList, 3));
    Run(20);
    EXPECT_EQ(0, m_b->SendNACK(auList, 3));
    EXPECT_EQ(uBefore + 1, NacksSent());
    // 20 ms was too early; 20 + 50 = 70 ms is past the 65.
    Run(50);
    EXPECT_EQ(0, m_b->SendNACK(auList, 3));
    EXPECT_EQ(uBefore + 2, NacksSent());
    // Another last entry is another request.
    const uint16_t auOther[2] = {10, 13};
    // Sent with no time passing since the last request. The list shares its first entry, 10, with
    // the old one but ends in 13 instead of 12.
    EXPECT_EQ(0, m_b->SendNACK(auOther, 2));
    EXPECT_EQ(uBefore + 3, NacksSent());
}

TEST_F(CNackSpacing, ListsOfMoreThan256AskForAKeyFrameInstead)
{
    ASSERT_EQ(0, m_b->SetNACKStatus(kNackRtcp));
    ASSERT_EQ(0, m_b->SetKeyFrameRequestMethod(kKeyFrameReqPliRtcp));
    std::vector<uint16_t> vecList(257);
    for (size_t u = 0; u < vecList.size(); ++u)
    {
        // Every second number from 1000 to 1512, so no two entries are consecutive.
        vecList[u] = static_cast<uint16_t>(1000 + 2 * u);
    }
    // A null list and an empty one are refused, and neither leads to an RTCP packet.
    EXPECT_EQ(-1, m_b->SendNACK(nullptr, 3));
    EXPECT_EQ(-1, m_b->SendNACK(vecList.data(), 0));
    EXPECT_EQ(0u, m_toA.m_vecRtcp.size());
    // One entry too many returns -1 although a packet does go out: the key frame request in place
    // of the NACK.
    EXPECT_EQ(-1, m_b->SendNACK(vecList.data(), 257));
    ASSERT_EQ(1u, m_toA.m_vecRtcp.size());
    EXPECT_EQ(0u, NacksSent());
    m_toA.m_pcap.Close();
    const auto pli =
        test_support::TsharkFields(m_pcapB.Path(), "-d udp.port==40001,rtcp -Y rtcp.psfb.fmt==1", {"rtcp.psfb.fmt"});
    EXPECT_EQ(1u, pli.size()) << "the key frame request goes out as PLI";
    // 256 is the longest list that is still sent as a NACK.
    EXPECT_EQ(0, m_b->SendNACK(vecList.data(), 256));
    EXPECT_EQ(1u, NacksSent());
    // A key frame request by RTP needs a video sender.
    ASSERT_EQ(0, m_b->SetKeyFrameRequestMethod(kKeyFrameReqFirRtp));
    // The method itself is accepted above; it is the request that fails, because this module was
    // created for audio.
    EXPECT_EQ(-1, m_b->RequestKeyFrame(kVideoFrameKey));
}

TEST(ModuleFeedback, PacketBurstIsZeroOrAtLeastEight)
{
    CTestClock clock(5000000);
    // Created after the clock, so that it is destroyed before it.
    ModulePtr pModule(DAVUModuleRtpRtcp::CreateDAVUModuleRtpRtcp(3, true));
    EXPECT_EQ(-1, pModule->SetMaxPacketBurstSize(8)) << "no configured bitrate yet";
    ASSERT_EQ(0, pModule->SetSendBitrate(64, 30, 64));
    // Both ends of the refused range are tried, 7 and 1; 8 is the smallest burst accepted apart
    // from 0.
    EXPECT_EQ(-1, pModule->SetMaxPacketBurstSize(7));
    EXPECT_EQ(-1, pModule->SetMaxPacketBurstSize(1));
    EXPECT_EQ(0, pModule->SetMaxPacketBurstSize(8));
    EXPECT_EQ(0, pModule->SetMaxPacketBurstSize(0));
}

// A remote stream that uses our SSRC: one BYE under the old SSRC, then everything under a new one.
TEST(ModuleFeedback, SsrcCollisionSaysByeOnceAndTakesANewSsrc)
{
    CTestClock clock(5000000);
    test_support::CTempFileName pcapName(".pcap");
    test_support::CPcapTransport pcap(pcapName.Path());
    test_support::CMemoryTransport memory;
    struct CTee : DAVU_transport
    {
        DAVU_transport* a;
        DAVU_transport* b;
        // The comma operator makes both calls and returns the result of the second, so the module
        // sees what the memory transport returns.
        int SendPacket(int n, const void* p, int l) override { return b->SendPacket(n, p, l), a->SendPacket(n, p, l); }
        int SendRTCPPacket(int n, const void* p, int l) override
        {
            return b->SendRTCPPacket(n, p, l), a->SendRTCPPacket(n, p, l);
        }
    } tee;
    // Both targets are set before the module is created with this transport, since the tee has no
    // default for them.
    tee.a = &memory;
    tee.b = &pcap;
    ModulePtr pModule(MakeModule(3, tee, "carol@c"));
    ASSERT_EQ(0, pModule->SetSendingStatus(true));
    const Bytes vecFrame(160, 0x11);
    ASSERT_EQ(0, pModule->SendOutgoingData(kAudioFrameSpeech, 0, 160, vecFrame.data(), 160));
    const uint32_t uOld = pModule->SSRC();

    // Builds a 172-byte RTP packet, version 2 and payload type 0, and feeds it to the module as if
    // it had come from the network. It does not pass through the tee, so it reaches neither the
    // memory transport nor the pcap.
    auto Incoming = [&](uint32_t uSsrc, uint16_t uSeq) {
        Bytes vec(12 + 160, 0x22);
        vec[0] = 0x80;
        vec[1] = 0;
        ModuleRTPUtility::AssignUWord16ToBuffer(vec.data() + 2, uSeq);
        ModuleRTPUtility::AssignUWord32ToBuffer(vec.data() + 4, 1600u * uSeq);
        ModuleRTPUtility::AssignUWord32ToBuffer(vec.data() + 8, uSsrc);
        return pModule->IncomingPacket(vec.data(), static_cast<uint16_t>(vec.size()));
    };
    // An incoming packet under the module's own SSRC is what counts as a collision.
    Incoming(uOld, 1);
    const uint32_t uNew = pModule->SSRC();
    ASSERT_NE(uOld, uNew);
    ASSERT_EQ(1u, memory.Rtcp().size());
    const Bytes vecBye = memory.Rtcp()[0].vecData;
    // A second collision, with the new SSRC, is ignored until InitSender.
    Incoming(uNew, 2);
    EXPECT_EQ(uNew, pModule->SSRC());
    EXPECT_EQ(1u, memory.Rtcp().size());
    clock.AdvanceMs(20);
    ASSERT_EQ(0, pModule->SendOutgoingData(kAudioFrameSpeech, 0, 320, vecFrame.data(), 160));
    EXPECT_EQ(uNew, Ssrc32(memory.LastRtp(), 8));
    ASSERT_EQ(0, pModule->SendRTCP(RTCP_FLAG_REPORT));
    EXPECT_EQ(uNew, Ssrc32(memory.Rtcp().back().vecData, 4));

    pcap.Close();
    const auto rows = test_support::TsharkFields(pcapName.Path(), "-d udp.port==5005,rtcp -Y 'rtcp.pt==203'",
                                                 {"rtcp.ssrc.identifier"});
    ASSERT_EQ(1u, rows.size());
    // Base 0 lets strtoul accept the hexadecimal form with a 0x prefix as well as plain decimal.
    EXPECT_EQ(uOld, strtoul(rows[0][0].c_str(), nullptr, 0));
    const auto rtp = test_support::TsharkFields(pcapName.Path(), "-d udp.port==5004,rtp -Y rtp", {"rtp.ssrc"});
    // The two frames sent, one before the collision and one after it.
    ASSERT_EQ(2u, rtp.size());
    EXPECT_EQ(uOld, strtoul(rtp[0][0].c_str(), nullptr, 0));
    EXPECT_EQ(uNew, strtoul(rtp[1][0].c_str(), nullptr, 0));
    (void)vecBye;

    ASSERT_EQ(0, pModule->InitSender());
    // Read again after InitSender, so that the next packet collides with whatever SSRC is in use
    // now.
    const uint32_t uAfterInit = pModule->SSRC();
    Incoming(uAfterInit, 3);
    EXPECT_NE(uAfterInit, pModule->SSRC()) << "InitSender re-arms the collision handling";
}

TEST(ModuleFeedback, ReportJitterIsTakenAtThePayloadClockRate)
{
    // 8000 Hz is 8 units per millisecond, and 800 / 8 = 100; a fixed 90 would give 8.
    EXPECT_EQ(100u, ModuleRtpRtcpImpl::JitterMs(800, 8000)) << "8 timestamp units a millisecond, not 90";
    EXPECT_EQ(50u, ModuleRtpRtcpImpl::JitterMs(800, 16000));
    EXPECT_EQ(10u, ModuleRtpRtcpImpl::JitterMs(900, 90000));
    // A clock rate of zero yields 0 instead of a division by zero.
    EXPECT_EQ(0u, ModuleRtpRtcpImpl::JitterMs(800, 0)) << "no payload received yet";
}

// The process cycle sends the keep-alive once the stream has been idle longer than the interval;
// padding through the module goes out as the sender builds it.
TEST(ModuleFeedback, ProcessSendsTheKeepAliveOfAnIdleStream)
{
    CTestClock clock(5000000);
    test_support::CMemoryTransport memory;
    ModulePtr pModule(MakeModule(3, memory, "dave@d"));
    ASSERT_EQ(0, pModule->SetRTCPStatus(kRtcpOff));
    ASSERT_EQ(0, pModule->SetSendingStatus(true));
    // Payload type 0 is already registered for PCMU; 20 is free and accepted next.
    ASSERT_EQ(-1, pModule->SetRTPKeepaliveStatus(true, 0, 15000)) << "PCMU is sent";
    ASSERT_EQ(0, pModule->SetRTPKeepaliveStatus(true, 20, 15000));
    const Bytes vecFrame(160, 0x11);
    ASSERT_EQ(0, pModule->SendOutgoingData(kAudioFrameSpeech, 0, 160, vecFrame.data(), 160));
    // 1500 steps of 10 ms end exactly 15000 ms after the frame, the last moment at which nothing
    // is due yet.
    for (uint32_t u = 0; u < 15000; u += 10)
    {
        clock.AdvanceMs(10);
        pModule->Process();
    }
    EXPECT_EQ(1u, memory.RtpCount()) << "exactly the interval is not due";
    clock.AdvanceMs(1);
    pModule->Process();
    ASSERT_EQ(2u, memory.RtpCount());
    const Bytes vecKeepAlive = memory.LastRtp();
    // A bare RTP header without payload.
    EXPECT_EQ(12u, vecKeepAlive.size());
    EXPECT_EQ(20, vecKeepAlive[1] & 0x7F);
    // The keep-alive takes the next number of the stream; the cast covers the wrap from 65535 to
    // 0.
    EXPECT_EQ(static_cast<uint16_t>(Seq(memory.Rtp()[0].vecData) + 1), Seq(vecKeepAlive));
    EXPECT_EQ(0, pModule->SendPadData(65));
    EXPECT_EQ(3u, memory.RtpCount());
    // Bit 0x20 of the first byte is the RTP padding flag.
    EXPECT_EQ(0x20, memory.LastRtp()[0] & 0x20);
}

// Only the source this module receives may ask for retransmissions; a NACK never resends what the
// history does not hold.
TEST(ModuleFeedback, OnlyTheRemoteSourcesNacksAreAnswered)
{
    CTestClock clock(5000000);
    test_support::CMemoryTransport memory;
    test_support::CRecordingRtpChannel channel;
    ModulePtr pModule(MakeModule(3, memory, "erin@e"));
    pModule->RegisterIncomingDataCallback(&channel);
    pModule->RegisterIncomingRTPCallback(&channel);
    ASSERT_EQ(0, pModule->SetSendingStatus(true));
    ASSERT_EQ(0, pModule->SetStorePacketsStatus(true, 32));
    const Bytes vecFrame(160, 0x11);
    ASSERT_EQ(0, pModule->SendOutgoingData(kAudioFrameSpeech, 0, 160, vecFrame.data(), 160));
    const uint16_t uSent = Seq(memory.LastRtp());
    const uint32_t uRemote = 0x0BADCAFE;
    Bytes vecRtp(12 + 160, 0);
    vecRtp[0] = 0x80;
    ModuleRTPUtility::AssignUWord16ToBuffer(&vecRtp[2], 1);
    ModuleRTPUtility::AssignUWord32ToBuffer(&vecRtp[8], uRemote);
    // Receiving this packet makes uRemote the source whose NACKs count.
    ASSERT_EQ(0, pModule->IncomingPacket(vecRtp.data(), static_cast<uint16_t>(vecRtp.size())));
    // A compound packet: an empty receiver report in bytes 0 to 7, then a generic NACK from byte
    // 8. Bytes 20 and 21 name the missing packet, and the bitmask after them stays zero, so
    // exactly one packet is asked for.
    auto Nack = [&](uint32_t uFrom, uint16_t uSeq) {
        Bytes vec = {0x80, 201, 0, 1, 0, 0, 0, 0, 0x81, 205, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        ModuleRTPUtility::AssignUWord32ToBuffer(&vec[4], uFrom);
        ModuleRTPUtility::AssignUWord32ToBuffer(&vec[12], uFrom);
        ModuleRTPUtility::AssignUWord32ToBuffer(&vec[16], pModule->SSRC());
        ModuleRTPUtility::AssignUWord16ToBuffer(&vec[20], uSeq);
        pModule->IncomingPacket(vec.data(), static_cast<uint16_t>(vec.size()));
    };
    const size_t uBefore = memory.RtpCount();
    // The number is one the history holds, so the unknown sender is the sole reason for refusing.
    Nack(0x0F0F0F0F, uSent);
    EXPECT_EQ(uBefore, memory.RtpCount()) << "another source";
    Nack(uRemote, static_cast<uint16_t>(uSent + 1));
    EXPECT_EQ(uBefore, memory.RtpCount()) << "not in the history";
    Nack(uRemote, uSent);
    ASSERT_EQ(uBefore + 1, memory.RtpCount());
    // The retransmission equals the first packet sent, header included.
    EXPECT_EQ(memory.Rtp()[0].vecData, memory.LastRtp());
}
}  // namespace
