#include <srtp2/srtp.h>
#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Crypto/CBase64.h"
#include "MspStreamTestSupport.h"
#include "Sce/SceMsp/CMspSdesKeys.h"
#include "Sdp/SdpMgmt/CSdpCapabilitiesMgr.h"
#include "support/MspEngineStandIn.h"
#include "support/MspSrtpPeer.h"
#include "support/TraceLines.h"

namespace
{
using msp_test::Caps;
using test_support::CSrtpCfgStandIn;
using test_support::ExpectRtpFlows;
typedef IMspMediaEngineSessionSrtpCfg::SSrtpConfig SSrtpConfig;

// Gives the whole line as it would stand in an SDP body, "a=crypto:" in front and CRLF at the end.
// It works on a copy because the argument is const, and it checks that the attribute validates
// before its text is used.
std::string Line(const CSdpFieldAttributeCrypto& rCrypto)
{
    CSdpFieldAttributeCrypto copy(rCrypto);
    EXPECT_TRUE(copy.Validate());
    CBlob blob;
    copy.Serialize(blob);
    return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

// The text after "a=crypto:".
CSdpFieldAttributeCrypto Crypto(const std::string& rstrText)
{
    // The parse result starts at 0 and must still be 0 afterwards, so text that the SDP parser
    // rejects fails here and not in the step under test.
    CSdpFieldAttributeCrypto crypto;
    const char* psz = rstrText.c_str();
    int nResult = 0;
    crypto.Parse(psz, nResult);
    EXPECT_EQ(0, nResult) << rstrText;
    EXPECT_TRUE(crypto.Validate()) << rstrText;
    return crypto;
}

// Base64 text of the bytes. The output buffer holds 128 characters, enough for 96 input bytes; the
// callers pass 29 to 31. Thirty bytes give exactly 40 characters without padding, while 29 and 31
// bytes end in "=" signs.
std::string KeyText(const std::vector<uint8_t>& rvecBytes)
{
    CBase64 base64;
    uint8_t auOut[128];
    unsigned uLength = 0;
    unsigned uEnd = 0;
    EXPECT_EQ(resS_OK, base64.Begin(CCipher::eENCRYPT, CCipher::eECB, nullptr, 0, nullptr, 0));
    EXPECT_EQ(resS_OK, base64.Update(rvecBytes.data(), static_cast<unsigned>(rvecBytes.size()), auOut, &uLength));
    // End writes behind what Update produced, so the length of the text is the sum of both counts.
    EXPECT_EQ(resS_OK, base64.End(auOut + uLength, &uEnd));
    return std::string(reinterpret_cast<const char*>(auOut), uLength + uEnd);
}

// A repeatable key and salt: the bytes rise by 7 from nFill, so KeyOf(1) starts 1, 8, 15 and ends
// with 204. Different fills give different keys, and a uSize other than 30 gives a key of the
// wrong length.
std::string KeyOf(int nFill, size_t uSize = 30)
{
    std::vector<uint8_t> vec(uSize);
    for (size_t u = 0; u < uSize; ++u)
    {
        vec[u] = static_cast<uint8_t>(nFill + u * 7);
    }
    return KeyText(vec);
}

// The key text between a line's head and tail; empty when the line has another form.
std::string KeyIn(const std::string& rstrLine, const std::string& rstrHead, const std::string& rstrTail)
{
    // The size test has to come first: on a shorter line the subtraction in the tail comparison
    // would wrap around, as sizes are unsigned.
    if (rstrLine.size() < rstrHead.size() + rstrTail.size() || rstrLine.compare(0, rstrHead.size(), rstrHead) != 0 ||
        rstrLine.compare(rstrLine.size() - rstrTail.size(), rstrTail.size(), rstrTail) != 0)
    {
        return std::string();
    }
    const std::string strKey = rstrLine.substr(rstrHead.size(), rstrLine.size() - rstrHead.size() - rstrTail.size());
    for (char c : strKey)
    {
        // The "=" sign is not accepted, so a padded key counts as another form and yields the
        // empty string. A 30-byte key never needs padding.
        if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/')
        {
            return std::string();
        }
    }
    return strKey;
}

TEST(CMspSdesKeys, FirstKeysOfferBothCounterModeSuitesWithFreshKeysAndNoKeyInTheTrace)
{
    test_support::CTraceLines::Instance().Clear();
    QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
    ASSERT_TRUE(QvTraceEnableNode("/", true));
    // Level masks are opened on the root and on the node of the media base, so that the key
    // handling traces at all levels while the keys are made.
    STraceNode* apstNodes[] = {&g_stTraceRoot, QvTraceFindNode("/Sce/Msp/Media/Base")};
    ASSERT_NE(nullptr, apstNodes[1]);
    for (STraceNode* pstNode : apstNodes)
    {
        pstNode->uLevelMask = 0xFFFFFFFFu;
    }

    CSrtpCfgStandIn cfg;
    CMspSdesKeys keys;
    CSdpLevelMedia media;
    keys.GenerateLocalCryptoAttributes(media, &cfg);

    // Tracing stops before the results are checked, so a failing assertion further down does not
    // leave the handler installed for other tests.
    QvTraceDisableNode("/", true);
    QvTraceSetNewOutputHandler(nullptr);

    ASSERT_EQ(2u, media.GetCryptos().GetSize());
    const std::string str80 = Line(media.GetCryptos()[0]);
    const std::string str32 = Line(media.GetCryptos()[1]);
    // The tail "|1:1" is the master key identifier with its length in bytes: identifier 1, one
    // byte long. The second line carries identifier 2 in the same form.
    const std::string strKey80 = KeyIn(str80, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:", "|1:1\r\n");
    const std::string strKey32 = KeyIn(str32, "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:", "|2:1\r\n");
    // 40 characters of base64 are 30 bytes, the 16-byte master key followed by the 14-byte salt of
    // the AES_CM_128 suites.
    ASSERT_EQ(40u, strKey80.size()) << str80;
    ASSERT_EQ(40u, strKey32.size()) << str32;
    EXPECT_NE(strKey80, strKey32);

    for (const std::string& strKey : {strKey80, strKey32})
    {
        uint8_t auKey[30];
        ASSERT_TRUE(CMspSdesKeys::DecodeKeyAndSalt(CString(strKey.c_str()), auKey));
        EXPECT_FALSE(test_support::CTraceLines::Instance().Contains(strKey)) << "key text reached the trace";
        // A leading part of the key in the trace counts as a leak too, so the first 12 characters
        // are searched for on their own.
        EXPECT_FALSE(test_support::CTraceLines::Instance().Contains(strKey.substr(0, 12)));
    }
    // Shows that the trace was really on. With an empty trace the searches for key text above
    // would pass without proving anything.
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("tag 2, suite AES_CM_128_HMAC_SHA1_32, MKI 2"));
    EXPECT_EQ(2u, keys.GetLocalCryptoAttributes().GetSize());
}

TEST(CMspSdesKeys, LaterSdpRepeatsTheKeysUntilNewOnesAreAskedForWithTheNextIdentifiers)
{
    CSrtpCfgStandIn cfg;
    CMspSdesKeys keys;
    CSdpLevelMedia first;
    keys.GenerateLocalCryptoAttributes(first, &cfg);
    CSdpLevelMedia second;
    keys.GenerateLocalCryptoAttributes(second, &cfg);
    ASSERT_EQ(2u, second.GetCryptos().GetSize());
    // Comparing whole lines covers tag, suite, key and identifier at once.
    EXPECT_EQ(Line(first.GetCryptos()[0]), Line(second.GetCryptos()[0]));
    EXPECT_EQ(Line(first.GetCryptos()[1]), Line(second.GetCryptos()[1]));

    // The request shows its effect at the next generation. Identifiers 1 and 2 are taken by the
    // first pair, so the new pair gets 3 and 4, which lets a receiver tell old keys from new ones.
    keys.RequestNewKeys();
    CSdpLevelMedia third;
    keys.GenerateLocalCryptoAttributes(third, &cfg);
    ASSERT_EQ(2u, third.GetCryptos().GetSize());
    EXPECT_NE(Line(first.GetCryptos()[0]), Line(third.GetCryptos()[0]));
    EXPECT_NE(std::string::npos, Line(third.GetCryptos()[0]).find("|3:1\r\n"));
    EXPECT_NE(std::string::npos, Line(third.GetCryptos()[1]).find("|4:1\r\n"));

    // Without identifier support the lines carry none.
    CSrtpCfgStandIn plain;
    plain.m_bMkiSupported = false;
    CMspSdesKeys noMki;
    CSdpLevelMedia media;
    noMki.GenerateLocalCryptoAttributes(media, &plain);
    ASSERT_EQ(2u, media.GetCryptos().GetSize());
    // The bar is not a base64 character, so finding none proves that neither a lifetime nor an
    // identifier follows the key.
    EXPECT_EQ(std::string::npos, Line(media.GetCryptos()[0]).find('|'));

    // Without an SRTP interface nothing is written.
    CMspSdesKeys none;
    CSdpLevelMedia empty;
    none.GenerateLocalCryptoAttributes(empty, nullptr);
    EXPECT_EQ(0u, empty.GetCryptos().GetSize());
}

TEST(CMspSdesKeys, OnlyLinesWithWholeKeysKnownSuitesAndFullProtectionAreUsable)
{
    const std::string strKey = KeyOf(1);
    // One crypto line and what BuildSrtpConfig makes of it. For an unusable line the three numbers
    // are just fillers and are not compared.
    struct SCase
    {
        std::string strText;
        bool bUsable;
        uint32_t uKdr;
        uint32_t uTag;
        uint32_t uEncryption;
    };
    // KDR=n stands for a rate of 2 to the power n: KDR=3 gives 8, KDR=0 gives 1, and 24 is the
    // highest exponent taken. Without the parameter the rate is 0. The authentication tag is
    // counted in bytes, so the _80 suites give 10 and the _32 suite gives 4. A second key of 29
    // bytes spoils a line whose first key is whole.
    const SCase astCases[] = {
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + strKey, true, 0, 10, 0},
        {"1 AES_CM_128_HMAC_SHA1_32 inline:" + strKey, true, 0, 4, 0},
        {"1 F8_128_HMAC_SHA1_80 inline:" + strKey, true, 0, 10, 3},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + strKey + " KDR=3", true, 8, 10, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + strKey + " KDR=0", true, 1, 10, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + strKey + " KDR=24", true, 1u << 24, 10, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + strKey + " KDR=25", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + strKey + " KDR=003", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + strKey + " KDR=x", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + strKey + " UNAUTHENTICATED_SRTP", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + strKey + " UNENCRYPTED_SRTP UNENCRYPTED_SRTCP", false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + KeyOf(1, 29), false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + KeyOf(1, 31), false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + strKey.substr(0, 39), false, 0, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + strKey + ";inline:" + KeyOf(2, 29), false, 0, 0, 0},
        {"1 AES_256_CM_HMAC_SHA1_80 inline:" + strKey, false, 0, 0, 0},
    };
    for (const SCase& rCase : astCases)
    {
        SSrtpConfig stConfig;
        // Crypto expects each text to parse and validate, the unusable ones included. The refusals
        // therefore come from BuildSrtpConfig and not from the SDP parser.
        const CSdpFieldAttributeCrypto crypto = Crypto(rCase.strText);
        EXPECT_EQ(rCase.bUsable, CMspSdesKeys::BuildSrtpConfig(crypto, stConfig)) << rCase.strText;
        if (rCase.bUsable)
        {
            EXPECT_EQ(rCase.uKdr, stConfig.m_uKeyDerivationRate) << rCase.strText;
            EXPECT_EQ(rCase.uTag, stConfig.m_uAuthTagLength) << rCase.strText;
            EXPECT_EQ(rCase.uEncryption, stConfig.m_stCryptoSuite.m_eEncryption) << rCase.strText;
            EXPECT_TRUE(stConfig.m_bEncryptSrtp && stConfig.m_bEncryptSrtcp && stConfig.m_bAuthenticateSrtp);
        }
    }
}

// One side's keys with its stand-in engine.
struct SSide
{
    // Records the SRTP calls that keys makes, so that the settings and keys of one side can be
    // read back and handed to libsrtp.
    CSrtpCfgStandIn cfg;
    CMspSdesKeys keys;
};

// Builds a body with one audio stream and the crypto lines of rMedia. A null tag keeps the
// generated one; pszTagA replaces the tag of the first attribute and pszTagB that of the ones
// after it.
std::string Body(const CSdpLevelMedia& rMedia, const char* pszTagA = nullptr, const char* pszTagB = nullptr,
                 bool bDrop80 = false)
{
    std::string str = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                      "m=audio 5000 RTP/SAVP 0\r\n";
    for (unsigned u = 0; u < rMedia.GetCryptos().GetSize(); ++u)
    {
        std::string strLine = Line(rMedia.GetCryptos()[u]);
        // With bDrop80 the _80 line is left out and the _32 line keeps its generated tag 2, so the
        // offer starts at a tag other than 1.
        if (bDrop80 && strLine.find("_80") != std::string::npos)
        {
            continue;
        }
        const char* pszTag = u == 0 ? pszTagA : pszTagB;
        if (pszTag != nullptr)
        {
            // The rest is cut from the first space on, space included: with tag "5", "a=crypto:1
            // AES_CM..." becomes "a=crypto:5 AES_CM...". The line already ends in CRLF, so none is
            // added.
            strLine = "a=crypto:" + std::string(pszTag) + strLine.substr(strLine.find(' '));
        }
        str += strLine;
    }
    return str;
}

struct SExchangeCase
{
    const char* pszName;
    const char* pszTagA;
    const char* pszTagB;
    bool bDrop80;
    // When false, the answerer's SRTP interface reports no support for key identifiers while the
    // offerer still sends them.
    bool bAnswererMki;
    // Expected length of the authentication tag in bytes, the same for both sides and both
    // directions.
    unsigned uTagLength;
};

class CMspSdesKeysExchange : public testing::TestWithParam<SExchangeCase>
{
protected:
    // libsrtp has to be initialised before a session of it is created. Doing it per suite keeps
    // the parameterised cases from repeating it.
    static void SetUpTestSuite() { ASSERT_EQ(srtp_err_status_ok, srtp_init()); }
    static void TearDownTestSuite() { srtp_shutdown(); }
};

TEST_P(CMspSdesKeysExchange, NegotiatedKeysProtectRtpBothWaysThroughLibsrtp)
{
    const SExchangeCase& rCase = GetParam();
    SSide offerer;
    SSide answerer;
    answerer.cfg.m_bMkiSupported = rCase.bAnswererMki;
    CSdpLevelMedia offerMedia;
    offerer.keys.GenerateLocalCryptoAttributes(offerMedia, &offerer.cfg);
    CSdpLevelMedia localMedia;
    answerer.keys.GenerateLocalCryptoAttributes(localMedia, &answerer.cfg);

    const CSdpCapabilitiesMgr offer = Caps(Body(offerMedia, rCase.pszTagA, rCase.pszTagB, rCase.bDrop80));
    CSdpCapabilitiesMgr answer;
    // Starts at -1 so that a GenerateAnswer that leaves the result untouched is noticed.
    int nResult = -1;
    answer.GenerateAnswer(offer, Caps(Body(localMedia)), &nResult);
    ASSERT_EQ(0, nResult);
    CSdpFieldAttributeCrypto negotiated;
    ASSERT_TRUE(answer.GetCryptoAttribute(0, 0, negotiated));

    CVector<CSdpFieldAttributeCrypto> vecOffered;
    offer.GetCryptoAttributes(0, vecOffered);
    // The peer's attributes are set before ConfigureSrtp, which looks in them for the negotiated
    // tag and suite. A list without a match makes it fail, as a later test shows.
    answerer.keys.SetRemoteCryptoAttributes(vecOffered);
    ASSERT_EQ(resS_OK, answerer.keys.ConfigureSrtp(&negotiated, &answerer.cfg, nullptr));
    CVector<CSdpFieldAttributeCrypto> vecAnswered;
    answer.GetCryptoAttributes(0, vecAnswered);
    offerer.keys.SetRemoteCryptoAttributes(vecAnswered);
    ASSERT_EQ(resS_OK, offerer.keys.ConfigureSrtp(&negotiated, &offerer.cfg, nullptr));

    // Each side configured outgoing first, then incoming, then the rekeying manager.
    const std::vector<std::string> vecOrder = {"SetSrtpConfiguration(1)", "AddKey(1)", "SetSrtpConfiguration(0)",
                                               "AddKey(0)", "SetRekeyingManager(null)"};
    for (SSide* pSide : {&offerer, &answerer})
    {
        // The first entry of the log is left out; it comes before the configuring calls. In the
        // rest, 1 is the outgoing and 0 the incoming direction.
        std::vector<std::string> vecCalls(pSide->cfg.m_vecCalls.begin() + 1, pSide->cfg.m_vecCalls.end());
        EXPECT_EQ(vecOrder, vecCalls);
        for (const auto& rKey : pSide->cfg.m_vecKeys)
        {
            EXPECT_TRUE(rKey.bAccepted);
        }
        EXPECT_EQ(rCase.uTagLength, pSide->cfg.Config(eMD_OUTGOING).m_uAuthTagLength);
        EXPECT_EQ(rCase.uTagLength, pSide->cfg.Config(eMD_INCOMING).m_uAuthTagLength);
    }
    // The local attribute of the pair carries the negotiated tag.
    bool bFound = false;
    // The answerer generated tags 1 and 2. When the offer uses 5 and 6 the answer takes over tag
    // 5, so the matching local attribute must have been renumbered by ConfigureSrtp.
    for (unsigned u = 0; u < answerer.keys.GetLocalCryptoAttributes().GetSize(); ++u)
    {
        const CSdpFieldAttributeCrypto& rLocal = answerer.keys.GetLocalCryptoAttributes()[u];
        bFound = bFound ||
                 (rLocal.GetTag() == negotiated.GetTag() && rLocal.GetCryptoSuite() == negotiated.GetCryptoSuite());
    }
    EXPECT_TRUE(bFound);

    ExpectRtpFlows(offerer.cfg, answerer.cfg, rCase.uTagLength);
    // The second call swaps the sides, so that both directions and both keys are covered.
    ExpectRtpFlows(answerer.cfg, offerer.cfg, rCase.uTagLength);
}

// Only32 must settle on the 4-byte tag because the _80 line is missing from the offer; the others
// take the first line and its 10 bytes. The case names become parts of the test names, so they
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Exchanges, CMspSdesKeysExchange,
                         testing::Values(SExchangeCase{"First80", nullptr, nullptr, false, true, 10},
                                         SExchangeCase{"Only32", nullptr, nullptr, true, true, 4},
                                         SExchangeCase{"OfferTags5And6", "5", "6", false, true, 10},
                                         SExchangeCase{"AnswererWithoutMki", nullptr, nullptr, false, false, 10}),
                         [](const testing::TestParamInfo<SExchangeCase>& rInfo) {
                             return std::string(rInfo.param.pszName);
                         });

TEST(CMspSdesKeys, AnAnswerTakingTag1WithTheOtherSuiteSwapsTheLocalTags)
{
    CSrtpCfgStandIn cfg;
    CMspSdesKeys keys;
    CSdpLevelMedia media;
    keys.GenerateLocalCryptoAttributes(media, &cfg);
    // Taken before ConfigureSrtp changes the local attributes, to compare the key afterwards.
    const std::string str32Key = Line(media.GetCryptos()[1]);
    const CSdpFieldAttributeCrypto answer = Crypto("1 AES_CM_128_HMAC_SHA1_32 inline:" + KeyOf(9) + "|1:1");
    CVector<CSdpFieldAttributeCrypto> vecRemote;
    vecRemote.Append(answer);
    keys.SetRemoteCryptoAttributes(vecRemote);
    // The local list goes from tag 1 with _80 and tag 2 with _32 to tag 1 with _32 and tag 2 with
    // _80: the attribute that fits the answer takes its tag and moves to the front, and the other
    // gets the freed tag.
    ASSERT_EQ(resS_OK, keys.ConfigureSrtp(&answer, &cfg, nullptr));

    const CVector<CSdpFieldAttributeCrypto>& rLocal = keys.GetLocalCryptoAttributes();
    ASSERT_EQ(2u, rLocal.GetSize());
    EXPECT_EQ(CString("1"), rLocal[0].GetTag());
    EXPECT_EQ(CString("AES_CM_128_HMAC_SHA1_32"), rLocal[0].GetCryptoSuite());
    EXPECT_EQ(CString("2"), rLocal[1].GetTag());
    EXPECT_EQ(CString("AES_CM_128_HMAC_SHA1_80"), rLocal[1].GetCryptoSuite());
    EXPECT_EQ(4u, cfg.Config(eMD_OUTGOING).m_uAuthTagLength);
    // The swapped attribute keeps its own key.
    EXPECT_EQ(str32Key.substr(str32Key.find(" inline:")), Line(rLocal[0]).substr(Line(rLocal[0]).find(" inline:")));
}

TEST(CMspSdesKeys, AnExchangeWithoutAFittingUsablePairConfiguresNothing)
{
    struct SCase
    {
        const char* pszName;
        std::string strNegotiated;
        // Left empty where the negotiated attribute itself causes the refusal. The two cases with
        // an entry test the search for a remote attribute by tag and suite.
        std::vector<std::string> vecRemote;
    };
    const std::string strGood = "1 AES_CM_128_HMAC_SHA1_80 inline:" + KeyOf(3) + "|1:1";
    const SCase astCases[] = {
        {"suite not offered locally", "1 F8_128_HMAC_SHA1_80 inline:" + KeyOf(3), {}},
        {"no remote attribute with the tag", strGood, {"7 AES_CM_128_HMAC_SHA1_80 inline:" + KeyOf(4)}},
        {"remote tag with another suite", strGood, {"1 AES_CM_128_HMAC_SHA1_32 inline:" + KeyOf(4)}},
        {"29-byte remote key", "1 AES_CM_128_HMAC_SHA1_80 inline:" + KeyOf(3, 29), {}},
        {"remote switches authentication off", strGood + " UNAUTHENTICATED_SRTP", {}},
        {"remote KDR outside its grammar", strGood + " KDR=99", {}},
    };
    for (const SCase& rCase : astCases)
    {
        CSrtpCfgStandIn cfg;
        CMspSdesKeys keys;
        CSdpLevelMedia media;
        keys.GenerateLocalCryptoAttributes(media, &cfg);
        CVector<CSdpFieldAttributeCrypto> vecRemote;
        for (const std::string& rstr : rCase.vecRemote)
        {
            vecRemote.Append(Crypto(rstr));
        }
        keys.SetRemoteCryptoAttributes(vecRemote);
        // These texts parse as well, so it is ConfigureSrtp that has to refuse them.
        const CSdpFieldAttributeCrypto negotiated = Crypto(rCase.strNegotiated);
        EXPECT_EQ(resFE_FAIL, keys.ConfigureSrtp(&negotiated, &cfg, nullptr)) << rCase.pszName;
        // The refusal must come before a key is added, so that the engine is not left with one
        // direction keyed.
        EXPECT_TRUE(cfg.m_vecKeys.empty()) << rCase.pszName;
    }

    // Plain RTP: nothing negotiated, only the rekeying manager.
    CSrtpCfgStandIn cfg;
    CMspSdesKeys keys;
    // A null attribute means that no crypto was negotiated. This counts as success, and the log
    // shows that neither a configuration nor a key is set.
    EXPECT_EQ(resS_OK, keys.ConfigureSrtp(nullptr, &cfg, nullptr));
    EXPECT_EQ(std::vector<std::string>{"SetRekeyingManager(null)"}, cfg.m_vecCalls);
}

TEST(CMspSdesKeys, APeerWithoutIdentifierTurnsThemOffForBothDirections)
{
    CSrtpCfgStandIn cfg;
    CMspSdesKeys keys;
    CSdpLevelMedia media;
    keys.GenerateLocalCryptoAttributes(media, &cfg);
    // The answer has no "|" part although the local lines announced identifiers. Packets of the
    // two directions must agree with what the peer can read, so the identifier length drops to 0
    // for both.
    const CSdpFieldAttributeCrypto answer = Crypto("1 AES_CM_128_HMAC_SHA1_80 inline:" + KeyOf(5));
    ASSERT_EQ(resS_OK, keys.ConfigureSrtp(&answer, &cfg, nullptr));
    EXPECT_EQ(0u, cfg.Config(eMD_OUTGOING).m_uMkiLength);
    EXPECT_EQ(0u, cfg.Config(eMD_INCOMING).m_uMkiLength);
    ASSERT_EQ(2u, cfg.m_vecKeys.size());
    for (const auto& rKey : cfg.m_vecKeys)
    {
        EXPECT_TRUE(rKey.bAccepted);
        EXPECT_TRUE(rKey.vecMki.empty());
    }
    // The remote key is the peer's.
    EXPECT_EQ(KeyOf(5), KeyText([&] {
                  // Entry 1 is the incoming key, because the outgoing one is added first. Key and
                  // salt joined in this order give back the 30 bytes of the crypto line.
                  std::vector<uint8_t> vec = cfg.m_vecKeys[1].vecKey;
                  vec.insert(vec.end(), cfg.m_vecKeys[1].vecSalt.begin(), cfg.m_vecKeys[1].vecSalt.end());
                  return vec;
              }()));
}
}  // namespace
