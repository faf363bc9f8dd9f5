// A video module asks for a key frame in each of its four ways (in the next frame's payload
// header, by the RTP-path intra request, by PLI, by FIR), both when asked directly and instead of a
// NACK list too long to be worth the retransmissions; tshark reads what went out.
#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "support/DavuTransportStandIns.h"
#include "support/TsharkFields.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/ModuleRtpRtcpImpl.h"
#include "voice_engine/rtp_rtcp/video/RTPSenderVideo.h"
#include "VideoPayloads.h"

namespace
{
using test_support::Bytes;
using video_test::Filler;
using video_test::kVp7;

constexpr int32_t kKeyModuleId = 21;
constexpr uint32_t kAskingSsrc = 0x0A0B0C0D;
constexpr uint32_t kAskedSsrc = 0x11223344;
constexpr uint16_t kRtpPort = 5004;  // the RTCP goes to the port above

std::string SsrcText(uint32_t u)
{
    char ac[16];
    snprintf(ac, sizeof(ac), "0x%08x", u);
    return ac;
}

// A sending video module with its video half, RTCP on and a remote source known.
class CKeyFrameRequest : public ::testing::Test
{
protected:
    CKeyFrameRequest()
        : m_clock(3000000),
          m_pcapName(".pcap"),
          m_pcap(m_pcapName.Path(), 40000, kRtpPort),
          m_line(m_memory, m_pcap),
          m_module(kKeyModuleId, false),
          m_video(kKeyModuleId, m_module.RtpSender())
    {
        m_module.RtpSender().SetVideoSender(&m_video);
        m_module.RegisterSendTransport(&m_line);
        EXPECT_EQ(0, m_module.SetSSRC(kAskingSsrc));
        EXPECT_EQ(0, m_module.SetRTCPStatus(kRtcpCompound));
        EXPECT_EQ(0, m_module.SetCNAME("video@kv"));
        m_module.SetRemoteSSRC(kAskedSsrc);
        EXPECT_EQ(0, m_module.SetNACKStatus(kNackRtcp));
        EXPECT_EQ(0, m_module.RegisterSendPayload("VP71", kVp7, 90000, 0, 0));
        EXPECT_EQ(0, m_module.SetSendingStatus(true));
    }
    ~CKeyFrameRequest() override { m_module.RtpSender().SetVideoSender(nullptr); }

    int32_t SendVp7(DAVUFrameType eType)
    {
        const Bytes vecFrame = Filler(300, 9);
        m_uTimestamp += 3000;
        return m_module.SendOutgoingData(eType, kVp7, m_uTimestamp, vecFrame.data(), 300, nullptr);
    }
    // A NACK list longer than the 256 entries one request may carry.
    int32_t SendLongNack()
    {
        std::vector<uint16_t> vecList(257);
        for (size_t u = 0; u < vecList.size(); ++u)
        {
            vecList[u] = static_cast<uint16_t>(500 + u);
        }
        return m_module.SendNACK(vecList.data(), static_cast<uint16_t>(vecList.size()));
    }
    std::vector<std::vector<std::string>> Tshark(const std::string& rstrFilter, const std::vector<std::string>& rvec)
    {
        m_pcap.Close();
        return test_support::TsharkFields(m_pcapName.Path(),
                                          "-d udp.port==" + std::to_string(kRtpPort) + ",rtcp -d udp.port==" +
                                              std::to_string(kRtpPort + 1) + ",rtcp -Y '" + rstrFilter + "'",
                                          rvec);
    }

    CTestClock m_clock;
    test_support::CTempFileName m_pcapName;
    test_support::CMemoryTransport m_memory;
    test_support::CPcapTransport m_pcap;
    test_support::CTeeTransport m_line;  // everything sent kept in memory and written to the pcap
    ModuleRtpRtcpImpl m_module;
    RTPSenderVideo m_video;
    uint32_t m_uTimestamp = 0;
};

// The fields tshark is asked for, in order.
enum ETsharkField : size_t
{
    eDstPort,
    eRtpfbFmt,
    eIdentifier,  // of an RFC 2032 full intra request
    eSenderSsrc,
    eMediaSsrc,
    eFirSsrc,
    eFirSequence,
    eLengthCheck,
};
const std::vector<std::string> kTsharkFields = {"udp.dstport",           "rtcp.rtpfb.fmt",   "rtcp.ssrc.identifier",
                                                "rtcp.senderssrc",       "rtcp.mediassrc",   "rtcp.psfb.fir.fci.ssrc",
                                                "rtcp.psfb.fir.fci.csn", "rtcp.length_check"};

class CKeyFrameRequestMethod : public CKeyFrameRequest, public ::testing::WithParamInterface<DAVUKeyFrameRequestMethod>
{
protected:
    // One request more on the wire than before, in memory; a request in the frame header shows
    // only in the next frame: its first header asks, the one after does not.
    void ExpectOneMoreRequest()
    {
        const size_t uRtp = m_memory.RtpCount();
        const size_t uRtcp = m_memory.Rtcp().size();
        const bool bRtpPath = GetParam() == kKeyFrameReqRtpIntra;
        ASSERT_EQ(m_uRtp + (bRtpPath ? 1 : 0), uRtp);
        if (bRtpPath)
        {
            EXPECT_EQ(m_memory.LastRtp(), (Bytes{0x80, 192, 0, 1, 0x0A, 0x0B, 0x0C, 0x0D}));
        }
        const bool bRtcp = GetParam() == kKeyFrameReqPliRtcp || GetParam() == kKeyFrameReqFirRtcp;
        ASSERT_EQ(m_uRtcp + (bRtcp ? 1 : 0), uRtcp);
        if (GetParam() == kKeyFrameReqFirRtp)
        {
            ASSERT_EQ(0, SendVp7(kVideoFrameDelta));
            ASSERT_EQ(0, SendVp7(kVideoFrameDelta));
            const std::vector<test_support::CMemoryTransport::SPacket> vecRtp = m_memory.Rtp();
            ASSERT_EQ(uRtp + 2, vecRtp.size());
            EXPECT_EQ(0x20 | 0x08 | 0x02, vecRtp[uRtp].vecData[12]) << "delta frame asking for a key frame";
            EXPECT_EQ(0x20 | 0x08, vecRtp[uRtp + 1].vecData[12]) << "asked once";
        }
        m_uRtp = m_memory.RtpCount();
        m_uRtcp = uRtcp;
    }
    // tshark finds the two requests and no NACK.
    void ExpectTsharkReadsTwoRequests()
    {
        const char* pszRequest = GetParam() == kKeyFrameReqRtpIntra  ? "rtcp.pt==192"
                                 : GetParam() == kKeyFrameReqPliRtcp ? "rtcp.psfb.fmt==1"
                                                                     : "rtcp.psfb.fmt==4";
        const auto rows = Tshark(std::string(pszRequest) + " || rtcp.rtpfb.fmt", kTsharkFields);
        ASSERT_EQ(2u, rows.size()) << pszRequest;
        for (size_t u = 0; u < rows.size(); ++u)
        {
            const std::vector<std::string>& r = rows[u];
            ASSERT_EQ(kTsharkFields.size(), r.size());
            EXPECT_EQ("", r[eRtpfbFmt]) << "no NACK left";
            EXPECT_EQ("1", r[eLengthCheck]) << "the datagram's RTCP lengths add up";
            switch (GetParam())
            {
            case kKeyFrameReqRtpIntra:
                EXPECT_EQ(std::to_string(kRtpPort), r[eDstPort]) << "on the RTP path";
                EXPECT_EQ(SsrcText(kAskingSsrc), r[eIdentifier]);
                break;
            case kKeyFrameReqPliRtcp:
                EXPECT_NE(std::string::npos, r[eSenderSsrc].find(SsrcText(kAskingSsrc)));
                EXPECT_EQ(SsrcText(kAskedSsrc), r[eMediaSsrc]) << "the PLI names the remote source";
                break;
            default:
                EXPECT_EQ(SsrcText(kAskedSsrc), r[eFirSsrc]) << "the FIR item names the source asked";
                EXPECT_EQ(std::to_string(u + 1), r[eFirSequence]) << "each a new request";
                break;
            }
        }
    }

    size_t m_uRtp = 0;
    size_t m_uRtcp = 0;
};

TEST_P(CKeyFrameRequestMethod, AnswersALongNackListAndADirectRequest)
{
    ASSERT_EQ(0, m_module.SetKeyFrameRequestMethod(GetParam()));
    ASSERT_EQ(0, SendVp7(kVideoFrameKey));
    m_uRtp = m_memory.RtpCount();
    EXPECT_EQ(-1, SendLongNack()) << "no NACK: a key frame instead";
    ExpectOneMoreRequest();
    // Past the time in which a FIR counts as a repetition of the last, with no round trip known.
    m_clock.AdvanceMs(20);
    EXPECT_EQ(0, m_module.RequestKeyFrame(kVideoFrameKey));
    ExpectOneMoreRequest();
    if (GetParam() != kKeyFrameReqFirRtp)
    {
        ExpectTsharkReadsTwoRequests();
    }
}

std::string MethodName(const ::testing::TestParamInfo<DAVUKeyFrameRequestMethod>& r)
{
    const char* apszNames[] = {"NextFrameHeader", "RtpIntraRequest", "Pli", "Fir"};
    return apszNames[r.param];
}
INSTANTIATE_TEST_SUITE_P(EachMethod, CKeyFrameRequestMethod,
                         ::testing::Values(kKeyFrameReqFirRtp, kKeyFrameReqRtpIntra, kKeyFrameReqPliRtcp,
                                           kKeyFrameReqFirRtcp),
                         MethodName);

// The request in the frame header needs a codec whose header carries one: LSVX asks for layer 0,
// LSVX-S for every layer; H.264 has no such field.
TEST_F(CKeyFrameRequest, TheNextFrameCarriesTheRequestOnlyWhereItsHeaderHasRoom)
{
    ASSERT_EQ(0, m_module.SetKeyFrameRequestMethod(kKeyFrameReqFirRtp));
    m_video.SetVideoCodecType(kRtpLSVXVideo);
    ASSERT_EQ(0, m_module.RequestKeyFrame(kVideoFrameKey));
    EXPECT_TRUE(m_video.KeyFrameRequest(0));
    EXPECT_FALSE(m_video.KeyFrameRequest(1));

    m_video.SetVideoCodecType(kRtpLSVXScalableVideo);
    ASSERT_EQ(0, m_module.RequestKeyFrame(kVideoFrameKey));
    for (uint8_t u = 0; u < RTPSenderLSVX::kLayers; ++u)
    {
        EXPECT_TRUE(m_video.KeyFrameRequest(u)) << int{u};
    }

    m_video.SetVideoCodecType(kRtpH264Video);
    const size_t uRtpBefore = m_memory.RtpCount();
    EXPECT_EQ(-1, m_module.RequestKeyFrame(kVideoFrameKey));
    EXPECT_EQ(-1, SendLongNack());
    EXPECT_EQ(uRtpBefore, m_memory.RtpCount());
    EXPECT_TRUE(m_memory.Rtcp().empty());
}

// The intra request is no media: generic FEC neither holds it nor wraps it in RED.
TEST_F(CKeyFrameRequest, TheIntraRequestLeavesPlainUnderGenericFec)
{
    ASSERT_EQ(0, m_module.SetGenericFECStatus(true, video_test::kRedPt, video_test::kFecPt));
    ASSERT_EQ(0, m_module.SetKeyFrameRequestMethod(kKeyFrameReqRtpIntra));
    ASSERT_EQ(0, m_module.RequestKeyFrame(kVideoFrameKey));
    ASSERT_EQ(1u, m_memory.RtpCount());
    EXPECT_EQ(m_memory.LastRtp(), (Bytes{0x80, 192, 0, 1, 0x0A, 0x0B, 0x0C, 0x0D}));
    m_memory.FailWith(-1);
    EXPECT_EQ(-1, m_module.RequestKeyFrame(kVideoFrameKey)) << "a failed send is reported";
}
// The video receiver asks on its own thread while frames go out on the capture thread: requests
// are carried, none is carried twice, and one still pending leaves in the next frame only.
TEST_F(CKeyFrameRequest, RequestsFromTheReceiveThreadMeetFramesBeingSent)
{
    ASSERT_EQ(0, m_module.SetKeyFrameRequestMethod(kKeyFrameReqFirRtp));
    ASSERT_EQ(0, SendVp7(kVideoFrameKey));
    constexpr int kFrames = 200;
    std::atomic<int> nAsked{0};
    std::thread receiver([&] {
        for (int i = 0; i < kFrames; ++i)
        {
            if (m_module.RequestKeyFrame(kVideoFrameKey) == 0)
            {
                nAsked.fetch_add(1);
            }
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < kFrames; ++i)
    {
        ASSERT_EQ(0, SendVp7(kVideoFrameDelta));
    }
    receiver.join();
    ASSERT_EQ(0, SendVp7(kVideoFrameDelta));  // carries a request still pending
    ASSERT_EQ(0, SendVp7(kVideoFrameDelta));
    EXPECT_EQ(kFrames, nAsked.load());
    int nCarried = 0;
    for (const test_support::CMemoryTransport::SPacket& r : m_memory.Rtp())
    {
        nCarried += (r.vecData[12] & 0x02) != 0 ? 1 : 0;
    }
    EXPECT_GE(nCarried, 1);
    EXPECT_LE(nCarried, nAsked.load()) << "a request is carried once";
    EXPECT_EQ(0, m_memory.LastRtp()[12] & 0x02) << "the pending request left once";
}
}  // namespace
