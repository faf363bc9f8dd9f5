// Parent and child modules: one stream sent through every child, the parent's bitrate and
// bandwidth decision covering them all, re-parenting, and a parent destroyed before its children.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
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

// A module that records the loss reports handed to it.
class CRecordingModule : public ModuleRtpRtcpImpl
{
public:
    // The fixed true makes it an audio module; the id later identifies the sender in the
    // transport's records.
    explicit CRecordingModule(int32_t nId) : ModuleRtpRtcpImpl(nId, true) {}
    // Notes the values first and then passes them on unchanged, so the module behaves as it would
    // without the recording.
    void OnPacketLossStatisticsUpdate(uint8_t fractionLost, uint16_t roundTripTime, uint32_t extendedHighSeq,
                                      uint32_t jitter, bool fromRelay) override
    {
        m_vecReports.push_back({fractionLost, roundTripTime, extendedHighSeq, jitter});
        ModuleRtpRtcpImpl::OnPacketLossStatisticsUpdate(fractionLost, roundTripTime, extendedHighSeq, jitter,
                                                        fromRelay);
    }
    // One row per call, in the order fraction lost, round trip time, extended highest sequence
    // number, jitter; tests index the rows by that order.
    std::vector<std::vector<uint32_t>> m_vecReports;
};

class ModuleHierarchy : public ::testing::Test
{
protected:
    // All three modules share one transport and can send by themselves, but childB is left without
    // a payload type on purpose: tests that need it to send must register PCMU first.
    ModuleHierarchy() : m_clock(3000000), m_parent(1), m_childA(2), m_childB(3)
    {
        for (ModuleRtpRtcpImpl* pModule : {&m_parent, &m_childA, &m_childB})
        {
            pModule->InitSender();
            pModule->RegisterSendTransport(&m_transport);
            pModule->SetSendingStatus(true);
        }
        m_parent.RegisterSendPayload("PCMU", 0, 8000, 1, 64000);
        m_childA.RegisterSendPayload("PCMU", 0, 8000, 1, 64000);
    }
    ~ModuleHierarchy() override
    {
        // The links are cut before the members are destroyed, so it does not matter which module
        // was whose parent at the end of a test. A child that has no parent can be deregistered
        // too.
        m_childA.DeRegisterDefaultModule();
        m_childB.DeRegisterDefaultModule();
    }
    // The channel recorded with a packet is the id of the module that sent it, so the result reads
    // as the order of senders: 1 for the parent, 2 for childA, 3 for childB.
    std::vector<int> SenderIds() const
    {
        std::vector<int> vec;
        for (const auto& rPacket : m_transport.Rtp())
        {
            vec.push_back(rPacket.nChannel);
        }
        return vec;
    }

    CTestClock m_clock;
    // Declared before the modules, which hold its address, so it is destroyed after them.
    test_support::CMemoryTransport m_transport;
    CRecordingModule m_parent;
    CRecordingModule m_childA;
    CRecordingModule m_childB;
    const Bytes m_vecFrame = Bytes(160, 0x33);
};

TEST_F(ModuleHierarchy, AFrameGoesToTheNewestChildFirstAndStopsAtAFailure)
{
    ASSERT_EQ(-1, m_childA.RegisterDefaultModule(nullptr));
    ASSERT_EQ(0, m_childA.RegisterDefaultModule(&m_parent));
    ASSERT_EQ(0, m_childB.RegisterDefaultModule(&m_parent));
    // B has no PCMU to send: its failure keeps A from sending.
    EXPECT_EQ(-1, m_parent.SendOutgoingData(kAudioFrameSpeech, 0, 160, m_vecFrame.data(), 160));
    // Not even childA has sent, though it has the payload type: childB was registered last and is
    // asked first.
    EXPECT_TRUE(SenderIds().empty());
    m_childB.RegisterSendPayload("PCMU", 0, 8000, 1, 64000);
    EXPECT_EQ(0, m_parent.SendOutgoingData(kAudioFrameSpeech, 0, 320, m_vecFrame.data(), 160));
    EXPECT_EQ((std::vector<int>{3, 2}), SenderIds()) << "B first, then A; the parent sends nothing itself";
    // Padding follows the same way.
    m_transport.Clear();
    EXPECT_EQ(0, m_parent.SendPadData(100));
    EXPECT_EQ((std::vector<int>{3, 2}), SenderIds());
}

TEST_F(ModuleHierarchy, ParentBitrateIsTheLargestChildBitrate)
{
    ASSERT_EQ(0, m_childA.RegisterDefaultModule(&m_parent));
    ASSERT_EQ(0, m_childB.RegisterDefaultModule(&m_parent));
    m_childB.RegisterSendPayload("PCMU", 0, 8000, 1, 64000);
    m_parent.RegisterSendPayload("PCMU", 0, 8000, 1, 64000);
    for (ModuleRtpRtcpImpl* pModule : {&m_parent, &m_childA, &m_childB})
    {
        // This first round starts the rate measurement at the current time; the round after the
        // loop closes the interval.
        pModule->Process();
    }
    // 51 packets in 1020 ms: 160 bytes each is 64 kbit/s, 100 bytes 40 kbit/s.
    for (uint32_t u = 0; u <= 50; ++u)
    {
        // 148 bytes of payload and a 12-byte RTP header make 160: 51 × 160 × 8 bits in 1.02 s is
        // 64000 bit/s. childB's 88 + 12 = 100 bytes give 40000 in the same way.
        ASSERT_EQ(0, m_childA.SendOutgoingData(kAudioFrameSpeech, 0, 160 * u, m_vecFrame.data(), 148));
        ASSERT_EQ(0, m_childB.SendOutgoingData(kAudioFrameSpeech, 0, 160 * u, m_vecFrame.data(), 88));
        m_clock.AdvanceMs(20);
    }
    for (ModuleRtpRtcpImpl* pModule : {&m_parent, &m_childA, &m_childB})
    {
        pModule->Process();
    }
    EXPECT_EQ(64000u, m_childA.BitrateSent());
    EXPECT_EQ(40000u, m_childB.BitrateSent());
    // The larger of the two rates, not their sum of 104000, because the children carry the same
    // stream.
    EXPECT_EQ(64000u, m_parent.BitrateSent());
    m_childA.DeRegisterDefaultModule();
    // The parent's value follows at once when a child leaves, with no further Process call.
    EXPECT_EQ(40000u, m_parent.BitrateSent());
    m_childB.DeRegisterDefaultModule();
    EXPECT_EQ(0u, m_parent.BitrateSent()) << "alone again: its own sender's rate";
}

TEST_F(ModuleHierarchy, AChildRegisteredElsewhereLeavesItsFormerParent)
{
    ASSERT_EQ(0, m_childA.RegisterDefaultModule(&m_parent));
    // No deregistration in between: registering with a new parent is enough to leave the old one.
    ASSERT_EQ(0, m_childA.RegisterDefaultModule(&m_childB));
    EXPECT_EQ(&m_childB, m_childA.DefaultModule());
    EXPECT_EQ(0, m_parent.SendOutgoingData(kAudioFrameSpeech, 0, 160, m_vecFrame.data(), 160));
    // Id 1 shows the parent using its own sender again, as it does without children.
    EXPECT_EQ((std::vector<int>{1}), SenderIds()) << "the former parent has no child left";
    m_transport.Clear();
    // childB has no payload type registered, yet the call succeeds, because the frame goes out
    // through childA.
    EXPECT_EQ(0, m_childB.SendOutgoingData(kAudioFrameSpeech, 0, 160, m_vecFrame.data(), 160));
    EXPECT_EQ((std::vector<int>{2}), SenderIds());
    EXPECT_EQ(0, m_childA.DeRegisterDefaultModule());
    EXPECT_EQ(nullptr, m_childA.DefaultModule());
}

// Destroying a parent first lets its children go: they stand alone, send and report by
// themselves, and nothing reaches the destroyed parent.
TEST_F(ModuleHierarchy, AParentDestroyedFirstLeavesItsChildrenStandalone)
{
    // Held by pointer so that the test can end its life before that of the children, which the
    // fixture's own parent would not allow.
    auto pParent = std::make_unique<CRecordingModule>(9);
    ASSERT_EQ(0, m_childA.RegisterDefaultModule(pParent.get()));
    ASSERT_EQ(0, m_childB.RegisterDefaultModule(pParent.get()));
    // The parent's destructor has to clear the pointers the children hold; otherwise the calls in
    // the loop below would reach a destroyed object.
    pParent.reset();
    EXPECT_EQ(nullptr, m_childA.DefaultModule());
    EXPECT_EQ(nullptr, m_childB.DefaultModule());
    m_childA.SetSendBitrate(64, 30, 64);
    for (uint32_t u = 0; u < 20; ++u)
    {
        m_clock.AdvanceMs(1000);
        // Loss reports, bandwidth estimates and TMMBR updates are the calls that concern a parent.
        // Twenty rounds one second apart give a leftover link ample chance to be used.
        m_childA.OnPacketLossStatisticsUpdate(0, 50, 100 + 50 * u, 80, false);
        m_childA.OnReceivedBandwidthEstimateUpdate(48);
        m_childA.UpdateTMMBR();
    }
    EXPECT_EQ(0, m_childA.SendOutgoingData(kAudioFrameSpeech, 0, 160, m_vecFrame.data(), 160));
    // Succeeds although there is no parent any more.
    EXPECT_EQ(0, m_childA.DeRegisterDefaultModule());
}

// A child's report block is filtered by its own bandwidth manager and decided on by the parent.
TEST_F(ModuleHierarchy, AChildsReportReachesItsParentFiltered)
{
    ASSERT_EQ(0, m_childA.RegisterDefaultModule(&m_parent));
    ASSERT_EQ(0, m_parent.SetSendBitrate(300, 30, 500));
    ASSERT_EQ(0, m_childA.SetSendBitrate(300, 30, 500));
    ASSERT_EQ(300, m_childA.TargetSendBitrate());
    const size_t uOwn = m_childA.m_vecReports.size();
    // The child's filter does not pass on every report at once, so reports are fed in one second
    // apart until the parent has its first, 30 at most.
    for (uint32_t u = 0; u < 30 && m_parent.m_vecReports.empty(); ++u)
    {
        m_clock.AdvanceMs(1000);
        // The values rise with each round: loss from 40 to at most 69, round trip from 60 to at
        // most 118.
        m_childA.OnPacketLossStatisticsUpdate(static_cast<uint8_t>(40 + u), static_cast<uint16_t>(60 + 2 * u),
                                              1000 + 50 * u, 160, false);
    }
    ASSERT_FALSE(m_parent.m_vecReports.empty());
    const auto& rReport = m_parent.m_vecReports.front();
    // A smoothed value can't exceed the largest input, hence the bounds of 70 and 120, whichever
    // round gets through first.
    EXPECT_LE(rReport[0], 70u);
    EXPECT_LE(rReport[1], 120u);
    // The inputs are 1000, 1050, 1100 and so on, all multiples of 50; an averaged number would
    // most likely not be.
    EXPECT_EQ(0u, rReport[2] % 50) << "the extended sequence number as received";
    EXPECT_EQ(160u, rReport[3]) << "jitter as received";
    // The child still has the 300 it was given, despite the losses it reported.
    EXPECT_EQ(300, m_childA.TargetSendBitrate()) << "only the parent decides";
    EXPECT_GT(m_childA.m_vecReports.size(), uOwn);
}

// A remote source asking one child for at most uKbit with 40 bytes of overhead per packet: one
// RTP packet makes it the remote source, then a compound RR + TMMBR (RFC 5104).
void AskTMMBR(ModuleRtpRtcpImpl& rChild, uint32_t uRemote, uint32_t uKbit)
{
    Bytes vecRtp(12 + 160, 0);
    vecRtp[0] = 0x80;
    ModuleRTPUtility::AssignUWord16ToBuffer(&vecRtp[2], 1);
    ModuleRTPUtility::AssignUWord32ToBuffer(&vecRtp[8], uRemote);
    // A failed ASSERT in this helper leaves the helper, not the calling test, which runs on with
    // the failure recorded.
    ASSERT_EQ(0, rChild.IncomingPacket(vecRtp.data(), static_cast<uint16_t>(vecRtp.size())));
    // The length field of 4 gives the TMMBR 20 bytes: its header at 8, the sender's SSRC at 12,
    // the media SSRC at 16, and the entry itself at 20, made up of the SSRC being asked and one
    // packed word.
    Bytes vec = {0x80, 201, 0, 1, 0, 0, 0, 0,              // RR without blocks
                 0x83, 205, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0,  // TMMBR, media SSRC 0
                 0,    0,   0, 0, 0, 0, 0, 0};
    ModuleRTPUtility::AssignUWord32ToBuffer(&vec[4], uRemote);
    ModuleRTPUtility::AssignUWord32ToBuffer(&vec[12], uRemote);
    ModuleRTPUtility::AssignUWord32ToBuffer(&vec[20], rChild.SSRC());
    uint32_t uMantissa = uKbit * 1000;
    uint32_t uExp = 0;
    // The mantissa has 17 bits, so the value is halved until it is below 131072. 200 kbit/s:
    // 200000 becomes 100000 with exponent 1; 100 kbit/s fits as it is with exponent 0.
    while (uMantissa >= (1u << 17))
    {
        uMantissa >>= 1;
        ++uExp;
    }
    // Six bits of exponent, 17 of mantissa and nine of overhead, from the top down.
    ModuleRTPUtility::AssignUWord32ToBuffer(&vec[24], uExp << 26 | uMantissa << 9 | 40);
    ASSERT_EQ(0, rChild.IncomingPacket(vec.data(), static_cast<uint16_t>(vec.size())));
}

// Two children asked for 200 and 100 kbit/s: the parent finds one bounding set, announces it
// through each child and lowers its own target to what the set allows.
TEST(ModuleHierarchyTMMBR, RequestsOfAllChildrenMakeOneBoundingSet)
{
    CTestClock clock(4000000);
    test_support::CTempFileName pcapNameA(".pcap");
    test_support::CTempFileName pcapNameB(".pcap");
    test_support::CPcapTransport pcapA(pcapNameA.Path());
    test_support::CPcapTransport pcapB(pcapNameB.Path());
    // The parent gets no transport of its own, so what it decides can leave only through the
    // children.
    CRecordingModule parent(1);
    CRecordingModule childA(2);
    CRecordingModule childB(3);
    test_support::CRecordingRtpChannel channel;
    for (auto [pChild, pTransport] : {std::pair{&childA, &pcapA}, std::pair{&childB, &pcapB}})
    {
        // Both children need a receiver as well, since the requests reach them as incoming
        // packets.
        pChild->InitReceiver();
        pChild->InitSender();
        pChild->RegisterSendTransport(pTransport);
        pChild->RegisterReceivePayload("PCMU", 0, 8000, 1, 64000);
        pChild->RegisterIncomingDataCallback(&channel);
        pChild->RegisterIncomingRTPCallback(&channel);
        pChild->SetRTCPStatus(kRtcpCompound);
        pChild->SetCNAME("child@h");
        pChild->SetTMMBRStatus(true);
        ASSERT_EQ(0, pChild->RegisterDefaultModule(&parent));
    }
    // The bitrate is set on the parent alone, after both children have joined.
    ASSERT_EQ(0, parent.SetSendBitrate(300, 30, 500));
    // Two different remote sources with the same overhead of 40 bytes, so the lower rate is the
    // tighter bound at any packet rate.
    AskTMMBR(childA, 0xA0A0A0A0, 200);
    AskTMMBR(childB, 0xB0B0B0B0, 100);
    EXPECT_EQ(100, parent.TargetSendBitrate()) << "at no packets per second the overhead costs nothing";
    EXPECT_EQ(300, childA.TargetSendBitrate());
    for (ModuleRtpRtcpImpl* pChild : {&childA, &childB})
    {
        // The bounding set goes out with the next report, so each child is made to send one.
        ASSERT_EQ(0, pChild->SendRTCP(RTCP_FLAG_REPORT));
    }
    pcapA.Close();
    pcapB.Close();
    for (const std::string& rstrPath : {pcapNameA.Path(), pcapNameB.Path()})
    {
        // Format 4 is the TMMBN, the message that announces the bounding set.
        const auto rows = test_support::TsharkFields(
            rstrPath, "-d udp.port==5005,rtcp -Y rtcp.rtpfb.fmt==4",
            {"rtcp.rtpfb.tmmbr.fci.ssrc", "rtcp.rtpfb.tmmbr.fci.mantissa", "rtcp.rtpfb.tmmbr.fci.exp"});
        ASSERT_EQ(1u, rows.size()) << rstrPath;
        // This holds for childA's capture too: it names the source that asked childB, so the set
        // is shared and not kept per child.
        EXPECT_EQ(0xB0B0B0B0, strtoul(rows[0][0].c_str(), nullptr, 0)) << "only the tighter request bounds";
        // Shifting the mantissa left by the exponent gives back the rate in bit/s, however the
        // sender chose to split it.
        EXPECT_EQ(100000ul, strtoul(rows[0][1].c_str(), nullptr, 0) << strtoul(rows[0][2].c_str(), nullptr, 0));
    }
    childA.DeRegisterDefaultModule();
    childB.DeRegisterDefaultModule();
}

TEST(ModuleSyncPair, OnlyVideoPairsWithAudioAndEitherEndLetsGo)
{
    CTestClock clock(4000000);
    // The second argument makes the first module audio and the second video. Both are held by
    // pointer so that one can be destroyed while the other lives.
    auto pAudio = std::make_unique<ModuleRtpRtcpImpl>(1, true);
    auto pVideo = std::make_unique<ModuleRtpRtcpImpl>(2, false);
    ModuleRtpRtcpImpl otherAudio(3, true);
    EXPECT_EQ(-1, pAudio->RegisterSyncModule(&otherAudio)) << "an audio module has no sync module";
    EXPECT_EQ(-1, pVideo->RegisterSyncModule(nullptr));
    EXPECT_EQ(-1, pVideo->RegisterVideoModule(pAudio.get())) << "a video module has no video module";
    // One call on the video side sets the pointers at both ends, and one deregistration clears
    // both again.
    ASSERT_EQ(0, pVideo->RegisterSyncModule(pAudio.get()));
    EXPECT_EQ(pAudio.get(), pVideo->SyncPartner());
    EXPECT_EQ(pVideo.get(), pAudio->SyncPartner());
    EXPECT_EQ(0, pVideo->DeRegisterSyncModule());
    EXPECT_EQ(nullptr, pVideo->SyncPartner());
    EXPECT_EQ(nullptr, pAudio->SyncPartner());
    ASSERT_EQ(0, pVideo->RegisterSyncModule(pAudio.get()));
    // The pair is registered again just above, so the destructor has a link to undo.
    pAudio.reset();
    EXPECT_EQ(nullptr, pVideo->SyncPartner()) << "destroying the audio module clears the video module's pointer";
}

// Registering and deregistering from both ends at once: the two locks are always taken audio
// first, so ThreadSanitizer sees no inversion and nothing deadlocks.
TEST(ModuleSyncPair, BothEndsDeregisteringAtOnceTakeTheLocksInOneOrder)
{
    CTestClock clock(4000000);
    ModuleRtpRtcpImpl audio(1, true);
    ModuleRtpRtcpImpl video(2, false);
    // This thread works from the audio end while the main thread pairs and unpairs from the video
    // end. Results are not checked, because which side gets there first changes from round to
    // round.
    std::thread other([&] {
        for (int n = 0; n < 300; ++n)
        {
            audio.DeRegisterVideoModule();
        }
    });
    for (int n = 0; n < 300; ++n)
    {
        video.RegisterSyncModule(&audio);
        video.DeRegisterSyncModule();
    }
    // The thread uses both modules' shared state by reference, so it must end before the final
    // check and before they are destroyed.
    other.join();
    // Either side may have undone the last pairing already; deregistering from both ends makes the
    // final state independent of how the threads interleaved.
    video.DeRegisterSyncModule();
    audio.DeRegisterVideoModule();
    EXPECT_EQ(nullptr, audio.SyncPartner());
}
}  // namespace
