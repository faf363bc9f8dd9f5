/*
 * Drives whole audio sessions over a recording voice engine and a test transport, following
 * packets both ways. Frames pushed into the engine must leave on the transport with the negotiated
 * payload type, and packets injected into the transport must show up in the engine's record under
 * the types it knows. Most tests start from G729Session, which negotiates G.729 and telephone
 * events and sets the mode. Sending crosses to the RTP thread, so tests wait for outgoing packets
 * before looking at them. The rest cover refusals, capabilities, threading and clean-up.
 */
#include <atomic>
#include <thread>

#include "MteiDavuFixture.h"

using ::CRecordingVoiceEngine;
using mtei_test::Dcas;
using mtei_test::MteiDavuFixture;
using mtei_test::SMediaConfig;
using mtei_test::Transports;
using rtp_test::Bytes;

namespace
{
class CAudioSessionDavuTest : public MteiDavuFixture
{
protected:
    // A send-receive session with G.729 under its static 18, events under 101 and any further
    // encodings negotiated beside them.
    IMspMediaEngineSession* G729Session(EMediaTransportMode eMode = eMTM_SENDRECV,
                                        std::vector<SMediaConfig> vecMore = {})
    {
        // Events over RTP are off in a fresh configuration, so they are enabled before the session
        // is given its telephone-event encoding.
        m_pConfig->EnableNteTransportMethod(IEndpointAudioConfig::eET_RTP, true);
        IMspMediaEngineSession* pSession = NewSession();
        m_pTransport = Transports().back();
        // G.729 and the events go in front of the further encodings, so the extras cannot displace
        // them from the head of the list.
        vecMore.insert(vecMore.begin(), {SMediaConfig(eME_G729, 20, 18, 18),
                                         Nte(101, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})});
        Prepare(pSession, vecMore);
        EXPECT_EQ(resS_OK, pSession->SetMode(eMode, eME_G729));
        m_nChannel = Channel(pSession);
        return pSession;
    }

    static Bytes Packet(uint8_t uPayloadType, uint16_t uSequence, size_t uPayload)
    {
        // A 12-byte header with version 2, the sequence number high byte first and a fixed SSRC,
        // so that all packets seem to come from one source. A payload type above 127 would set the
        // marker bit.
        Bytes vec = {0x80,
                     uPayloadType,
                     static_cast<uint8_t>(uSequence >> 8),
                     static_cast<uint8_t>(uSequence),
                     0,
                     0,
                     0x10,
                     0,
                     0xCA,
                     0xFE,
                     0xBA,
                     0xBE};
        vec.resize(12 + uPayload, 0x55);
        return vec;
    }
    // Reads the SSRC from bytes 8 to 11 of the header, high byte first.
    static unsigned Ssrc(const Bytes& r) { return (r[8] << 24) | (r[9] << 16) | (r[10] << 8) | r[11]; }

    rtp_test::CTestTransport* m_pTransport = nullptr;
    // Engine channel of the latest G729Session, needed to push frames and to look at the channel's
    // state.
    int m_nChannel = -1;
};

TEST_F(CAudioSessionDavuTest, EnginePacketsLeaveWithTheNegotiatedPayloadTypeAndTheSessionsSsrc)
{
    IMspMediaEngineSession* pSession = G729Session();
    ASSERT_EQ(32, m_pEngine->PushFrame(m_nChannel, std::vector<uint8_t>(20, 0x11)));
    ASSERT_EQ(32, m_pEngine->PushFrame(m_nChannel, std::vector<uint8_t>(20, 0x22)));
    ASSERT_TRUE(WaitFor([&] { return SentRtp(m_pTransport).size() == 2; }));
    const std::vector<Bytes> vecSent = SentRtp(m_pTransport);
    IMspMediaEngineSessionSrtpCfg* pSrtp = nullptr;
    // The SSRC is read through the SRTP interface, which answers although this session never
    // enables SRTP.
    ASSERT_EQ(resS_OK, pSession->QueryIf(&IID_IMspMediaEngineSessionSrtpCfg, reinterpret_cast<void**>(&pSrtp)));
    const unsigned uSsrc = pSrtp->GetOutgoingSsrc();
    pSrtp->ReleaseIfRef();
    for (const Bytes& r : vecSent)
    {
        // The mask removes the marker bit, which shares this byte with the payload type.
        EXPECT_EQ(18, r[1] & 0x7F);
        EXPECT_EQ(uSsrc, Ssrc(r));
        EXPECT_EQ(32u, r.size());
    }
    const unsigned uSeq0 = (vecSent[0][2] << 8) | vecSent[0][3];
    const unsigned uSeq1 = (vecSent[1][2] << 8) | vecSent[1][3];
    // Sequence numbers wrap at 16 bits, so 65535 must be followed by 0.
    EXPECT_EQ((uSeq0 + 1) & 0xFFFF, uSeq1);
    // Byte 12 is the first payload byte; 0x22 there shows that the second frame also left second.
    EXPECT_EQ(0x22, vecSent[1][12]);
    // The proxy's operations trace their entry with arguments and their exit with the result.
    test_support::CTraceLines& rLines = test_support::CTraceLines::Instance();
    EXPECT_TRUE(rLines.Contains("::SetMode(4, 9)"));
    EXPECT_TRUE(rLines.Contains("::SetModeExit(0)"));
    EXPECT_TRUE(rLines.Contains("::SetMediaConfigurationExit(0)"));
}

TEST_F(CAudioSessionDavuTest, ILBCIsRefusedForTheEngineHasNone)
{
    IMspMediaEngineSession* pSession = NewSession();
    SMediaConfig stIlbc(eME_ILBC, 30, 97, 97);
    stIlbc.m_uIlbcMode = 30;
    Prepare(pSession, {stIlbc});
    // iLBC is enabled in the default configuration, so the refusal comes from the mode change,
    // where the engine's own codecs count.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pSession->SetMode(eMTM_SENDRECV, eME_ILBC));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("::SetMode-ERROR: the engine lacks iLBC"));
}

// The capture side hands packets over from its own thread while the proxy changes the direction
// and the RTP thread sends (run under ThreadSanitizer by scripts/test).
TEST_F(CAudioSessionDavuTest, CaptureThreadAndModeChangesRunAgainstTheRtpThread)
{
    IMspMediaEngineSession* pSession = G729Session();
    // Both variables are shared with the capture thread, so they have to be atomic.
    std::atomic<bool> bStop{false};
    std::atomic<int> nHandedOver{0};
    std::thread capture([&] {
        while (!bStop)
        {
            // Counts only packets that were taken in full. Other results are expected while the
            // session is receive-only.
            if (m_pEngine->PushFrame(m_nChannel, std::vector<uint8_t>(20, 0x11)) == 32)
            {
                ++nHandedOver;
            }
        }
    });
    // Even passes stop sending and odd ones resume it. Pass 49 therefore ends in send-receive, and
    // the call after the loop states that mode once more.
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ(resS_OK, pSession->SetMode(i % 2 == 0 ? eMTM_RECVONLY : eMTM_SENDRECV, eME_G729));
    }
    EXPECT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_G729));
    // Taken after the last mode change, so further growth proves that packets flow again and were
    // not merely counted earlier.
    const int nBefore = nHandedOver;
    EXPECT_TRUE(WaitFor([&] { return nHandedOver > nBefore + 5; }));
    // The thread uses locals by reference and the fixture's engine, so it must have ended before
    // either goes away.
    bStop = true;
    capture.join();
    EXPECT_TRUE(WaitFor([&] { return !SentRtp(m_pTransport).empty(); }));
}

TEST_F(CAudioSessionDavuTest, PacketsOutsideTheBoundsAreDroppedBeforeCopying)
{
    G729Session();
    // 0 and 11 bytes fall short of the 12-byte RTP header, and 2000 exceeds the upper bound. A
    // return of 0 reports the drop to the engine.
    for (size_t uSize : {size_t(0), size_t(11), size_t(2000)})
    {
        const std::vector<uint8_t> vecBytes(uSize, 0x80);
        EXPECT_EQ(0, m_pEngine->SendFromEngineThread(m_nChannel, vecBytes)) << uSize;
    }
    // 160 bytes of payload plus the header make 172, within the bounds. Had an earlier packet got
    // through, the count of one below would not hold.
    ASSERT_EQ(172, m_pEngine->PushFrame(m_nChannel, std::vector<uint8_t>(160, 0x33)));
    ASSERT_TRUE(WaitFor([&] { return SentRtp(m_pTransport).size() == 1; }));
    EXPECT_EQ(172u, SentRtp(m_pTransport)[0].size()) << "only the well-sized packet left";
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("SendPacket-dropped: 2000 bytes"));
}

TEST_F(CAudioSessionDavuTest, ReceivedPacketsReachTheEngineUnderItsOwnPayloadTypes)
{
    G729Session();
    // A run of packets, so that the source passes the stack's validation.
    for (uint16_t uSeq = 1; uSeq <= 4; ++uSeq)
    {
        Inject(m_pTransport, Packet(18, uSeq, 20));
    }
    Inject(m_pTransport, Packet(101, 5, 4));
    const std::vector<CRecordingVoiceEngine::SReceivedPacket> vecReceived = m_pEngine->Received();
    // Validation of a new source may use up some of the first packets, so a minimum is checked and
    // not the exact count.
    ASSERT_GE(vecReceived.size(), 2u);
    for (const CRecordingVoiceEngine::SReceivedPacket& r : vecReceived)
    {
        // A G.729 packet is 12 + 20 = 32 bytes and keeps 18. The event is 12 + 4 = 16 bytes and
        // changes from the negotiated 101 to 106.
        EXPECT_EQ(r.vecBytes.size() == 32 ? 18 : 106, r.vecBytes[1] & 0x7F)
            << "the payload types the engine knows them by";
    }
    EXPECT_EQ(16u, vecReceived.back().vecBytes.size()) << "the event arrived";
}

// Only the call's codec and its events reach the engine: a packet of any other payload type,
// negotiated beside them or not at all, would be decoded as G.729 under G.729's payload type.
TEST_F(CAudioSessionDavuTest, PayloadTypesOtherThanTheCallsCodecAndEventsAreDroppedAndCounted)
{
    // PCMU is negotiated as type 0 but is not the codec given to SetMode, so its packets pass the
    // stack and must be stopped by the session.
    IMspMediaEngineSession* pSession = G729Session(eMTM_SENDRECV, {SMediaConfig(eME_PCMU, 20, 0, 0)});
    IPrivateAudioSession* pPrivate = nullptr;
    ASSERT_EQ(resS_OK, pSession->QueryIf(&IID_IPrivateAudioSession, reinterpret_cast<void**>(&pPrivate)));
    for (uint16_t uSeq = 1; uSeq <= 4; ++uSeq)
    {
        Inject(m_pTransport, Packet(18, uSeq, 20));
    }
    // The baseline is taken once the source is accepted, so from here each packet that should
    // arrive can be counted exactly.
    const size_t uBefore = m_pEngine->Received().size();
    ASSERT_GE(uBefore, 1u) << "the source passed the stack's validation";
    EXPECT_EQ(0u, pPrivate->GetForeignPayloadDrops());

    Inject(m_pTransport, Packet(0, 5, 160));  // PCMU: negotiated, but not the call's codec
    Inject(m_pTransport, Packet(8, 6, 160));  // PCMA: never negotiated, refused by the RTP stack
    Inject(m_pTransport, Packet(0, 7, 160));
    Inject(m_pTransport, Packet(101, 8, 4));
    Inject(m_pTransport, Packet(18, 9, 20));
    // The two packets of type 0 are counted. Type 8 is turned away by the RTP stack earlier and
    // does not reach this counter.
    EXPECT_EQ(2u, pPrivate->GetForeignPayloadDrops());
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("dropped: payload type 0 is not the call's codec"));
    const std::vector<CRecordingVoiceEngine::SReceivedPacket> vecReceived = m_pEngine->Received();
    ASSERT_EQ(uBefore + 2, vecReceived.size()) << "the event and the G.729 packet only";
    EXPECT_EQ(16u, vecReceived[uBefore].vecBytes.size());
    EXPECT_EQ(106, vecReceived[uBefore].vecBytes[1] & 0x7F) << "the event under the engine's own type";
    EXPECT_EQ(32u, vecReceived[uBefore + 1].vecBytes.size());
    EXPECT_EQ(18, vecReceived[uBefore + 1].vecBytes[1] & 0x7F);
    for (const CRecordingVoiceEngine::SReceivedPacket& r : vecReceived)
    {
        // 172 is the size of a 160-byte payload with its header, which among the injected packets
        // only the PCMU and PCMA ones have.
        EXPECT_NE(172u, r.vecBytes.size()) << "no PCMU or PCMA packet reached the decoder";
    }
    pPrivate->ReleaseIfRef();
}

TEST_F(CAudioSessionDavuTest, ReceiveOnlyDeliversUnderTheCodecsPayloadType)
{
    G729Session(eMTM_RECVONLY);
    for (uint16_t uSeq = 7; uSeq <= 10; ++uSeq)
    {
        Inject(m_pTransport, Packet(18, uSeq, 20));
    }
    const std::vector<CRecordingVoiceEngine::SReceivedPacket> vecReceived = m_pEngine->Received();
    ASSERT_FALSE(vecReceived.empty());
    EXPECT_EQ(18, vecReceived.back().vecBytes[1] & 0x7F);
    // Receive-only must start playout on the channel without starting to send.
    EXPECT_TRUE(m_pEngine->Channel(m_nChannel).bPlaying);
    EXPECT_FALSE(m_pEngine->Channel(m_nChannel).bSending);
}

TEST_F(CAudioSessionDavuTest, TelephoneEventsLeaveWithTheNegotiatedPayloadTypeAndUnknownDigitsAreRefused)
{
    IMspMediaEngineSession* pSession = G729Session();
    IAudioSessionControl* pControl = nullptr;
    ASSERT_EQ(resS_OK, pSession->QueryIf(&IID_IAudioSessionControl, reinterpret_cast<void**>(&pControl)));
    ASSERT_EQ(resS_OK, pControl->SendDtmf(5, IEndpointAudioConfig::eET_RTP));
    // One digit yields three packets here; the session has sent nothing else, so the total can be
    // compared directly.
    ASSERT_TRUE(WaitFor([&] { return SentRtp(m_pTransport).size() == 3; }));
    for (const Bytes& r : SentRtp(m_pTransport))
    {
        EXPECT_EQ(101, r[1] & 0x7F);
        // The first payload byte of a telephone event is the event code, and the top bit of the
        // next byte marks the end of the event.
        EXPECT_EQ(5, r[12]);
    }
    EXPECT_EQ(0x80, SentRtp(m_pTransport)[2][13] & 0x80) << "the last carries the end bit";
    pControl->ReleaseIfRef();

    // A peer without "#".
    IMspMediaEngineSession* pOther = NewSession();
    Prepare(pOther, {SMediaConfig(eME_PCMU, 20, 0, 0), Nte(101, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})});
    ASSERT_EQ(resS_OK, pOther->QueryIf(&IID_IAudioSessionControl, reinterpret_cast<void**>(&pControl)));
    // Event 11 is "#", which this peer did not list, while 10, "*", is its last listed code and
    // passes.
    EXPECT_EQ(resFE_FAIL, pControl->SendDtmf(11, IEndpointAudioConfig::eET_RTP));
    EXPECT_EQ(resS_OK, pControl->SendDtmf(10, IEndpointAudioConfig::eET_RTP));
    pControl->ReleaseIfRef();
}

TEST_F(CAudioSessionDavuTest, ConfigurationIsRefusedForDisabledEncodingsAndWhileSending)
{
    IMspMediaEngineSession* pSession = NewSession();
    // The same list is refused while PCMU is disabled and accepted once it is enabled again, so
    // the endpoint configuration is consulted at each call and not just when the session is
    // created.
    ASSERT_EQ(resS_OK, m_pConfig->EnableEncoding(eME_PCMU, false));
    ASSERT_EQ(resS_OK, pSession->BindToMediaEngine(nullptr, false));
    CVector<SMediaConfig> vec;
    vec.Append(SMediaConfig(eME_PCMU, 20, 0, 0));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pSession->SetMediaConfiguration(vec));
    ASSERT_EQ(resS_OK, m_pConfig->EnableEncoding(eME_PCMU, true));
    ASSERT_EQ(resS_OK, pSession->SetMediaConfiguration(vec));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pSession->SetMode(eMTM_SENDRECV, eME_G729)) << "not negotiated";
    // Port 0 lets the system choose a free port, so test runs do not collide.
    ASSERT_EQ(resS_OK, pSession->BindRtp(CSocketAddr("127.0.0.1", 0), nullptr, nullptr));
    ASSERT_EQ(resS_OK, pSession->SetRtpRemoteAddress(CSocketAddr("127.0.0.1", 40002)));
    ASSERT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_PCMU));
    // The list that was accepted before is now refused because the session is sending; the state
    // decides here, not the content.
    EXPECT_EQ(resFE_INVALID_STATE, pSession->SetMediaConfiguration(vec));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pSession->SetMode(eMTM_SENDRECV, eME_T38));
}

TEST_F(CAudioSessionDavuTest, CapabilitiesFollowTheEndpointConfigurationInPriorityOrder)
{
    IMspMediaEngineSession* pSession = NewSession();
    // A higher number ranks earlier: 5 puts G.729 ahead of the encodings left at the default of 1.
    ASSERT_EQ(resS_OK, m_pConfig->SetEncodingPriority(eME_G729, 5));
    ASSERT_EQ(resS_OK, m_pConfig->EnableEncoding(eME_PCMA, false));
    m_pConfig->EnableNteTransportMethod(IEndpointAudioConfig::eET_RTP, true);
    CVector<IMspMediaEngineSession::SMediaCaps> vecCaps;
    ASSERT_EQ(resS_OK, pSession->GetMediaCapabilities(&vecCaps));
    // iLBC is enabled in the configuration but the engine has none.
    ASSERT_EQ(7u, vecCaps.GetSize());
    // Eight default encodings less PCMA and iLBC leave six, and telephone events make seven. After
    // G.729, equal priorities keep PCMU before G.722, and the events come last.
    EXPECT_EQ(eME_G729, vecCaps[0].m_eEncoding);
    EXPECT_EQ(eME_PCMU, vecCaps[1].m_eEncoding);
    EXPECT_EQ(eME_G722, vecCaps[2].m_eEncoding);
    for (unsigned i = 0; i < vecCaps.GetSize(); ++i)
    {
        EXPECT_NE(eME_ILBC, vecCaps[i].m_eEncoding) << i;
    }
    EXPECT_EQ(eME_TELEPHONE_EVENT, vecCaps[6].m_eEncoding);
    EXPECT_EQ(16u, vecCaps[6].m_stNte.m_uNbEvents);
}

TEST_F(CAudioSessionDavuTest, ThousandSessionLifecyclesLeaveNoChannelOrSessionBehind)
{
    for (int i = 0; i < 1000; ++i)
    {
        IMspMediaEngineSession* pSession = nullptr;
        // Each pass goes through the full life of a session, up to sending, so that engine
        // channel, socket and configuration are all in use when it ends.
        ASSERT_EQ(resS_OK, m_pEndpoint->CreateMediaSession(&pSession, eMC_AUDIO));
        ASSERT_EQ(resS_OK, pSession->BindToMediaEngine(nullptr, false));
        ASSERT_EQ(resS_OK, pSession->BindRtp(CSocketAddr("127.0.0.1", 0), nullptr, nullptr));
        ASSERT_EQ(resS_OK, pSession->SetRtpRemoteAddress(CSocketAddr("127.0.0.1", 40002)));
        CVector<SMediaConfig> vec;
        vec.Append(SMediaConfig(eME_PCMU, 20, 0, 0));
        ASSERT_EQ(resS_OK, pSession->SetMediaConfiguration(vec));
        ASSERT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_PCMU));
        // The session is unbound from the engine while still in send-receive mode, and only then
        // is its last reference given up here.
        ASSERT_EQ(resS_OK, pSession->UnbindFromMediaEngine());
        pSession->ReleaseIfRef();
    }
    // Looks at every channel the engine has, since a leaked one could sit at any index.
    for (int n = 0; n < CRecordingVoiceEngine::nCHANNELS; ++n)
    {
        EXPECT_FALSE(m_pEngine->Channel(n).bCreated) << n;
    }
    // The process's leak check covers the sessions, their RTP sessions and packets.
}
}  // namespace
