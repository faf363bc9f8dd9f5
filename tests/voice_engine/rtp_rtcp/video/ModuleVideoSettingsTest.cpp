// The module facade hands its video settings to the video half attached to its RTP sender, and
// refuses them without one.
#include <gtest/gtest.h>

#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "support/DavuTransportStandIns.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/ModuleRtpRtcpImpl.h"
#include "voice_engine/rtp_rtcp/video/RTPPayloadParser.h"
#include "voice_engine/rtp_rtcp/video/RTPSenderVideo.h"
#include "VideoPayloads.h"

namespace
{
using test_support::Bytes;
using video_test::kLsvx;
using video_test::kLsvxS;

// Calls the module's public setters and looks for their effect in two places: the state of the
// attached RTPSenderVideo, and the bytes of packets caught by the memory transport. The fixture
// joins module, video half and transport anew for each test, and settings are made before the
// frame that has to carry them. The audio test builds a bare module without that wiring and
// expects -1 from the video calls whose result it checks.
constexpr int32_t kSettingsModuleId = 11;

// A video module with its video half, sending to memory.
class VideoModule : public ::testing::Test
{
protected:
    VideoModule()
        : m_clock(1000000), m_module(kSettingsModuleId, false), m_video(kSettingsModuleId, m_module.RtpSender())
    {
        m_module.RtpSender().SetVideoSender(&m_video);
        m_module.RegisterSendTransport(&m_memory);
        EXPECT_EQ(0, m_module.RegisterSendPayload("LSVX", kLsvx, 90000, 0, 0));
        EXPECT_EQ(0, m_module.RegisterSendPayload("LSVX-S", kLsvxS, 90000, 0, 0));
        m_module.SetSendingStatus(true);
    }
    // m_video is declared after m_module and so is destroyed first. Detaching it here keeps the
    // module's RTP sender from holding a dangling pointer while the module itself is torn down.
    ~VideoModule() override { m_module.RtpSender().SetVideoSender(nullptr); }

    CTestClock m_clock;
    test_support::CMemoryTransport m_memory;
    // Must stay between m_memory and m_video: m_video is constructed from m_module.RtpSender(),
    // and the transport registered with the module has to outlive it.
    ModuleRtpRtcpImpl m_module;
    RTPSenderVideo m_video;
};

TEST_F(VideoModule, SettingsReachTheVideoHalf)
{
    ASSERT_EQ(0, m_module.SetGenericFECStatus(true, 116, 117));
    // The start values differ from the expected ones, so a getter that returned 0 without writing
    // its outputs would fail the checks.
    bool bOn = false;
    uint8_t uRed = 0;
    uint8_t uFec = 0;
    ASSERT_EQ(0, m_module.GenericFECStatus(bOn, uRed, uFec));
    EXPECT_TRUE(bOn);
    EXPECT_EQ(uRed, 116);
    EXPECT_EQ(uFec, 117);
    ASSERT_EQ(0, m_video.GenericFECStatus(bOn, uRed, uFec));
    EXPECT_TRUE(bOn);
    // These four are checked only for the result 0; the audio test gets -1 from the same setters.
    EXPECT_EQ(0, m_module.SetFECCodeRate(40, 20));
    EXPECT_EQ(0, m_module.SetH264PacketizationMode(kH264NonInterleavedMode));
    EXPECT_EQ(0, m_module.SetH264SendModeNALU_PPS_SPS(true));
    EXPECT_EQ(0, m_module.SetH264SVCHighestLayer(2, 1));

    ASSERT_EQ(0, m_module.SetLSVXFECStatus(true));
    // The generic FEC query left this true; without the reset the next check could pass on the old
    // value.
    bOn = false;
    ASSERT_EQ(0, m_module.LSVXFECStatus(bOn));
    EXPECT_TRUE(bOn);
    ASSERT_EQ(0, m_video.LSVXStatusFEC(bOn));
    EXPECT_TRUE(bOn);

    m_module.SetLSVXVersion(2);
    EXPECT_EQ(m_video.Version(), 2);
    // The call's result is not looked at, so a refusal shows only in Version() keeping the 2 set
    // before.
    m_module.SetLSVXVersion(4);  // refused by the video half
    EXPECT_EQ(m_video.Version(), 2);
}

TEST_F(VideoModule, LsvxSizesAndLayerInformationLeaveInPackets)
{
    ASSERT_EQ(0, m_module.SetGenericFECStatus(false, 0, 0));
    // Sizes travel as one byte per dimension in units of 8 pixels: 352 / 8 = 44 and 288 / 8 = 36,
    // then 176 / 8 = 22 and 144 / 8 = 18.
    ASSERT_EQ(0, m_module.SetCaptureSize(352, 288));
    ASSERT_EQ(0, m_module.SetRenderSize(176, 144));
    ASSERT_EQ(0, m_module.SetRenderRate(15));
    const Bytes vecFrame(600, 0x5A);
    ASSERT_EQ(0, m_module.SendOutgoingData(kVideoFrameKey, kLsvx, 3000, vecFrame.data(), 600, nullptr));
    ASSERT_EQ(m_memory.Rtp().size(), 1u);
    const Bytes rFirst = m_memory.Rtp()[0].vecData;
    // version 3 key frame: capture size 44 x 36, render size 22 x 18 at 15 frames per second
    EXPECT_EQ(Bytes(rFirst.begin() + 12, rFirst.begin() + 20), (Bytes{0xC0, 0x67, 1, 44, 36, 22, 18, 15}));

    // type 0: frame-rate code << 3 | (layers - 1), after the three header bytes
    ASSERT_EQ(0, m_module.SendLSVXSLayerInformation(0, 30, 2, nullptr, nullptr, nullptr));
    ASSERT_EQ(m_memory.Rtp().size(), 2u);
    const Bytes rInfo = m_memory.Rtp()[1].vecData;
    EXPECT_EQ(rInfo[1] & 0x7F, kLsvxS);
    // The 12-byte RTP header, three LSVX header bytes and one information byte, which is therefore
    // at index 15. Its low three bits hold layers minus one: 2 - 1 = 1.
    EXPECT_EQ(rInfo.size(), 12u + 4u);
    EXPECT_EQ(rInfo[15] & 0x07, 1);
}

// NACK method 1 asks for resends in an LSVX packet, and without TMMBR the bandwidth estimate
// rides in the LSVX headers.
TEST_F(VideoModule, NacksAndTheBandwidthEstimateGoThroughTheLsvxSender)
{
    // One NACK item is a base number and a 16-bit mask for the 16 numbers after it, so 1000 covers
    // 1001 (lowest bit) and 1016 (highest bit).
    const uint16_t au[] = {1000, 1001, 1016};
    ASSERT_EQ(0, m_module.SetNACKStatus(kNackLSVX));
    // The NACK is the first thing sent here, so the codec is set directly and not left to an
    // earlier frame.
    m_video.SetVideoCodecType(kRtpLSVXVideo);
    ASSERT_EQ(0, m_module.SendNACK(au, 3));
    ASSERT_EQ(m_memory.Rtp().size(), 1u);
    const Bytes rNack = m_memory.Rtp()[0].vecData;
    EXPECT_EQ(rNack[1] & 0x7F, kLsvx);
    ModuleRTPUtility::RTPPayloadParser parser(ModuleRTPUtility::kLSVX, rNack.data() + 12,
                                              static_cast<uint16_t>(rNack.size() - 12));
    ModuleRTPUtility::RTPPayload parsed;
    ASSERT_TRUE(parser.Parse(parsed));
    ASSERT_EQ(3, parsed.info.LSVX.nackCount);
    EXPECT_EQ(1016, parsed.info.LSVX.nackList[2]);

    ASSERT_FALSE(m_module.TMMBR());
    m_module.OnBandwidthEstimateUpdate(300);
    m_module.SetLSVXVersion(2);
    ASSERT_EQ(0, m_module.SetGenericFECStatus(false, 0, 0));
    ASSERT_EQ(0, m_module.SetCaptureSize(352, 288));
    ASSERT_EQ(0, m_module.SetRenderSize(176, 144));
    const Bytes vecFrame(600, 0x5A);
    ASSERT_EQ(0, m_module.SendOutgoingData(kVideoFrameKey, kLsvx, 3000, vecFrame.data(), 600, nullptr));
    ASSERT_EQ(m_memory.Rtp().size(), 2u);
    const Bytes rKey = m_memory.Rtp()[1].vecData;
    // 300 does not fit in a byte as it is, so it leaves as the code 0x91, right behind the two
    // version 2 header bytes.
    EXPECT_EQ(Bytes(rKey.begin() + 12, rKey.begin() + 15), (Bytes{0x80, 0xE0, 0x91})) << "bandwidth 300";
}

TEST(AudioModule, RefusesVideoSettings)
{
    CTestClock clock(1000000);
    ModuleRtpRtcpImpl module(kSettingsModuleId, true);
    bool bOn = false;
    uint8_t uRed = 0;
    uint8_t uFec = 0;
    EXPECT_EQ(-1, module.SetGenericFECStatus(true, 116, 117));
    EXPECT_EQ(-1, module.GenericFECStatus(bOn, uRed, uFec));
    EXPECT_EQ(-1, module.SetFECCodeRate(40, 20));
    EXPECT_EQ(-1, module.SetH264PacketizationMode(kH264SingleMode));
    EXPECT_EQ(-1, module.SetH264SendModeNALU_PPS_SPS(true));
    EXPECT_EQ(-1, module.SetH264SVCHighestLayer(2, 1));
    EXPECT_EQ(-1, module.SetRenderRate(15));
    EXPECT_EQ(-1, module.SetRenderSize(176, 144));
    EXPECT_EQ(-1, module.SetCaptureSize(352, 288));
    EXPECT_EQ(-1, module.SetLSVXFECStatus(true));
    EXPECT_EQ(-1, module.LSVXFECStatus(bOn));
    EXPECT_EQ(-1, module.SendLSVXSLayerInformation(0, 30, 2, nullptr, nullptr, nullptr));
    module.SetLSVXVersion(2);
    const uint16_t au[] = {7};
    // Choosing the method succeeds even without a video half; it is the NACK itself that fails, as
    // it would have to leave through the LSVX sender.
    ASSERT_EQ(0, module.SetNACKStatus(kNackLSVX));
    EXPECT_EQ(-1, module.SendNACK(au, 1));
}
}  // namespace
