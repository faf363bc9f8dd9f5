/*
 * Runs audio sessions with SRTP keys set by hand and checks them against libsrtp as an independent
 * peer. KeyedSession prepares a G.729 session, gives both directions the same key, enables SRTP
 * and starts the mode; each test then works on the interface it returns. Packets pushed into the
 * recording engine must be decryptable by the peer, and packets protected by the peer must reach
 * the engine as plain RTP. The remaining tests cover refused configurations and keys, and the
 * absence of key bytes from the traces.
 */
#include "LibSrtpPeer.h"
#include "MteiDavuFixture.h"

using mtei_test::MteiDavuFixture;
using mtei_test::SMediaConfig;
using mtei_test::Transports;
using rtp_test::Bytes;
typedef IMspMediaEngineSessionSrtpCfg ISrtpSessionCfg;

using mtei_test::CLibSrtpPeer;
using mtei_test::KeyAndSalt;

namespace
{
class CAudioSessionDavuSrtpTest : public MteiDavuFixture
{
protected:
    // A session configured as the proxy does: media, SRTP for both directions, then the mode.
    ISrtpSessionCfg* KeyedSession(bool bTag32)
    {
        IMspMediaEngineSession* pSession = NewSession();
        // The newest transport is taken as the one of the session just created, so it has to be
        // read before another session is made.
        m_pTransport = Transports().back();
        m_nChannel = Channel(pSession);
        SMediaConfig stG729(eME_G729, 20, 18, 18);
        Prepare(pSession, {stG729});
        ISrtpSessionCfg* pSrtp = nullptr;
        EXPECT_EQ(resS_OK, pSession->QueryIf(&IID_IMspMediaEngineSessionSrtpCfg, reinterpret_cast<void**>(&pSrtp)));
        // Holds 30 bytes, a 16-byte master key followed by a 14-byte salt. The key structures
        // point into this buffer, so it must outlive the AddKey calls.
        Bytes vecKeyAndSalt = KeyAndSalt();
        // One key serves both directions, which lets the peer use the same material for receiving
        // and for sending.
        for (EMediaDirection eDirection : {eMD_OUTGOING, eMD_INCOMING})
        {
            ISrtpSessionCfg::SSrtpConfig stConfig;
            // Length in bytes: 4 for the 32-bit tag, 10 for the 80-bit one. The configuration goes
            // in before the key because AddKey checks a key against it.
            stConfig.m_uAuthTagLength = bTag32 ? 4 : 10;
            stConfig.m_uMkiLength = 0;
            EXPECT_EQ(resS_OK, pSrtp->SetSrtpConfiguration(eDirection, stConfig));
            ISrtpSessionCfg::SSrtpKey stKey;
            stKey.m_puMasterKey = vecKeyAndSalt.data();
            stKey.m_uMasterKeyLength = 16;
            stKey.m_puMasterSalt = vecKeyAndSalt.data() + 16;
            stKey.m_uMasterSaltLength = 14;
            // 2^48 packets is the most that SRTP allows under one master key.
            stKey.m_uLifetime = 1ull << 48;
            EXPECT_EQ(resS_OK, pSrtp->AddKey(eDirection, stKey));
        }
        EXPECT_EQ(resS_OK, pSrtp->EnableSrtp(true));
        EXPECT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_G729));
        m_vecSrtp.push_back(pSrtp);
        return pSrtp;
    }
    void TearDown() override
    {
        // The interfaces are released while the fixture's engine still exists; the base takes that
        // down afterwards.
        for (ISrtpSessionCfg* p : m_vecSrtp)
        {
            p->ReleaseIfRef();
        }
        MteiDavuFixture::TearDown();
    }

    rtp_test::CTestTransport* m_pTransport = nullptr;
    int m_nChannel = -1;
    // Owns the reference from each KeyedSession call, so tests must not release the pointer they
    // are given.
    std::vector<ISrtpSessionCfg*> m_vecSrtp;
};

TEST_F(CAudioSessionDavuSrtpTest, SdesKeyedPacketsInteroperateWithLibsrtpBothWays)
{
    for (bool bTag32 : {false, true})
    {
        SCOPED_TRACE(bTag32 ? "AES_CM_128_HMAC_SHA1_32" : "AES_CM_128_HMAC_SHA1_80");
        KeyedSession(bTag32);
        // 32 is the 12-byte RTP header plus 20 bytes of G.729 payload.
        ASSERT_EQ(32, m_pEngine->PushFrame(m_nChannel, std::vector<uint8_t>(20, 0x5A)));
        // Sending happens on another thread, hence the wait. Each round has a fresh transport, so
        // its count starts from zero.
        ASSERT_TRUE(WaitFor([&] { return SentRtp(m_pTransport).size() == 1; }));
        Bytes vecSent = SentRtp(m_pTransport)[0];
        // The tag is appended to the 32 plain bytes, giving 42 with the 80-bit suite and 36 with
        // the 32-bit one.
        EXPECT_EQ(32u + (bTag32 ? 4 : 10), vecSent.size());
        CLibSrtpPeer receiver(bTag32, KeyAndSalt(), true);
        ASSERT_EQ(srtp_err_status_ok, receiver.m_status);
        ASSERT_TRUE(receiver.Unprotect(vecSent));
        EXPECT_EQ(Bytes(20, 0x5A), Bytes(vecSent.begin() + 12, vecSent.end()));

        CLibSrtpPeer sender(bTag32, KeyAndSalt(), false);
        // The engine's record carries over from the first round to the second, so growth is
        // measured from here.
        const size_t uBefore = m_pEngine->Received().size();
        for (uint16_t uSeq = 100; uSeq < 104; ++uSeq)
        {
            // Version 2, payload type 18, the sequence number high byte first, a zero timestamp
            // and a fixed SSRC. Four packets in a row let the stack accept the new source.
            Bytes vec = {0x80, 18,  static_cast<uint8_t>(uSeq >> 8), static_cast<uint8_t>(uSeq), 0, 0, 0, 0, 0x12, 0x34,
                         0x56, 0x78};
            // Fills the 20 payload bytes with the sequence number. The last packet has 103, so
            // byte 20 of what the engine receives must read 103 once decrypted.
            vec.resize(32, static_cast<uint8_t>(uSeq));
            Inject(m_pTransport, sender.Protect(vec));
        }
        const std::vector<CRecordingVoiceEngine::SReceivedPacket> vecReceived = m_pEngine->Received();
        ASSERT_GT(vecReceived.size(), uBefore);
        EXPECT_EQ(32u, vecReceived.back().vecBytes.size());
        EXPECT_EQ(103, vecReceived.back().vecBytes[20]) << "the engine gets the plain payload";
    }
}

TEST_F(CAudioSessionDavuSrtpTest, UnsupportedSuitesAndUnauthenticatedSrtpAreRefused)
{
    ISrtpSessionCfg* pSrtp = KeyedSession(false);
    ISrtpSessionCfg::SSrtpConfig stF8;
    stF8.m_stCryptoSuite.m_eEncryption = 3;
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pSrtp->SetSrtpConfiguration(eMD_OUTGOING, stF8));
    ISrtpSessionCfg::SSrtpConfig stUnauthenticated;
    stUnauthenticated.m_bAuthenticateSrtp = false;
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pSrtp->SetSrtpConfiguration(eMD_OUTGOING, stUnauthenticated));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pSrtp->GetSrtpCapabilities(nullptr));
    ISrtpSessionCfg::SSrtpCaps stCaps;
    ASSERT_EQ(resS_OK, pSrtp->GetSrtpCapabilities(&stCaps));
    // A single suite is listed, although KeyedSession gets both tag lengths accepted.
    EXPECT_EQ(1u, stCaps.m_vecSuites.GetSize());
}

TEST_F(CAudioSessionDavuSrtpTest, KeysAreCheckedAgainstTheKeptConfigurationAndNeverTraced)
{
    ISrtpSessionCfg* pSrtp = KeyedSession(false);
    Bytes vecLong(30, 0x42);
    Bytes vecKeyAndSalt = KeyAndSalt();
    struct SCase
    {
        const char* pszName;
        uint32_t uKeyLength;
        uint64_t uLifetime;
        uint64_t uWatermark;
        uint64_t uFrom;
        uint64_t uTo;
        QvResult resExpected;
    };
    // The lifetime must exceed the watermark: 1000 against 1000 is refused, 1000 against 999
    // passes. An index of ~0 stands for one not given, so a from of 5 with no to is incomplete.
    const SCase astCases[] = {
        {"30-byte master key", 30, 0, 0, ~0ull, ~0ull, resFE_INVALID_ARGUMENT},
        {"lifetime equal to the watermark", 16, 1000, 1000, ~0ull, ~0ull, resFE_INVALID_ARGUMENT},
        {"lifetime above the watermark", 16, 1000, 999, ~0ull, ~0ull, resS_OK},
        {"lifetime 2^48 keys both contexts", 16, 1ull << 48, 0, ~0ull, ~0ull, resS_OK},
        {"from without to", 16, 0, 0, 5, ~0ull, resFE_INVALID_ARGUMENT},
    };
    // Drops the lines from the session's set-up, so the checks below see the traces of these
    // AddKey calls alone.
    test_support::CTraceLines::Instance().Clear();
    for (const SCase& r : astCases)
    {
        ISrtpSessionCfg::SSrtpKey stKey;
        stKey.m_puMasterKey = r.uKeyLength == 30 ? vecLong.data() : vecKeyAndSalt.data();
        stKey.m_uMasterKeyLength = r.uKeyLength;
        stKey.m_puMasterSalt = vecKeyAndSalt.data() + 16;
        stKey.m_uMasterSaltLength = 14;
        stKey.m_uLifetime = r.uLifetime;
        stKey.m_uWatermark = r.uWatermark;
        stKey.m_uFromIndex = r.uFrom;
        stKey.m_uToIndex = r.uTo;
        EXPECT_EQ(r.resExpected, pSrtp->AddKey(eMD_OUTGOING, stKey)) << r.pszName;
    }
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("AddKey-FAILED: Master key incorrect"));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("AddKey-FAILED: Key lifetime & watermark incorrect"));
    // Hexadecimal can be printed in either letter case, so both are searched for.
    EXPECT_FALSE(test_support::CTraceLines::Instance().Contains("e1e8efb6")) << "no key bytes in the traces";
    EXPECT_FALSE(test_support::CTraceLines::Instance().Contains("E1E8EF"));
}
}  // namespace
