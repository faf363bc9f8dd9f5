// The encryption interface: its refusals, and two engines talking SRTP and SRTCP with crossed
// keys, checked on the wire by libsrtp2 called directly.
#include <gtest/gtest.h>

#include <srtp2/srtp.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "EngineTestSupport.h"
#include "RtpDumpRecords.h"
#include "WireLink.h"
#include "support/ToneAnalysis.h"
#include "voice_engine/core/network/DAVUModuleSRTP.h"
#include "voice_engine/core/network/DAVU_encryption.h"
#include "voice_engine/core/interfaces/DORIVEEncryption.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/interfaces/DORIVERTP_RTCP.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

using ve_test::CEngineTestClock;
using ve_test::CSteppedEngine;
using ve_test::CWireLink;
using ve_test::Sine;

namespace
{
using Bytes = std::vector<unsigned char>;

// Thirty bytes, the length EnableFull passes to the engine: for AES-128 counter mode that is a
// 16-byte master key followed by a 14-byte salt. EnableFull and libsrtp2 receive only a pointer,
// so a shorter vector would be read past its end.
const Bytes kKEY_A(30, 0xA5);
const Bytes kKEY_B = [] {
    Bytes vec(30);
    for (size_t u = 0; u < vec.size(); ++u)
    {
        // The cast keeps the low eight bits, so the pattern wraps: index 19 gives 250, index 20
        // gives 263 and is stored as 7. No byte comes out as 0xA5, so the two keys differ at every
        // position.
        vec[u] = static_cast<unsigned char>(u * 13 + 3);
    }
    return vec;
}();

struct SContextDeleter
{
    // unique_ptr skips the deleter for a null pointer, so a context that was never created is not
    // passed to srtp_dealloc.
    void operator()(srtp_ctx_t_* p) const { srtp_dealloc(p); }
};
using ContextPtr = std::unique_ptr<srtp_ctx_t_, SContextDeleter>;

// libsrtp2's own receiver for a key; it runs on the library the engines' modules keep up.
ContextPtr PeerReceiver(const Bytes& vecKey)
{
    // Call this only while an engine has a direction of SRTP switched on; the expectation makes a
    // wrong order show up here rather than as an obscure srtp_create error.
    EXPECT_GT(DAVUModuleSRTP::ActiveDirections(), 0);
    srtp_policy_t policy;
    // Fields not set below must be zero; a stray next pointer, for one, would make srtp_create
    // walk on to another policy.
    memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    // With a wildcard the context sets up a stream for an SSRC when its first packet arrives, so
    // the tests need not know which SSRC the engine chose.
    policy.ssrc.type = ssrc_any_inbound;
    // The policy field is not const, but the library only reads the key to derive its session
    // keys.
    policy.key = const_cast<unsigned char*>(vecKey.data());
    // The context remembers packets it has accepted and refuses repeats, so a test that reads a
    // link from its first packet needs a context that has not seen those packets.
    policy.window_size = 128;
    srtp_t ctx = nullptr;
    EXPECT_EQ(srtp_err_status_ok, srtp_create(&ctx, &policy));
    return ContextPtr(ctx);
}

class EncryptionApi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, m_a.Init());
        m_nChannel = m_a.Core().DORIVE_CreateChannel();
        ASSERT_GE(m_nChannel, 0);
    }
    DORIVEEncryption& Enc(CSteppedEngine& engine) { return engine.Api<DORIVEEncryption>(); }
    int LastError() { return m_a.Core().DORIVE_LastError(); }
    // AES-128 counter mode with an 80-bit HMAC-SHA1 tag.
    int EnableFull(CSteppedEngine& engine, int nChannel, bool bSend, const Bytes& vecKey)
    {
        // Both directions get the same parameters: a 30-byte key with salt, a 20-byte HMAC key and
        // a 10-byte tag. Only the entry point differs, so one side's send setup matches the other
        // side's receive setup when they share a key.
        return bSend ? Enc(engine).DORIVE_EnableSRTPSend(nChannel, kSrtpCipherAesCm128, 30, kSrtpAuthHmacSha1, 20, 10,
                                                         kSrtpEncryptionAndAuthentication, vecKey.data())
                     : Enc(engine).DORIVE_EnableSRTPReceive(nChannel, kSrtpCipherAesCm128, 30, kSrtpAuthHmacSha1, 20,
                                                            10, kSrtpEncryptionAndAuthentication, vecKey.data());
    }

    // Declared before the engine, so it is constructed first and destroyed last.
    CEngineTestClock m_clock{1000};
    CSteppedEngine m_a;
    int m_nChannel = -1;
};

// Cipher, authentication and level are plain integers so that rows can hold values such as level 4
// or -1; the test casts them to the enums at the call.
struct SRefusalCase
{
    const char* szName;
    int nCipher;
    unsigned uCipherKey;
    int nAuth;
    unsigned uAuthKey;
    unsigned uTag;
    int nLevel;
    bool bNullKey;
    int nError;
};

// The lengths come in near-boundary values. CipherKey257 fails as an invalid argument, while
// CipherKey256 gives kVeSrtpSwitchRefused: that length passes the argument check and is turned
// down later, when SRTP is being switched on. Keep both rows, as they tell the two stages apart.
const SRefusalCase kREFUSALS[] = {
    {"EncryptionOnly", 1, 30, 0, 0, 0, 1, false, kVeInvalidArgument},
    {"EncryptionOnlyWithAuthentication", 1, 30, 3, 20, 10, 1, false, kVeInvalidArgument},
    {"NoProtection", 0, 0, 0, 0, 0, 0, false, kVeInvalidArgument},
    {"LevelFour", 1, 30, 3, 20, 10, 4, false, kVeInvalidArgument},
    {"NegativeLevel", 1, 30, 3, 20, 10, -1, false, kVeInvalidArgument},
    {"NullAuthentication", 1, 30, 0, 0, 0, 3, false, kVeInvalidArgument},
    {"AuthenticationOnlyWithCipher", 1, 30, 3, 20, 10, 2, false, kVeInvalidArgument},
    {"CipherKey15", 1, 15, 3, 20, 10, 3, false, kVeInvalidArgument},
    {"CipherKey257", 1, 257, 3, 20, 10, 3, false, kVeInvalidArgument},
    {"Tag21", 1, 30, 3, 20, 21, 3, false, kVeInvalidArgument},
    {"Tag3", 1, 30, 3, 20, 3, 3, false, kVeInvalidArgument},
    {"AuthKey21", 1, 30, 3, 21, 10, 3, false, kVeInvalidArgument},
    {"NullKey", 1, 30, 3, 20, 10, 3, true, kVeInvalidArgument},
    {"CipherKey256", 1, 256, 3, 20, 10, 3, false, kVeSrtpSwitchRefused},
};

// EncryptionApi already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SrtpRefusal : public EncryptionApi, public ::testing::WithParamInterface<SRefusalCase>
{};

// Runs each row against the send and the receive entry point and expects the same error from both,
// then checks that neither attempt left a direction active.
TEST_P(SrtpRefusal, LeavesTheChannelInClear)
{
    const SRefusalCase& c = GetParam();
    for (bool bSend : {true, false})
    {
        const unsigned char* puKey = c.bNullKey ? nullptr : kKEY_A.data();
        const auto eCipher = static_cast<DAVU_CipherTypes>(c.nCipher);
        const auto eAuth = static_cast<DAVU_AuthenticationTypes>(c.nAuth);
        const auto eLevel = static_cast<DAVU_SecurityLevels>(c.nLevel);
        const int nResult = bSend ? Enc(m_a).DORIVE_EnableSRTPSend(m_nChannel, eCipher, c.uCipherKey, eAuth, c.uAuthKey,
                                                                   c.uTag, eLevel, puKey)
                                  : Enc(m_a).DORIVE_EnableSRTPReceive(m_nChannel, eCipher, c.uCipherKey, eAuth,
                                                                      c.uAuthKey, c.uTag, eLevel, puKey);
        EXPECT_EQ(-1, nResult);
        EXPECT_EQ(c.nError, LastError());
    }
    // The count is static, not tied to a channel, so it is zero only if no other engine still
    // holds a direction.
    EXPECT_EQ(0, DAVUModuleSRTP::ActiveDirections());
    EXPECT_FALSE(m_a.Core().ChannelState(m_nChannel)->Decrypting());
}

// The row's name becomes part of the test name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(EncryptionApi, SrtpRefusal, ::testing::ValuesIn(kREFUSALS),
                         [](const ::testing::TestParamInfo<SRefusalCase>& info) { return info.param.szName; });

TEST_F(EncryptionApi, SwitchingFollowsTheChannelAndTheHostsCipher)
{
    // Disabling a direction that was never enabled counts as success, whereas switching on the
    // host's cipher before one is registered is an error.
    EXPECT_EQ(0, Enc(m_a).DORIVE_DisableSRTPSend(m_nChannel));
    EXPECT_EQ(-1, Enc(m_a).DORIVE_SetEncryptionStatus(m_nChannel, true));
    EXPECT_EQ(kVeEncryptionNotInitialized, LastError());
    // Only one channel was created, so number 6 does not exist, and the error names the channel
    // although the SRTP parameters are valid.
    EXPECT_EQ(-1, EnableFull(m_a, 6, true, kKEY_A));
    EXPECT_EQ(kVeChannelNotValid, LastError());

    ASSERT_EQ(0, EnableFull(m_a, m_nChannel, true, kKEY_A));
    // A second enable on an active direction is refused, even with the same key.
    EXPECT_EQ(-1, EnableFull(m_a, m_nChannel, true, kKEY_A));
    EXPECT_EQ(kVeSrtpSwitchRefused, LastError());
    // Authentication only is accepted.
    ASSERT_EQ(0, Enc(m_a).DORIVE_EnableSRTPReceive(m_nChannel, kSrtpCipherNull, 0, kSrtpAuthHmacSha1, 20, 4,
                                                   kSrtpAuthentication, kKEY_A.data()));
    // One for send and one for receive: the refused second enable added nothing.
    EXPECT_EQ(2, DAVUModuleSRTP::ActiveDirections());
    EXPECT_EQ(0, Enc(m_a).DORIVE_DisableSRTPSend(m_nChannel));
    EXPECT_EQ(0, Enc(m_a).DORIVE_DisableSRTPReceive(m_nChannel));
    EXPECT_EQ(0, DAVUModuleSRTP::ActiveDirections());
    EXPECT_FALSE(m_a.Core().ChannelState(m_nChannel)->Decrypting());
}

// A cipher of the host's that marks what passed through it.
class CMarkingCipher : public DAVU_encryption
{
public:
    void encrypt(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override
    {
        Mark(in, out, bytesIn, bytesOut);
    }
    void decrypt(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override
    {
        Mark(in, out, bytesIn, bytesOut);
    }
    void encrypt_rtcp(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override
    {
        Mark(in, out, bytesIn, bytesOut);
    }
    void decrypt_rtcp(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override
    {
        Mark(in, out, bytesIn, bytesOut);
    }
    // The four overrides all end in Mark, so a single zero here shows that neither RTP nor RTCP
    // passed through the cipher in either direction.
    std::atomic<int> m_nCalls{0};

private:
    // Output equals input and the length is unchanged, so the counter is the only trace of a call.
    // The buffers must not overlap, since memcpy does the copy.
    void Mark(unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut)
    {
        memcpy(out, in, static_cast<size_t>(bytesIn));
        *bytesOut = bytesIn;
        m_nCalls.fetch_add(1);
    }
};

// Two engines with crossed keys: speech and RTCP leave protected, libsrtp2 reads them, clear
// RTCP is not let in, and neither the host's cipher nor its removal takes SRTP off a channel.
class SrtpCall : public EncryptionApi
{
protected:
    void SetUp() override
    {
        // Must come first: it creates engine A and the channel that the links and keys below refer
        // to.
        EncryptionApi::SetUp();
        ASSERT_EQ(0, m_b.Init());
        m_nB = m_b.Core().DORIVE_CreateChannel();
        // Each link is built on the engine that receives from it and installed as the transport of
        // the other one: A sends into m_pAtoB, which feeds B.
        m_pAtoB = std::make_unique<CWireLink>(m_b.Core(), m_nB);
        m_pBtoA = std::make_unique<CWireLink>(m_a.Core(), m_nChannel);
        ASSERT_EQ(0, m_a.Core().SetExternalTransport(m_nChannel, m_pAtoB.get()));
        ASSERT_EQ(0, m_b.Core().SetExternalTransport(m_nB, m_pBtoA.get()));
        // A's send key is B's receive key and the reverse. SRTP is on in both directions before
        // DORIVE_StartSend, so no media leaves unprotected.
        ASSERT_EQ(0, EnableFull(m_a, m_nChannel, true, kKEY_A));
        ASSERT_EQ(0, EnableFull(m_a, m_nChannel, false, kKEY_B));
        ASSERT_EQ(0, EnableFull(m_b, m_nB, true, kKEY_B));
        ASSERT_EQ(0, EnableFull(m_b, m_nB, false, kKEY_A));
        // PCMU at 8000 Hz with 160 samples a packet: 20 ms of speech in 160 payload bytes, the
        // figure behind the packet sizes the tests expect.
        ASSERT_GE(m_a.Core().CaptureSide()->SetCoder(m_nChannel, "PCMU", 0, 8000, 160, 64000), 0);
        for (CSteppedEngine* pEngine : {&m_a, &m_b})
        {
            const int nCh = pEngine == &m_a ? m_nChannel : m_nB;
            pEngine->Core().ChannelState(nCh)->RtpModule()->SetRTCPStatus(kRtcpCompound);
            ASSERT_EQ(0, pEngine->Core().DORIVE_StartListen(nCh));
            ASSERT_EQ(0, pEngine->Core().DORIVE_StartPlayout(nCh));
            ASSERT_EQ(0, pEngine->Core().DORIVE_StartSend(nCh));
        }
    }
    void TearDown() override
    {
        // A lives in the base class, whose members are destroyed after this class's links.
        // Terminating both engines here lets them send their last RTCP while the links still
        // exist.
        m_a.Core().DORIVE_Terminate();
        m_b.Core().DORIVE_Terminate();
    }
    // A tone from A's microphone for nBlocks of 10 ms; B's loudspeaker.
    std::vector<short> Talk(int nBlocks)
    {
        const std::vector<short> vecMic = Sine(16000, 160u * static_cast<size_t>(nBlocks), 1000.0, 8000.0);
        // The card's output keeps growing across calls, so the old size marks where this call's
        // samples begin.
        const size_t uStart = m_b.Card()->m_vecOut.size();
        for (int i = 0; i < nBlocks; ++i)
        {
            // Both cards step before the links deliver, so a packet A sends in one block can be
            // heard from B in the next block at the earliest. The clock then moves by the same 10
            // ms the cards have processed.
            m_a.Card()->Step(&vecMic[160u * static_cast<size_t>(i)]);
            m_b.Card()->Step(nullptr);
            m_pAtoB->Deliver();
            m_pBtoA->Deliver();
            m_clock.AdvanceMs(10);
        }
        return std::vector<short>(m_b.Card()->m_vecOut.begin() + static_cast<long>(uStart), m_b.Card()->m_vecOut.end());
    }
    DAVUModuleRtpRtcp& ModuleA() { return *m_a.Core().ChannelState(m_nChannel)->RtpModule(); }

    // The transports outlive the engines, which send their last RTCP as they end.
    std::unique_ptr<CWireLink> m_pAtoB;
    std::unique_ptr<CWireLink> m_pBtoA;
    CSteppedEngine m_b;
    int m_nB = -1;
};

// The packets A sent from index uFrom on, unprotected by libsrtp2 with A's key; every one must be
// accepted.
size_t ReadablePackets(CWireLink& link, bool bRtcp, size_t uFrom, srtp_t ctx)
{
    // Unprotecting works in place and shortens the length, so each packet is copied out first and
    // the link's own record stays as sent.
    const std::vector<Bytes> vecSent = link.Sent(bRtcp);
    size_t uReadable = 0;
    for (size_t u = uFrom; u < vecSent.size(); ++u)
    {
        Bytes vec = vecSent[u];
        int nLength = static_cast<int>(vec.size());
        const srtp_err_status_t status =
            bRtcp ? srtp_unprotect_rtcp(ctx, vec.data(), &nLength) : srtp_unprotect(ctx, vec.data(), &nLength);
        EXPECT_EQ(srtp_err_status_ok, status) << "packet " << u;
        uReadable += status == srtp_err_status_ok ? 1 : 0;
    }
    return uReadable;
}

TEST_F(SrtpCall, SpeechAndRtcpFlowProtectedBothWays)
{
    const std::vector<short> vecOut = Talk(150);
    // The first 8000 samples, half a second at 16 kHz, are left out so that the start of the call
    // does not disturb the measurement.
    const test_support::SToneMeasure tone =
        test_support::MeasureTone(std::vector<int16_t>(vecOut.begin() + 8000, vecOut.end()), 16000);
    EXPECT_NEAR(1000.0, tone.dPeakHz, 2.0);
    EXPECT_GT(tone.dRms, 2000.0);

    ContextPtr pPeer = PeerReceiver(kKEY_A);
    const std::vector<Bytes> vecRtp = m_pAtoB->Sent(false);
    ASSERT_GT(vecRtp.size(), 50u);
    for (const Bytes& vec : vecRtp)
    {
        // 12 bytes of RTP header, 160 of PCMU and the 10-byte tag make 182.
        EXPECT_EQ(182u, vec.size());
    }
    EXPECT_EQ(vecRtp.size(), ReadablePackets(*m_pAtoB, false, 0, pPeer.get()));

    // SRTCP: E flag, a rising index and a 10-byte tag after the compound packet.
    const size_t uRtcpBefore = m_pAtoB->Sent(true).size();
    // Two reports are needed to see the index move from one packet to the next.
    ASSERT_EQ(0, ModuleA().SendRTCP());
    ASSERT_EQ(0, ModuleA().SendRTCP());
    const std::vector<Bytes> vecRtcp = m_pAtoB->Sent(true);
    ASSERT_EQ(uRtcpBefore + 2, vecRtcp.size());
    uint32_t uPrevious = 0;
    for (size_t u = uRtcpBefore; u < vecRtcp.size(); ++u)
    {
        const Bytes& vec = vecRtcp[u];
        // Also keeps the subtraction below from wrapping.
        ASSERT_GT(vec.size(), 28u);
        // The trailer is a 4-byte word and the 10-byte tag. In a 100-byte packet the word fills
        // bytes 86 to 89 and the tag 90 to 99.
        const size_t uAt = vec.size() - 14;
        EXPECT_EQ(0x80, vec[uAt] & 0x80);
        // The top bit is the E flag, so it is masked off the big-endian word: 80 00 00 05 gives
        // index 5.
        const uint32_t uIndex = ((vec[uAt] & 0x7Fu) << 24) | (vec[uAt + 1] << 16) | (vec[uAt + 2] << 8) | vec[uAt + 3];
        if (u > uRtcpBefore)
        {
            EXPECT_EQ(uPrevious + 1, uIndex);
        }
        uPrevious = uIndex;
    }
    EXPECT_EQ(2u, ReadablePackets(*m_pAtoB, true, uRtcpBefore, pPeer.get()));
    // The reports were sent outside Talk, so they must be handed to B here before its statistics
    // are read.
    m_pAtoB->Deliver();
    DAVURTCPSenderInfo info = {};
    EXPECT_EQ(0, m_b.Core().ChannelState(m_nB)->RtpModule()->RemoteRTCPStat(&info));

    // A sender report in clear, as an attacker would send it, is dropped.
    Bytes vecClear(vecRtcp.back().begin(), vecRtcp.back().end() - 14);
    // What goes in is the last report with its 14-byte trailer cut off, so it carries neither
    // index nor tag. It is passed straight to B's core, bypassing the link.
    m_b.Core().RTCPProcess(m_nB, reinterpret_cast<const char*>(vecClear.data()), static_cast<int>(vecClear.size()));
    EXPECT_EQ(kVeDecryptionFailed, m_b.Core().DORIVE_LastError());
}

TEST_F(SrtpCall, TheHostsCipherNeverDisplacesSrtp)
{
    CMarkingCipher cipher;
    ASSERT_EQ(0, Enc(m_a).DORIVE_InitEncryption(&cipher));
    // Both settings of the host's switch are tried while SRTP is active, since either could
    // disturb it.
    ASSERT_EQ(0, Enc(m_a).DORIVE_SetEncryptionStatus(m_nChannel, false));
    ASSERT_EQ(0, Enc(m_a).DORIVE_SetEncryptionStatus(m_nChannel, true));
    Talk(20);
    // Unregisters the cipher before the local object goes out of scope.
    ASSERT_EQ(0, Enc(m_a).DORIVE_InitEncryption(nullptr));
    const size_t uBefore = m_pAtoB->Sent(false).size();
    const std::vector<short> vecOut = Talk(60);
    EXPECT_EQ(0, cipher.m_nCalls.load());
    ContextPtr pPeer = PeerReceiver(kKEY_A);
    const std::vector<Bytes> vecRtp = m_pAtoB->Sent(false);
    // 60 blocks are 600 ms, about 30 packets of 20 ms, so more than 20 new ones show that sending
    // went on after the cipher was removed.
    ASSERT_GT(vecRtp.size(), uBefore + 20);
    // Reading from packet 0 covers the time with the cipher registered as well as the time after
    // its removal.
    EXPECT_EQ(vecRtp.size(), ReadablePackets(*m_pAtoB, false, 0, pPeer.get()));
    EXPECT_TRUE(m_a.Core().ChannelState(m_nChannel)->Decrypting());
    // SRTP goes only when it is switched off.
    EXPECT_EQ(0, Enc(m_a).DORIVE_DisableSRTPSend(m_nChannel));
    Talk(5);
    // 182 less the 10-byte tag: header and payload alone.
    EXPECT_EQ(172u, m_pAtoB->Sent(false).back().size());
}

// Recordings of a protected call hold what crossed the wire: A's outgoing and B's incoming RTP
// are A's SRTP packets, its reports SRTCP, never the clear media.
TEST_F(SrtpCall, RecordingsHoldOnlyTheProtectedForm)
{
    ve_test::CDumpFolder folder;
    DORIVERTP_RTCP& rRtpA = m_a.Api<DORIVERTP_RTCP>();
    DORIVERTP_RTCP& rRtpB = m_b.Api<DORIVERTP_RTCP>();
    // Both dumps start before the first Talk, because the files are later compared with everything
    // the link has carried.
    ASSERT_EQ(0, rRtpA.DORIVE_StartRTPDump(m_nChannel, folder.Path("out.rtp").c_str(), kRtpOutgoing));
    ASSERT_EQ(0, rRtpB.DORIVE_StartRTPDump(m_nB, folder.Path("in.rtp").c_str(), kRtpIncoming));
    Talk(20);
    ASSERT_EQ(0, ModuleA().SendRTCP());
    const Bytes vecReport = m_pAtoB->Sent(true).back();
    // One more block delivers the report to B, so that it reaches the incoming dump before
    // recording stops.
    Talk(1);
    ASSERT_EQ(0, rRtpA.DORIVE_StopRTPDump(m_nChannel, kRtpOutgoing));
    ASSERT_EQ(0, rRtpB.DORIVE_StopRTPDump(m_nB, kRtpIncoming));
    const std::vector<Bytes> vecWire = m_pAtoB->Sent(false);
    ASSERT_GE(vecWire.size(), 10u);
    for (const char* pszName : {"out.rtp", "in.rtp"})
    {
        bool bClean = false;
        const std::vector<ve_test::SDumpRecord> vecRecords = ve_test::ReadDumpRecords(folder.Path(pszName), bClean);
        ASSERT_TRUE(bClean) << pszName;
        // Compares whole packets, byte for byte and in order, so a lost, extra or decrypted packet
        // fails.
        EXPECT_EQ(vecWire, ve_test::DumpedPackets(vecRecords, false)) << pszName;
        const std::vector<Bytes> vecRtcp = ve_test::DumpedPackets(vecRecords, true);
        // A search rather than an equality check, since the engine may have sent other reports of
        // its own during the recording.
        EXPECT_NE(vecRtcp.end(), std::find(vecRtcp.begin(), vecRtcp.end(), vecReport)) << pszName;
    }
}

}  // namespace
