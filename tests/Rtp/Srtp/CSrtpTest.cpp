// Behaviour of CSrtp on its own: refused packets, the key ring, lifetimes and rekeying, the ROC
// and SRTCP index, configuration limits and what reaches the traces.
#include <iomanip>
#include <memory>

#include "SrtpTestTools.h"
#include "support/TraceLines.h"

using namespace srtp_test;

namespace
{
const SProfile g_stDEFAULT = {"AES_CM_128_HMAC_SHA1_80", 16, 10};
const uint32_t uStreamSSRC = 0xCAFE0001;

class CSrtpTest : public SrtpFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SrtpFixture::SetUp());
        m_sender.reset(new CSrtpObject());
        m_receiver.reset(new CSrtpObject());
        ASSERT_NE(nullptr, m_sender->m_pProtect);
        ASSERT_NE(nullptr, m_receiver->m_pProtect);
    }
    void TearDown() override
    {
        m_sender.reset();
        m_receiver.reset();
        SrtpFixture::TearDown();
    }
    void KeyBoth(const Bytes& mki = Bytes())
    {
        ASSERT_EQ(resS_OK, m_sender->Key(g_stDEFAULT, MasterKey(16), MasterSalt(), mki));
        ASSERT_EQ(resS_OK, m_receiver->Key(g_stDEFAULT, MasterKey(16), MasterSalt(), mki));
    }
    Bytes Protected(uint16_t uSeq)
    {
        Bytes packet = BuildRtp(uSeq, uStreamSSRC);
        EXPECT_EQ(resS_OK, m_sender->Protect(packet));
        return packet;
    }

    std::unique_ptr<CSrtpObject> m_sender;
    std::unique_ptr<CSrtpObject> m_receiver;
};

TEST_F(CSrtpTest, RefusedPacketsGiveTheirCodeAndLeaveTheReceiverUsable)
{
    KeyBoth();
    const Bytes first = Protected(10);
    Bytes copy = first;
    ASSERT_EQ(resS_OK, m_receiver->Unprotect(copy));

    const Bytes second = Protected(11);
    Bytes badTag = second;
    badTag.back() ^= 0x01;
    Bytes badPayload = second;
    badPayload[20] ^= 0x80;
    Bytes badHeader = second;
    badHeader[1] ^= 0x01;
    Bytes ccOverrun = second;
    ccOverrun[0] |= 0x0F;  // 15 CSRCs: 72 header bytes, fine for 182; make it short
    ccOverrun.resize(70);
    Bytes extOverrun = second;
    extOverrun[0] |= 0x10;
    extOverrun[14] = 0xFF;  // extension length 0xFFFF words
    extOverrun[15] = 0xFF;
    Bytes extCut = BuildRtp(12, uStreamSSRC, 2, 0, 0, true);
    extCut.resize(22);  // X set, shorter than 16 + 4 * CC

    struct SCase
    {
        const char* m_pszWhat;
        Bytes m_packet;
        QvResult m_resExpected;
    } const astCases[] = {
        {"replay", first, resFE_SRTP_REPLAYED_PACKET},
        {"bad tag", badTag, resFE_SRTP_AUTHENTICATION_FAILED},
        {"bad payload", badPayload, resFE_SRTP_AUTHENTICATION_FAILED},
        {"bad header", badHeader, resFE_SRTP_AUTHENTICATION_FAILED},
        {"11 bytes", Bytes(first.begin(), first.begin() + 11), resFE_INVALID_ARGUMENT},
        {"header, no tag", Bytes(first.begin(), first.begin() + 21), resFE_INVALID_ARGUMENT},
        {"CSRC count past the end", ccOverrun, resFE_INVALID_ARGUMENT},
        {"extension length past the end", extOverrun, resFE_INVALID_ARGUMENT},
        {"extension header cut", extCut, resFE_INVALID_ARGUMENT},
    };
    for (const SCase& rCase : astCases)
    {
        Bytes packet = rCase.m_packet;
        EXPECT_EQ(rCase.m_resExpected, m_receiver->Unprotect(packet)) << rCase.m_pszWhat;
    }
    // None of the refused ones entered the window: the genuine packet 11 still passes once.
    Bytes genuine = second;
    EXPECT_EQ(resS_OK, m_receiver->Unprotect(genuine));
    EXPECT_EQ(BuildRtp(11, uStreamSSRC), genuine);
    genuine = second;
    EXPECT_EQ(resFE_SRTP_REPLAYED_PACKET, m_receiver->Unprotect(genuine));
}

TEST_F(CSrtpTest, ShortPacketsAreRefusedBeforeAnyKeyWork)
{
    // No key at all: a length fault must be found first.
    CSrtpObject bare;
    Bytes shortRtp = BuildRtp(1, uStreamSSRC, 0, 0, 8);  // header and 8 bytes: no room for a tag
    EXPECT_EQ(resFE_INVALID_ARGUMENT, bare.Unprotect(shortRtp));
    Bytes tiny(7, 0x80);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, bare.Protect(tiny));
    tiny = Bytes(7, 0x80);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, bare.ProtectRtcp(tiny));
    Bytes rtcp = BuildRtcp(uStreamSSRC);
    rtcp[3] = 0x40;  // length field beyond the datagram
    EXPECT_EQ(resFE_INVALID_ARGUMENT, bare.ProtectRtcp(rtcp));
    rtcp = BuildRtcp(uStreamSSRC);
    rtcp[2] = 0;
    rtcp[3] = 0;  // length 0 word: header would survive, but SSRC and trailer do not
    rtcp.resize(18);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, bare.UnprotectRtcp(rtcp));
    Bytes whole = BuildRtp(1, uStreamSSRC);
    EXPECT_EQ(resFE_SRTP_NO_MASTER_KEY, bare.Unprotect(whole));
}

TEST_F(CSrtpTest, SrtcpRefusesReplaysBadTagsAndShortPackets)
{
    KeyBoth();
    Bytes first = BuildRtcp(uStreamSSRC, 2);
    ASSERT_EQ(resS_OK, m_sender->ProtectRtcp(first));
    Bytes second = BuildRtcp(uStreamSSRC, 2);
    ASSERT_EQ(resS_OK, m_sender->ProtectRtcp(second));
    Bytes copy = first;
    ASSERT_EQ(resS_OK, m_receiver->UnprotectRtcp(copy));
    copy = first;
    EXPECT_EQ(resFE_SRTP_REPLAYED_PACKET, m_receiver->UnprotectRtcp(copy));
    copy = second;
    copy[10] ^= 1;
    EXPECT_EQ(resFE_SRTP_AUTHENTICATION_FAILED, m_receiver->UnprotectRtcp(copy));
    copy = Bytes(second.begin(), second.end() - 1);
    EXPECT_NE(resS_OK, m_receiver->UnprotectRtcp(copy));
    copy = second;
    EXPECT_EQ(resS_OK, m_receiver->UnprotectRtcp(copy));
    EXPECT_EQ(BuildRtcp(uStreamSSRC, 2), copy);
}

TEST_F(CSrtpTest, DisabledComponentLeavesPacketsUntouched)
{
    KeyBoth();
    ASSERT_EQ(resS_OK, m_sender->m_pCfg->EnableSrtp(false));
    Bytes packet = BuildRtp(5, uStreamSSRC);
    EXPECT_EQ(resSW_SRTP_DISABLED, m_sender->Protect(packet));
    EXPECT_EQ(BuildRtp(5, uStreamSSRC), packet);
    Bytes rtcp = BuildRtcp(uStreamSSRC);
    EXPECT_EQ(resSW_SRTP_DISABLED, m_sender->ProtectRtcp(rtcp));
    EXPECT_EQ(BuildRtcp(uStreamSSRC), rtcp);
}

TEST_F(CSrtpTest, KeysAreChosenByIndexRangeAndMki)
{
    const Bytes keyA = MasterKey(16, 0x01);
    const Bytes keyB = MasterKey(16, 0x77);
    // Sender and receiver each hold A for indexes 0..99 and B from 100 on.
    for (CSrtpObject* p : {m_sender.get(), m_receiver.get()})
    {
        ASSERT_EQ(resS_OK, p->AddKey(ISrtpCfg::eALL_CTX, keyA, MasterSalt(), Bytes(), 0, 99));
        ASSERT_EQ(resS_OK, p->AddKey(ISrtpCfg::eALL_CTX, keyB, MasterSalt(), Bytes(), 100, ~0ull));
    }
    CSrtpObject onlyB;
    ASSERT_EQ(resS_OK, onlyB.AddKey(ISrtpCfg::eALL_CTX, keyB, MasterSalt(), Bytes(), 100, ~0ull));
    for (uint16_t uSeq : {98, 99, 100, 101})
    {
        Bytes packet = Protected(uSeq);
        Bytes forB = packet;
        EXPECT_EQ(resS_OK, m_receiver->Unprotect(packet)) << uSeq;
        EXPECT_EQ(uSeq < 100 ? resFE_SRTP_NO_MATCHING_MASTER_KEY : resS_OK, onlyB.Unprotect(forB)) << uSeq;
    }

    // A range that wraps: To below From holds both ends.
    CSrtpObject wrapped;
    ASSERT_EQ(resS_OK, wrapped.AddKey(ISrtpCfg::eSRTP_ENCRYPT, keyA, MasterSalt(), Bytes(), 60000, 10));
    Bytes inside = BuildRtp(5, uStreamSSRC);
    EXPECT_EQ(resS_OK, wrapped.Protect(inside));
    Bytes outside = BuildRtp(30000, uStreamSSRC);
    EXPECT_EQ(resFE_SRTP_NO_MATCHING_MASTER_KEY, wrapped.Protect(outside));

    // With an MKI the receiver picks the key the packet names.
    CSrtpObject mkiSender;
    CSrtpObject mkiReceiver;
    for (CSrtpObject* p : {&mkiSender, &mkiReceiver})
    {
        ASSERT_EQ(resS_OK, p->m_pCfg->EnableMki(ISrtpCfg::eALL_CTX, true, 2));
    }
    ASSERT_EQ(resS_OK, mkiSender.AddKey(ISrtpCfg::eALL_CTX, keyA, MasterSalt(), Bytes{0, 1}));
    ASSERT_EQ(resS_OK, mkiReceiver.AddKey(ISrtpCfg::eALL_CTX, keyA, MasterSalt(), Bytes{0, 1}));
    ASSERT_EQ(resS_OK, mkiReceiver.AddKey(ISrtpCfg::eALL_CTX, keyB, MasterSalt(), Bytes{0, 2}));
    Bytes named = BuildRtp(7, uStreamSSRC);
    ASSERT_EQ(resS_OK, mkiSender.Protect(named));
    EXPECT_EQ(0x00, named[named.size() - 12]);
    EXPECT_EQ(0x01, named[named.size() - 11]);
    EXPECT_EQ(resS_OK, mkiReceiver.Unprotect(named));
    Bytes renamed = BuildRtp(8, uStreamSSRC);
    ASSERT_EQ(resS_OK, mkiSender.Protect(renamed));
    renamed[renamed.size() - 11] = 0x03;  // no key has this MKI
    EXPECT_EQ(resFE_SRTP_NO_MATCHING_MASTER_KEY, mkiReceiver.Unprotect(renamed));
}

TEST_F(CSrtpTest, FifthKeyOverwritesTheOldestOfTheRing)
{
    for (uint8_t i = 0; i < 5; ++i)
    {
        ASSERT_EQ(resS_OK, m_receiver->AddKey(ISrtpCfg::eSRTP_DECRYPT, MasterKey(16, i), MasterSalt()));
    }
    ISrtpCfg::SCryptoCtxInfo stInfo;
    ASSERT_EQ(resS_OK, m_receiver->m_pCfg->GetConfigAndCryptoCtxInfo(ISrtpCfg::eSRTP_DECRYPT, &stInfo));
    EXPECT_EQ(4u, stInfo.m_uNbMasterKeys);
    EXPECT_EQ(1u, stInfo.m_uNextKeyPosition);
    // The newest key is tried first, so a packet of key 4 and of key 1 both pass; key 0 is gone.
    for (uint8_t i = 0; i < 5; ++i)
    {
        CSrtpObject sender;
        ASSERT_EQ(resS_OK, sender.AddKey(ISrtpCfg::eSRTP_ENCRYPT, MasterKey(16, i), MasterSalt()));
        Bytes packet = BuildRtp(static_cast<uint16_t>(200 + i), uStreamSSRC);
        ASSERT_EQ(resS_OK, sender.Protect(packet));
        // Only the newest qualifying key is taken (no fall-back on a tag mismatch).
        EXPECT_EQ(i == 4 ? resS_OK : resFE_SRTP_AUTHENTICATION_FAILED, m_receiver->Unprotect(packet)) << int(i);
    }
}

TEST_F(CSrtpTest, ExpiredKeyFailsEvenWhenAnOlderKeyWouldQualify)
{
    ASSERT_EQ(resS_OK, m_sender->AddKey(ISrtpCfg::eSRTP_ENCRYPT, MasterKey(16, 1), MasterSalt()));
    ASSERT_EQ(resS_OK, m_sender->m_pCfg->SelectMasterKey(ISrtpCfg::eSRTP_ENCRYPT));
    ASSERT_EQ(resS_OK, m_sender->m_pKey->SetMasterKey(MasterKey(16, 2).data(), 16));
    ASSERT_EQ(resS_OK, m_sender->m_pKey->SetRtpMasterKeyMaxLifetime(3));
    ASSERT_EQ(resS_OK, m_sender->m_pCfg->RegisterSelectedMasterKey());
    for (uint16_t uSeq = 1; uSeq <= 4; ++uSeq)
    {
        Bytes packet = BuildRtp(uSeq, uStreamSSRC);
        EXPECT_EQ(uSeq <= 3 ? resS_OK : resFE_SRTP_KEY_LIFETIME_EXPIRED, m_sender->Protect(packet)) << uSeq;
    }
}

struct SRekeyLog
{
    std::vector<unsigned long long> m_vecIndexes;
    unsigned long long m_uNewWaterMark = 0;
};

void OnRekey(unsigned long long uIndex, void* pOpaque, unsigned long long* puWaterMark)
{
    SRekeyLog* pLog = static_cast<SRekeyLog*>(pOpaque);
    pLog->m_vecIndexes.push_back(uIndex);
    if (pLog->m_uNewWaterMark != 0)
    {
        *puWaterMark = pLog->m_uNewWaterMark;
        pLog->m_uNewWaterMark = 0;
    }
}

TEST_F(CSrtpTest, RekeyCallbackFiresOncePerWatermark)
{
    SRekeyLog log;
    log.m_uNewWaterMark = 5;  // the first call moves the mark once
    ASSERT_EQ(resS_OK, m_sender->m_pCfg->RegisterRekeyAction(ISrtpCfg::eALL_CTX, &OnRekey, &log));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_sender->m_pCfg->RegisterRekeyAction(ISrtpCfg::eSRTP_DECRYPT, &OnRekey, &log));
    ASSERT_EQ(resS_OK, m_sender->m_pCfg->SelectMasterKey(ISrtpCfg::eSRTP_ENCRYPT));
    ASSERT_EQ(resS_OK, m_sender->m_pKey->SetMasterKey(MasterKey(16).data(), 16));
    ASSERT_EQ(resS_OK, m_sender->m_pKey->SetRekeyWaterMark(2));
    ASSERT_EQ(resS_OK, m_sender->m_pCfg->RegisterSelectedMasterKey());
    std::vector<QvResult> vecResults;
    for (uint16_t uSeq = 100; uSeq < 110; ++uSeq)
    {
        Bytes packet = BuildRtp(uSeq, uStreamSSRC);
        vecResults.push_back(m_sender->Protect(packet));
    }
    const std::vector<QvResult> vecExpected = {
        resS_OK, resSW_SRTP_REKEY_NEEDED, resS_OK, resS_OK, resSW_SRTP_REKEY_NEEDED, resS_OK, resS_OK, resS_OK, resS_OK,
        resS_OK};
    EXPECT_EQ(vecExpected, vecResults);
    EXPECT_EQ((std::vector<unsigned long long>{101, 104}), log.m_vecIndexes);
}

TEST_F(CSrtpTest, RocFollowsTheWrapAndTheInitialValues)
{
    KeyBoth();
    // Sender starts at ROC 7; the receiver is told ROC 7 alone and takes it as it is.
    ASSERT_EQ(resS_OK, m_sender->m_pCfg->SetSrtpEncryptInitialRoc(7));
    ASSERT_EQ(resS_OK, m_receiver->m_pCfg->SetSrtpDecryptInitialRoc(7));
    Bytes packet = Protected(65535);
    EXPECT_EQ(resS_OK, m_receiver->Unprotect(packet));
    packet = Protected(0);
    EXPECT_EQ(resS_OK, m_receiver->Unprotect(packet));
    unsigned uRoc = 0;
    ASSERT_EQ(resS_OK, m_sender->m_pCfg->GetSrtpEncryptCurrentRoc(&uRoc));
    EXPECT_EQ(8u, uRoc);

    // A receiver given ROC 8 and sequence 65500 estimates: 65535 then is ROC 7, 3 is ROC 8.
    CSrtpObject late;
    ASSERT_EQ(resS_OK, late.Key(g_stDEFAULT, MasterKey(16), MasterSalt()));
    ASSERT_EQ(resS_OK, late.m_pCfg->SetSrtpDecryptInitialRoc(8));
    ASSERT_EQ(resS_OK, late.m_pCfg->SetSrtpDecryptInitialSeq(2));
    CSrtpObject sender;
    ASSERT_EQ(resS_OK, sender.Key(g_stDEFAULT, MasterKey(16), MasterSalt()));
    ASSERT_EQ(resS_OK, sender.m_pCfg->SetSrtpEncryptInitialRoc(7));
    Bytes pre = BuildRtp(65535, uStreamSSRC);
    ASSERT_EQ(resS_OK, sender.Protect(pre));
    Bytes post = BuildRtp(3, uStreamSSRC);
    ASSERT_EQ(resS_OK, sender.Protect(post));
    EXPECT_EQ(resS_OK, late.Unprotect(post));
    EXPECT_EQ(resS_OK, late.Unprotect(pre));
    ISrtpCfg::SCryptoCtxInfo stInfo;
    ASSERT_EQ(resS_OK, late.m_pCfg->GetConfigAndCryptoCtxInfo(ISrtpCfg::eSRTP_DECRYPT, &stInfo));
    EXPECT_EQ(8u, stInfo.m_uRoc);
    EXPECT_EQ(3u, stInfo.m_uHighestSeq);
}

TEST_F(CSrtpTest, SrtcpIndexWrapsAndAdvancesEvenWithoutAKey)
{
    CSrtpObject bare;
    ASSERT_EQ(resS_OK, bare.m_pCfg->SetSrtcpEncryptInitialIndex(0x7FFFFFFF));
    Bytes rtcp = BuildRtcp(uStreamSSRC);
    EXPECT_EQ(resFE_SRTP_NO_MASTER_KEY, bare.ProtectRtcp(rtcp));
    unsigned uIndex = 1;
    ASSERT_EQ(resS_OK, bare.m_pCfg->GetSrtcpEncryptCurrentIndex(&uIndex));
    EXPECT_EQ(0u, uIndex);

    // E flag: set with AES-CM, clear with the null cipher, and the payload stays readable then.
    KeyBoth();
    rtcp = BuildRtcp(uStreamSSRC);
    ASSERT_EQ(resS_OK, m_sender->ProtectRtcp(rtcp));
    EXPECT_EQ(0x80, rtcp[BuildRtcp(uStreamSSRC).size()] & 0x80);
    ASSERT_EQ(resS_OK, m_sender->m_pCfg->SetEncryptionTransform(ISrtpCfg::eSRTCP_ENCRYPT, ISrtpCfg::eENCRYPTION_NULL));
    rtcp = BuildRtcp(uStreamSSRC);
    ASSERT_EQ(resS_OK, m_sender->ProtectRtcp(rtcp));
    const size_t uPlain = BuildRtcp(uStreamSSRC).size();
    EXPECT_EQ(BuildRtcp(uStreamSSRC), Bytes(rtcp.begin(), rtcp.begin() + uPlain));
    EXPECT_EQ(0x00, rtcp[uPlain] & 0x80);
    EXPECT_EQ(resS_OK, m_receiver->UnprotectRtcp(rtcp));
    EXPECT_EQ(BuildRtcp(uStreamSSRC), rtcp);
}

TEST_F(CSrtpTest, NullAuthenticationAddsNoTagAndChecksNoReplay)
{
    for (CSrtpObject* p : {m_sender.get(), m_receiver.get()})
    {
        ASSERT_EQ(resS_OK, p->m_pCfg->SetAuthenticationTransform(ISrtpCfg::eALL_CTX, ISrtpCfg::eAUTHENTICATION_NULL));
    }
    unsigned short uTrailer = 99;
    ASSERT_EQ(resS_OK, m_sender->m_pCfg->GetTrailerLength(ISrtpCfg::eSRTP_ENCRYPT, &uTrailer));
    EXPECT_EQ(0u, uTrailer);
    ASSERT_EQ(resS_OK, m_sender->m_pCfg->GetTrailerLength(ISrtpCfg::eSRTCP_ENCRYPT, &uTrailer));
    EXPECT_EQ(4u, uTrailer);
    KeyBoth();
    const Bytes packet = Protected(40);
    EXPECT_EQ(BuildRtp(40, uStreamSSRC).size(), packet.size());
    for (int i = 0; i < 2; ++i)
    {
        Bytes copy = packet;
        EXPECT_EQ(resS_OK, m_receiver->Unprotect(copy));
        EXPECT_EQ(BuildRtp(40, uStreamSSRC), copy);
    }
    // Back to HMAC-SHA1: the tag comes back with a usable length, never 0 bytes.
    ASSERT_EQ(resS_OK,
              m_sender->m_pCfg->SetAuthenticationTransform(ISrtpCfg::eALL_CTX, ISrtpCfg::eAUTHENTICATION_HMAC_SHA1));
    ASSERT_EQ(resS_OK, m_sender->m_pCfg->GetTrailerLength(ISrtpCfg::eSRTP_ENCRYPT, &uTrailer));
    EXPECT_EQ(10u, uTrailer);
}

TEST_F(CSrtpTest, KeyDerivationRateRederivesWhenIndexShiftedByRateChanges)
{
    ASSERT_EQ(resS_OK, m_sender->m_pCfg->SelectMasterKey(ISrtpCfg::eALL_CTX));
    ASSERT_EQ(resS_OK, m_sender->m_pKey->SetMasterKey(MasterKey(16).data(), 16));
    ASSERT_EQ(resS_OK, m_sender->m_pKey->SetKeyDerivationRate(4));
    ASSERT_EQ(resS_OK, m_sender->m_pCfg->RegisterSelectedMasterKey());
    ISrtpCfg::SCryptoCtxInfo stInfo;
    for (uint16_t uSeq : {15, 16, 31, 40})
    {
        Bytes packet = BuildRtp(uSeq, uStreamSSRC);
        ASSERT_EQ(resS_OK, m_sender->Protect(packet));
        ASSERT_EQ(resS_OK, m_sender->m_pCfg->GetConfigAndCryptoCtxInfo(ISrtpCfg::eSRTP_ENCRYPT, &stInfo));
        EXPECT_EQ(uSeq >> 4, stInfo.m_uLastKeyDerivationIndex) << uSeq;
    }
}

TEST_F(CSrtpTest, ConfigurationRefusesValuesOutsideTheirRanges)
{
    ISrtpCfg* p = m_sender->m_pCfg;
    using E = ISrtpCfg;
    struct SCase
    {
        const char* m_pszWhat;
        QvResult m_res;
    } const astCases[] = {
        {"enc key 24", p->SetSessionEncryptionKeyLength(E::eALL_CTX, 24)},
        {"enc key 20", p->SetSessionEncryptionKeyLength(E::eALL_CTX, 20)},
        {"enc key ctx 5", p->SetSessionEncryptionKeyLength(static_cast<E::ESrtpCtx>(5), 16)},
        {"salt 14", p->SetSessionSaltKeyLength(E::eSRTP_DECRYPT, 14)},
        {"salt 12", p->SetSessionSaltKeyLength(E::eSRTP_DECRYPT, 12)},
        {"tag 0", p->SetAuthenticationTagLength(E::eSRTP_ENCRYPT, 0)},
        {"tag 20", p->SetAuthenticationTagLength(E::eSRTP_ENCRYPT, 20)},
        {"tag 21", p->SetAuthenticationTagLength(E::eSRTP_ENCRYPT, 21)},
        {"auth key 101", p->SetSessionAuthenticationKeyLength(E::eSRTP_ENCRYPT, 101)},
        {"prefix 17", p->SetAuthenticationPrefixLength(E::eSRTP_ENCRYPT, 17)},
        {"mki 0", p->EnableMki(E::eSRTP_ENCRYPT, true, 0)},
        {"mki 5", p->EnableMki(E::eSRTP_ENCRYPT, true, 5)},
        {"prf 0", p->SetKeyDerivationPRF(E::eSRTP_ENCRYPT, static_cast<E::EKeyDerivationPrf>(0))},
        {"encryption 2", p->SetEncryptionTransform(E::eSRTP_ENCRYPT, static_cast<E::EEncryptionTransform>(2))},
        {"trailer ctx 4",
         [p] {
             unsigned short u = 0;
             return p->GetTrailerLength(E::eALL_CTX, &u);
         }()},
    };
    const QvResult aresExpected[] = {resS_OK,
                                     resFE_INVALID_ARGUMENT,
                                     resFE_INVALID_ARGUMENT,
                                     resS_OK,
                                     resFE_INVALID_ARGUMENT,
                                     resFE_INVALID_ARGUMENT,
                                     resS_OK,
                                     resFE_INVALID_ARGUMENT,
                                     resFE_INVALID_ARGUMENT,
                                     resFE_INVALID_ARGUMENT,
                                     resFE_INVALID_ARGUMENT,
                                     resFE_INVALID_ARGUMENT,
                                     resFE_INVALID_ARGUMENT,
                                     resFE_INVALID_ARGUMENT,
                                     resFE_INVALID_ARGUMENT};
    for (size_t i = 0; i < sizeof(aresExpected) / sizeof(aresExpected[0]); ++i)
    {
        EXPECT_EQ(aresExpected[i], astCases[i].m_res) << astCases[i].m_pszWhat;
    }
    unsigned short uTrailer = 0;
    ASSERT_EQ(resS_OK, p->EnableMki(E::eSRTP_ENCRYPT, true, 4));
    ASSERT_EQ(resS_OK, p->GetTrailerLength(E::eSRTP_ENCRYPT, &uTrailer));
    EXPECT_EQ(4u + 20u, uTrailer);
}

TEST_F(CSrtpTest, MasterKeyLoadingFollowsSelectThenRegister)
{
    ISrtpCfg* p = m_sender->m_pCfg;
    EXPECT_EQ(resFE_SRTP_NO_MASTER_KEY_SELECTED, p->RegisterSelectedMasterKey());
    EXPECT_EQ(resFE_SRTP_NO_MASTER_KEY_SELECTED, m_sender->m_pKey->SetMasterKey(MasterKey(16).data(), 16));
    ASSERT_EQ(resS_OK, p->SelectMasterKey(ISrtpCfg::eSRTP_ENCRYPT));
    EXPECT_EQ(resFE_SRTP_MASTER_KEY_ALREADY_SELECTED, p->SelectMasterKey(ISrtpCfg::eSRTP_DECRYPT));
    EXPECT_EQ(resS_OK, p->SelectMasterKey(ISrtpCfg::eSRTP_ENCRYPT));
    // Without key bytes the key is refused and stays selected.
    EXPECT_EQ(resFE_SRTP_INVALID_MASTER_KEY, p->RegisterSelectedMasterKey());
    ASSERT_EQ(resS_OK, m_sender->m_pKey->SetMasterKey(MasterKey(16).data(), 16));
    EXPECT_EQ(resS_OK, p->RegisterSelectedMasterKey());
    EXPECT_EQ(resFE_SRTP_NO_MASTER_KEY_SELECTED, p->RegisterSelectedMasterKey());
}

std::string Hex(const Bytes& bytes, bool bUpper)
{
    std::ostringstream os;
    os << std::hex << std::setfill('0') << (bUpper ? std::uppercase : std::nouppercase);
    for (uint8_t u : bytes)
    {
        os << std::setw(2) << static_cast<unsigned>(u);
    }
    return os.str();
}

TEST_F(CSrtpTest, NoKeyMaterialReachesTheTraces)
{
    test_support::CTraceLines::Instance().Clear();
    QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
    const uint32_t uMask = g_stSrtp.uLevelMask;
    const bool bEnabled = g_stSrtp.bEnabled;
    g_stSrtp.uLevelMask = eTRACE_LEVEL_ALL;
    g_stSrtp.bEnabled = true;
    const Bytes key = MasterKey(16);
    const Bytes salt = MasterSalt();
    KeyBoth();
    Bytes packet = Protected(1);
    packet.back() ^= 1;
    m_receiver->Unprotect(packet);
    ASSERT_EQ(resFE_SRTP_NO_MASTER_KEY_SELECTED, m_sender->m_pKey->SetMasterKey(key.data(), 16));
    QvTraceSetNewOutputHandler(nullptr);
    g_stSrtp.uLevelMask = uMask;
    g_stSrtp.bEnabled = bEnabled;
    CAes aes;
    Bytes sessionKey(16);
    ASSERT_EQ(resS_OK, CSrtp::DeriveSessionKey(aes, key.data(), 16, salt.data(), 14, 0, 0, sessionKey.data(), 16));
    const auto lines = test_support::CTraceLines::Instance().Lines();
    EXPECT_FALSE(lines.empty());
    for (const Bytes& secret : {key, salt, sessionKey})
    {
        for (bool bUpper : {false, true})
        {
            EXPECT_FALSE(test_support::CTraceLines::Instance().Contains(Hex(secret, bUpper).substr(0, 8)));
        }
        EXPECT_FALSE(test_support::CTraceLines::Instance().Contains(std::string(secret.begin(), secret.begin() + 4)));
    }
}
}  // namespace
