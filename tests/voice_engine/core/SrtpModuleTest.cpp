// The channel's SRTP module against RFC 3711 Appendix B, an independent computation of the same
// transform with OpenSSL's AES-128-CTR and HMAC-SHA1, and libsrtp2 called directly as the peer.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <srtp2/srtp.h>

#include <memory>
#include <string>
#include <vector>

#include "voice_engine/core/network/DAVUModuleSRTP.h"
#include "voice_engine/platform/PlatformTestSupport.h"

using ve_test::CScopedTrace;
using ve_test::CTraceRecorder;

namespace
{
using Bytes = std::vector<unsigned char>;

// Reads two digits at a time, so "E1F9" gives 0xE1 and 0xF9. The test on u + 1 drops an odd last
// digit and also ends the loop at once for an empty string. std::stoi throws if a pair does not
// start with a hex digit.
Bytes BytesOfHex(const std::string& str)
{
    Bytes vec;
    for (size_t u = 0; u + 1 < str.size(); u += 2)
    {
        vec.push_back(static_cast<unsigned char>(std::stoi(str.substr(u, 2), nullptr, 16)));
    }
    return vec;
}

// The first argument is taken by value and returned, so the caller's vector stays as it was.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// AES-128 in counter mode over n zero bytes: the keystream.
Bytes AesCtr(const Bytes& key, const Bytes& iv, size_t n)
{
    // Counter mode XORs the keystream into its input, so encrypting zeros yields the keystream
    // itself. OpenSSL takes no lengths for key and iv here: both must hold 16 bytes.
    EVP_CIPHER_CTX* pCtx = EVP_CIPHER_CTX_new();
    Bytes vecIn(n, 0);
    Bytes vecOut(n + 16, 0);
    int nOut = 0;
    EXPECT_EQ(1, EVP_EncryptInit_ex(pCtx, EVP_aes_128_ctr(), nullptr, key.data(), iv.data()));
    EXPECT_EQ(1, EVP_EncryptUpdate(pCtx, vecOut.data(), &nOut, vecIn.data(), static_cast<int>(n)));
    EVP_CIPHER_CTX_free(pCtx);
    // Counter mode pads nothing, so one update delivers the n bytes and no final call is needed.
    // The 16 spare bytes are cut off here.
    vecOut.resize(static_cast<size_t>(nOut));
    return vecOut;
}

// Returns the whole 20-byte digest; shortening it to a tag is left to the caller.
Bytes HmacSha1(const Bytes& key, const Bytes& data)
{
    unsigned char au[20];
    unsigned int uLength = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), au, &uLength);
    return Bytes(au, au + uLength);
}

// RFC 3711 B.3: the master key and salt, and the session keys derived from them at index 0.
const Bytes kMASTER = BytesOfHex("E1F97A0D3E018BE0D64FA32C06DE4139"
                                 "0EC675AD498AFEEBB6960B3AABE6");
// A 16-byte cipher key, a 14-byte salt and a 20-byte authentication key. ReferenceProtect uses
// these directly, while the module is given only kMASTER and has to derive them.
const Bytes kSESSION_KEY = BytesOfHex("C61E7A93744F39EE10734AFE3FF7A087");
const Bytes kSESSION_SALT = BytesOfHex("30CBBC08863D8C85D49DB34A9AE1");
const Bytes kSESSION_AUTH = BytesOfHex("CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4");

// A 12-byte header of version 2 without CSRCs or extension, with a fixed timestamp and big-endian
// fields. The payload is a function of its position (1, 8, 15, ...), so the same arguments rebuild
// the same packet for a later comparison.
Bytes PlainRtpPacket(uint16_t uSeq, uint32_t uSsrc, size_t uPayload)
{
    Bytes vec = {0x80,
                 0x00,
                 static_cast<unsigned char>(uSeq >> 8),
                 static_cast<unsigned char>(uSeq),
                 0x00,
                 0x01,
                 0x02,
                 0x03,
                 static_cast<unsigned char>(uSsrc >> 24),
                 static_cast<unsigned char>(uSsrc >> 16),
                 static_cast<unsigned char>(uSsrc >> 8),
                 static_cast<unsigned char>(uSsrc)};
    for (size_t u = 0; u < uPayload; ++u)
    {
        vec.push_back(static_cast<unsigned char>(u * 7 + 1));
    }
    return vec;
}

// A receiver report without blocks and an SDES CNAME chunk: a compound RTCP packet.
Bytes RtcpPacket(uint32_t uSsrc)
{
    const unsigned char au[4] = {static_cast<unsigned char>(uSsrc >> 24), static_cast<unsigned char>(uSsrc >> 16),
                                 static_cast<unsigned char>(uSsrc >> 8), static_cast<unsigned char>(uSsrc)};
    // An RTCP length counts 32-bit words minus one: this report has 8 bytes, hence 1, and the SDES
    // below has 16 bytes, hence 3. The packet is therefore 24 bytes long whatever the SSRC.
    Bytes vec = {0x80, 201, 0x00, 0x01, au[0], au[1], au[2], au[3]};
    // The CNAME item is type 1, length 2, "ab". The four zeros end the item list and fill the
    // chunk to a word boundary.
    const Bytes vecSdes = {0x81, 202, 0x00, 0x03, au[0], au[1], au[2], au[3], 0x01, 0x02, 'a', 'b', 0, 0, 0, 0};
    return Cat(vec, vecSdes);
}

// The SRTP packet of RFC 3711 with the B.3 session keys, computed without libsrtp2.
Bytes ReferenceProtect(const Bytes& vecRtp, uint32_t uRoc, size_t uTag)
{
    // The counter block starts as the 14-byte salt shifted left by 16 bits. The SSRC goes into
    // bytes 4 to 7, the rollover counter into 8 to 11 and the sequence number into 12 and 13.
    // Bytes 14 and 15 stay zero, because the cipher counts blocks there.
    Bytes vecIv(kSESSION_SALT);
    vecIv.resize(16, 0);
    for (int i = 0; i < 4; ++i)
    {
        vecIv[4 + i] ^= vecRtp[8 + i];
        vecIv[8 + i] ^= static_cast<unsigned char>(uRoc >> (24 - 8 * i));
    }
    vecIv[12] ^= vecRtp[2];
    vecIv[13] ^= vecRtp[3];
    // The header stays in clear, so the keystream begins at byte 12. The packet must have at least
    // those 12 bytes, or the unsigned subtraction wraps.
    const Bytes vecStream = AesCtr(kSESSION_KEY, vecIv, vecRtp.size() - 12);
    Bytes vecOut(vecRtp);
    for (size_t u = 12; u < vecOut.size(); ++u)
    {
        vecOut[u] ^= vecStream[u - 12];
    }
    // The rollover counter is authenticated but not sent: it is appended to the HMAC input only,
    // and the returned packet goes straight from payload to tag.
    const Bytes vecRoc = {static_cast<unsigned char>(uRoc >> 24), static_cast<unsigned char>(uRoc >> 16),
                          static_cast<unsigned char>(uRoc >> 8), static_cast<unsigned char>(uRoc)};
    const Bytes vecTag = HmacSha1(kSESSION_AUTH, Cat(vecOut, vecRoc));
    // The tag is the leftmost uTag bytes of the digest, so uTag may be at most 20.
    return Cat(vecOut, Bytes(vecTag.begin(), vecTag.begin() + static_cast<long>(uTag)));
}

struct SModuleDeleter
{
    void operator()(DAVUModuleSRTP* p) const { DAVUModuleSRTP::DestroyDAVUModuleSRTP(p); }
};
using ModulePtr = std::unique_ptr<DAVUModuleSRTP, SModuleDeleter>;

struct SSrtpContextDeleter
{
    void operator()(srtp_ctx_t_* p) const { srtp_dealloc(p); }
};
using SrtpContextPtr = std::unique_ptr<srtp_ctx_t_, SSrtpContextDeleter>;

// libsrtp2 itself with AES-128 counter mode and an 80-bit HMAC-SHA1 tag for RTP and RTCP. It
// runs on the library the modules brought up (a second srtp_init is refused), so it is made
// while a module has a direction enabled and freed before the last one is disabled.
SrtpContextPtr LibsrtpContext(bool bInbound, const Bytes& vecKey)
{
    EXPECT_GT(DAVUModuleSRTP::ActiveDirections(), 0);
    srtp_policy_t policy;
    // Zeroing also sets the policy's next pointer to null, which ends the list that srtp_create
    // walks.
    memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    // The wildcard types let one context serve whatever SSRC turns up, so the tests need not
    // announce theirs.
    policy.ssrc.type = bInbound ? ssrc_any_inbound : ssrc_any_outbound;
    // The policy carries no key length. With this crypto policy libsrtp2 reads 30 bytes, the
    // 16-byte key followed by the 14-byte salt, so vecKey must hold that many.
    policy.key = const_cast<unsigned char*>(vecKey.data());
    policy.window_size = 128;
    srtp_t ctx = nullptr;
    EXPECT_EQ(srtp_err_status_ok, srtp_create(&ctx, &policy));
    return SrtpContextPtr(ctx);
}

enum class EOp
{
    eEncrypt,
    eDecrypt,
    eEncryptRtcp,
    eDecryptRtcp
};

// Modules are locals of the test bodies and so are destroyed before TearDown. The recorder is
// therefore still installed while they shut down, and it is taken out before the fixture destroys
// it.
class SrtpModule : public ::testing::Test
{
protected:
    void SetUp() override { DAVUTrace::SetTraceCallback(&m_recorder); }
    void TearDown() override { DAVUTrace::SetTraceCallback(nullptr); }

    // Level 3, AES-128 counter mode, HMAC-SHA1 with a 20-byte key and the tag length given.
    static int EnableBoth(DAVUModuleSRTP& m, bool bEncrypt, const Bytes& vecKey, long lTag = 10)
    {
        // One call enables one direction: sending if bEncrypt is set, receiving otherwise. The
        // other arguments are the same in both branches, so a sender and a receiver given the same
        // key match.
        return bEncrypt ? m.EnableSRTPEncrypt(false, DAVUModuleSRTP::kCipherAesCm128, 30, DAVUModuleSRTP::kAuthHmacSha1,
                                              20, lTag, DAVUModuleSRTP::kEncryptionAndAuthentication, vecKey.data())
                        : m.EnableSRTPDecrypt(false, DAVUModuleSRTP::kCipherAesCm128, 30, DAVUModuleSRTP::kAuthHmacSha1,
                                              20, lTag, DAVUModuleSRTP::kEncryptionAndAuthentication, vecKey.data());
    }
    // The packet through one operation; empty when it is dropped.
    static Bytes Run(DAVUModuleSRTP& m, EOp eOp, Bytes vecIn, int nCapacity = 1500)
    {
        // The buffer is 64 bytes larger than the capacity announced to the module. vecIn is a
        // copy, so a caller can pass the same packet again, as the replay checks do.
        Bytes vecOut(static_cast<size_t>(nCapacity) + 64, 0xEE);
        // Goes in as the capacity and comes back as the length written. A drop has to set it to
        // zero: if it were left alone, the result would be 1500 bytes long and the checks for an
        // empty one would fail.
        int nOut = nCapacity;
        const int nIn = static_cast<int>(vecIn.size());
        switch (eOp)
        {
        case EOp::eEncrypt: m.encrypt(0, vecIn.data(), vecOut.data(), nIn, &nOut); break;
        case EOp::eDecrypt: m.decrypt(0, vecIn.data(), vecOut.data(), nIn, &nOut); break;
        case EOp::eEncryptRtcp: m.encrypt_rtcp(0, vecIn.data(), vecOut.data(), nIn, &nOut); break;
        case EOp::eDecryptRtcp: m.decrypt_rtcp(0, vecIn.data(), vecOut.data(), nIn, &nOut); break;
        }
        vecOut.resize(static_cast<size_t>(nOut > 0 ? nOut : 0));
        return vecOut;
    }

    // Members are destroyed in reverse order, so m_trace outlives the recorder.
    CScopedTrace m_trace;
    CTraceRecorder m_recorder;
};

// No module takes part here. The test pins AesCtr and the session constants to published values
// first, so that a mismatch in the next test points to the module and not to the reference.
TEST_F(SrtpModule, ReferenceComputationReproducesRfc3711Vectors)
{
    // B.2: the AES-CM keystream of the session key at offset salt * 2^16.
    const Bytes vecStream =
        AesCtr(BytesOfHex("2B7E151628AED2A6ABF7158809CF4F3C"), BytesOfHex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000"), 48);
    EXPECT_EQ(BytesOfHex("E03EAD0935C95E80E166B16DD92B4EB4"
                         "D23513162B02D0F72A43A2FE4A5F97AB"
                         "41E95B3BB0A2E8DD477901E4FCA894C0"),
              vecStream);
    // B.3: the session keys are the master key's keystream at the labelled salts.
    const Bytes vecMasterKey(kMASTER.begin(), kMASTER.begin() + 16);
    // The 14-byte master salt is padded to a 16-byte counter block. The label of the cipher key is
    // 0, so the block needs no XOR for the first derivation.
    Bytes vecIv(kMASTER.begin() + 16, kMASTER.end());
    vecIv.resize(16, 0);
    EXPECT_EQ(kSESSION_KEY, AesCtr(vecMasterKey, vecIv, 16));
    // The label sits in byte 7 of the block; label 1 selects the authentication key.
    vecIv[7] ^= 0x01;
    EXPECT_EQ(kSESSION_AUTH, AesCtr(vecMasterKey, vecIv, 20));
    // The byte already carries label 1, so XOR with 3 turns it into label 2 (1 ^ 3 = 2), the
    // salt's.
    vecIv[7] ^= 0x03;
    const Bytes vecSalt = AesCtr(vecMasterKey, vecIv, 16);
    EXPECT_EQ(kSESSION_SALT, Bytes(vecSalt.begin(), vecSalt.begin() + 14));
}

// The module derives the B.3 session keys from the B.3 master key and applies the B.2 transform:
// its packets equal the ones computed from the session keys alone.
TEST_F(SrtpModule, ProtectedPacketEqualsTheIndependentComputation)
{
    ModulePtr pSend(DAVUModuleSRTP::CreateDAVUModuleSRTP(1));
    ModulePtr pReceive(DAVUModuleSRTP::CreateDAVUModuleSRTP(2));
    ASSERT_EQ(0, EnableBoth(*pSend, true, kMASTER));
    ASSERT_EQ(0, EnableBoth(*pReceive, false, kMASTER));
    // The numbers start low and do not wrap, so the rollover counter stays 0, the value handed to
    // ReferenceProtect.
    for (uint16_t uSeq : {1, 2, 3})
    {
        const Bytes vecRtp = PlainRtpPacket(uSeq, 0xCAFEBABE, 160);
        ASSERT_EQ(172u, vecRtp.size());
        const Bytes vecSrtp = Run(*pSend, EOp::eEncrypt, vecRtp);
        // The 172 bytes of the packet plus a 10-byte tag.
        ASSERT_EQ(182u, vecSrtp.size());
        EXPECT_EQ(ReferenceProtect(vecRtp, 0, 10), vecSrtp);
        EXPECT_EQ(vecRtp, Run(*pReceive, EOp::eDecrypt, vecSrtp));
    }
}

TEST_F(SrtpModule, TamperedAndReplayedPacketsAreDroppedWithLibsrtpsReason)
{
    ModulePtr pSend(DAVUModuleSRTP::CreateDAVUModuleSRTP(1));
    ModulePtr pReceive(DAVUModuleSRTP::CreateDAVUModuleSRTP(2));
    ASSERT_EQ(0, EnableBoth(*pSend, true, kMASTER));
    ASSERT_EQ(0, EnableBoth(*pReceive, false, kMASTER));
    const Bytes vecFirst = Run(*pSend, EOp::eEncrypt, PlainRtpPacket(10, 7, 160));
    Bytes vecFlipped = Run(*pSend, EOp::eEncrypt, PlainRtpPacket(11, 7, 160));
    // The genuine packet has to pass first: this puts sequence number 10 into the receiver's
    // replay record for the last step.
    ASSERT_EQ(172u, Run(*pReceive, EOp::eDecrypt, vecFirst).size());
    // Byte 40 lies in the encrypted payload, so the header still parses and only the tag check can
    // notice the change.
    vecFlipped[40] ^= 0x01;
    EXPECT_TRUE(Run(*pReceive, EOp::eDecrypt, vecFlipped).empty());
    // libsrtp2's status 7 is an authentication failure; 9, expected below, is a replay.
    EXPECT_TRUE(m_recorder.WaitForLine("srtp_unprotect failed: 7"));
    EXPECT_TRUE(Run(*pReceive, EOp::eDecrypt, vecFirst).empty());
    EXPECT_TRUE(m_recorder.WaitForLine("srtp_unprotect failed: 9"));
}

// libsrtp2 as the peer in both directions, for RTP and for RTCP.
TEST_F(SrtpModule, InteroperatesWithLibsrtp)
{
    // One module sends and receives under the same master key. The two senders use different
    // SSRCs, and the SSRC enters the counter block, so their keystreams differ.
    ModulePtr pModule(DAVUModuleSRTP::CreateDAVUModuleSRTP(1));
    ASSERT_EQ(0, EnableBoth(*pModule, true, kMASTER));
    ASSERT_EQ(0, EnableBoth(*pModule, false, kMASTER));
    {
        // The inner block frees both contexts while pModule still has its directions enabled.
        SrtpContextPtr pPeerIn = LibsrtpContext(true, kMASTER);
        SrtpContextPtr pPeerOut = LibsrtpContext(false, kMASTER);
        uint32_t uLastIndex = 0;
        for (uint16_t uSeq = 100; uSeq < 104; ++uSeq)
        {
            const Bytes vecRtp = PlainRtpPacket(uSeq, 0x11223344, 160);
            Bytes vecWire = Run(*pModule, EOp::eEncrypt, vecRtp);
            int nLength = static_cast<int>(vecWire.size());
            // libsrtp2 works in place: the buffer is overwritten and nLength falls from 182 to
            // 172.
            ASSERT_EQ(srtp_err_status_ok, srtp_unprotect(pPeerIn.get(), vecWire.data(), &nLength));
            EXPECT_EQ(vecRtp, Bytes(vecWire.begin(), vecWire.begin() + nLength));

            // SRTCP: E flag and a rising index before a 10-byte tag.
            const Bytes vecRtcp = RtcpPacket(0x11223344);
            Bytes vecSrtcp = Run(*pModule, EOp::eEncryptRtcp, vecRtcp);
            // The 14 bytes are a 4-byte word with the E flag and the index, then the 10-byte tag.
            // The 24-byte compound packet becomes 38 bytes, with the word at offset 24.
            ASSERT_EQ(vecRtcp.size() + 14, vecSrtcp.size());
            const size_t uIdx = vecSrtcp.size() - 14;
            EXPECT_EQ(0x80, vecSrtcp[uIdx] & 0x80);
            const uint32_t uIndex = ((vecSrtcp[uIdx] & 0x7Fu) << 24) | (vecSrtcp[uIdx + 1] << 16) |
                                    (vecSrtcp[uIdx + 2] << 8) | vecSrtcp[uIdx + 3];
            // The index must rise strictly from packet to packet. In the first round uLastIndex is
            // still 0, and the extra 1 lets a first index of 0 pass.
            EXPECT_GT(uIndex + (uSeq == 100 ? 1 : 0), uLastIndex);
            uLastIndex = uIndex;
            nLength = static_cast<int>(vecSrtcp.size());
            ASSERT_EQ(srtp_err_status_ok, srtp_unprotect_rtcp(pPeerIn.get(), vecSrtcp.data(), &nLength));
            EXPECT_EQ(vecRtcp, Bytes(vecSrtcp.begin(), vecSrtcp.begin() + nLength));

            Bytes vecPeer = PlainRtpPacket(uSeq, 0x55667788, 160);
            // srtp_protect appends the tag in the same buffer, so room for the trailer is added
            // beforehand, while nLength states the real 172 bytes.
            vecPeer.resize(vecPeer.size() + SRTP_MAX_TRAILER_LEN);
            nLength = 172;
            ASSERT_EQ(srtp_err_status_ok, srtp_protect(pPeerOut.get(), vecPeer.data(), &nLength));
            vecPeer.resize(static_cast<size_t>(nLength));
            EXPECT_EQ(PlainRtpPacket(uSeq, 0x55667788, 160), Run(*pModule, EOp::eDecrypt, vecPeer));

            Bytes vecPeerRtcp = RtcpPacket(0x55667788);
            // SRTCP adds the 4-byte index word on top of the tag, hence 4 more bytes than for RTP.
            vecPeerRtcp.resize(vecPeerRtcp.size() + SRTP_MAX_TRAILER_LEN + 4);
            nLength = static_cast<int>(RtcpPacket(0).size());
            ASSERT_EQ(srtp_err_status_ok, srtp_protect_rtcp(pPeerOut.get(), vecPeerRtcp.data(), &nLength));
            vecPeerRtcp.resize(static_cast<size_t>(nLength));
            EXPECT_EQ(RtcpPacket(0x55667788), Run(*pModule, EOp::eDecryptRtcp, vecPeerRtcp));
        }
        // RTCP in clear is not let in.
        EXPECT_TRUE(Run(*pModule, EOp::eDecryptRtcp, RtcpPacket(0x55667788)).empty());
    }
}

TEST_F(SrtpModule, OversizedPacketsAreRefusedBeforeAnythingIsCopied)
{
    ModulePtr pModule(DAVUModuleSRTP::CreateDAVUModuleSRTP(1));
    ASSERT_EQ(0, EnableBoth(*pModule, true, kMASTER));
    ASSERT_EQ(0, EnableBoth(*pModule, false, kMASTER));
    // 12 + 1478 + 10 is exactly 1500, the largest packet that fits; one more payload byte below
    // makes 1501.
    EXPECT_EQ(1500u, Run(*pModule, EOp::eEncrypt, PlainRtpPacket(1, 1, 1478)).size());
    EXPECT_TRUE(Run(*pModule, EOp::eEncrypt, PlainRtpPacket(2, 1, 1479)).empty());
    // The output's capacity as given by the caller counts too.
    EXPECT_TRUE(Run(*pModule, EOp::eEncrypt, PlainRtpPacket(3, 1, 160), 181).empty());
    // 24 + 1470 bytes would still fit, but the 14 bytes SRTCP adds bring it to 1508.
    EXPECT_TRUE(Run(*pModule, EOp::eEncryptRtcp, Cat(RtcpPacket(1), Bytes(1470, 0)), 1500).empty());
    for (EOp eOp : {EOp::eDecrypt, EOp::eDecryptRtcp})
    {
        // Run would hide the buffer, so the calls are made directly. These packets carry no valid
        // tag and would be dropped in any case; the untouched 0xEE bytes show that the refusal
        // came before a copy.
        Bytes vecOut(1600, 0xEE);
        int nOut = 1500;
        Bytes vecIn = PlainRtpPacket(1, 1, 1489);
        eOp == EOp::eDecrypt ? pModule->decrypt(0, vecIn.data(), vecOut.data(), 1501, &nOut)
                             : pModule->decrypt_rtcp(0, vecIn.data(), vecOut.data(), 1501, &nOut);
        EXPECT_EQ(0, nOut);
        EXPECT_EQ(Bytes(1600, 0xEE), vecOut);
    }
}

// The numbers are cast to the module's enumerations in the test. szTrace is null where no trace
// line is expected.
struct SEnableCase
{
    const char* szName;
    int nCipher;
    long lCipherKey;
    int nAuth;
    long lAuthKey;
    long lTag;
    int nLevel;
    int nResult;
    const char* szTrace;
};

// Apart from the first, each row is refused for a length that contradicts its level or is too
// large. The texts, spelling included, are matched against the module's trace, so both must change
// together.
const SEnableCase kENABLE_CASES[] = {
    {"Full", 1, 30, 3, 20, 10, 3, 0, nullptr},
    {"EncryptionOnlyWithTag", 1, 30, 3, 0, 10, 1, -1, "Encryption only but authentification length configured"},
    {"AuthenticationOnlyWithCipherKey", 0, 30, 3, 20, 10, 2, -1,
     "Authentification only but encryption length configured"},
    {"NoProtectionWithCipherKey", 0, 16, 0, 0, 0, 0, -1, "No protection but encryption length configured"},
    {"NoProtectionWithTag", 0, 0, 0, 0, 4, 0, -1, "No protection but authentification length configured"},
    {"CipherKeyTooLong", 1, 65, 3, 20, 10, 3, -1, "cipher_key_len too long"},
};

class SrtpEnable : public SrtpModule, public ::testing::WithParamInterface<SEnableCase>
{};

TEST_P(SrtpEnable, RefusalsChangeNothing)
{
    const SEnableCase& c = GetParam();
    ModulePtr pModule(DAVUModuleSRTP::CreateDAVUModuleSRTP(1));
    // Taken as a baseline, so the check below measures only what this call changes.
    const int nBefore = DAVUModuleSRTP::ActiveDirections();
    // The key buffer has 30 bytes whatever length the row states, so the row with 65 relies on
    // being refused before the key is read.
    EXPECT_EQ(c.nResult,
              pModule->EnableSRTPEncrypt(false, static_cast<DAVUModuleSRTP::CipherTypes>(c.nCipher), c.lCipherKey,
                                         static_cast<DAVUModuleSRTP::AuthenticationTypes>(c.nAuth), c.lAuthKey, c.lTag,
                                         static_cast<DAVUModuleSRTP::SecurityLevels>(c.nLevel), kMASTER.data()));
    EXPECT_EQ(c.nResult == 0, pModule->SRTPEncrypt());
    EXPECT_EQ(nBefore + (c.nResult == 0 ? 1 : 0), DAVUModuleSRTP::ActiveDirections());
    if (c.szTrace != nullptr)
    {
        EXPECT_TRUE(m_recorder.WaitForLine(c.szTrace));
    }
}

// The row names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(SrtpModule, SrtpEnable, ::testing::ValuesIn(kENABLE_CASES),
                         [](const ::testing::TestParamInfo<SEnableCase>& info) { return info.param.szName; });

TEST_F(SrtpModule, EachDirectionKeepsLibsrtpUpUntilItIsDisabled)
{
    ModulePtr pModule(DAVUModuleSRTP::CreateDAVUModuleSRTP(1));
    ModulePtr pPeer(DAVUModuleSRTP::CreateDAVUModuleSRTP(2));
    // The count is shared by the modules of the process, so this also requires that earlier tests
    // have given back their directions.
    EXPECT_EQ(0, DAVUModuleSRTP::ActiveDirections());
    ASSERT_EQ(0, EnableBoth(*pModule, true, kMASTER));
    // A second enable of the same direction is refused and must not count: the 2 below is one
    // sender and one receiver.
    EXPECT_EQ(-1, EnableBoth(*pModule, true, kMASTER));
    EXPECT_TRUE(m_recorder.WaitForLine("EnableSRTPEncrypt already enabled"));
    ASSERT_EQ(0, EnableBoth(*pPeer, false, kMASTER));
    EXPECT_EQ(2, DAVUModuleSRTP::ActiveDirections());
    const Bytes vecRtp = PlainRtpPacket(5, 9, 160);
    const Bytes vecFirst = Run(*pModule, EOp::eEncrypt, vecRtp);
    EXPECT_EQ(vecRtp, Run(*pPeer, EOp::eDecrypt, vecFirst));

    // The other module's direction still works once this one has gone.
    EXPECT_EQ(0, pModule->DisableSRTPEncrypt());
    EXPECT_EQ(1, DAVUModuleSRTP::ActiveDirections());
    // The packet itself is valid; it is dropped because the direction is off.
    EXPECT_TRUE(Run(*pModule, EOp::eEncrypt, vecRtp).empty());
    // Disabling a direction that is already off still returns 0.
    EXPECT_EQ(0, pModule->DisableSRTPEncrypt());
    // The peer still refuses the packet it accepted before, so its replay record survived the
    // other module's shutdown.
    EXPECT_TRUE(Run(*pPeer, EOp::eDecrypt, vecFirst).empty());
    ModulePtr pLate(DAVUModuleSRTP::CreateDAVUModuleSRTP(3));
    ASSERT_EQ(0, EnableBoth(*pLate, true, kMASTER));
    // A new sender with the same key and SSRC is accepted because sequence number 6 is new to the
    // peer, which has seen 5.
    EXPECT_EQ(PlainRtpPacket(6, 9, 160),
              Run(*pPeer, EOp::eDecrypt, Run(*pLate, EOp::eEncrypt, PlainRtpPacket(6, 9, 160))));
    // Destroyed while still enabled. The module has to give back its direction by itself, or the
    // count below would not reach 0.
    pLate.reset();
    EXPECT_EQ(0, pPeer->DisableSRTPDecrypt());
    EXPECT_EQ(0, DAVUModuleSRTP::ActiveDirections());

    // Enabled again, the direction starts afresh with a new key.
    const Bytes vecOtherKey(30, 0x5A);
    ASSERT_EQ(0, EnableBoth(*pModule, true, vecOtherKey));
    ASSERT_EQ(0, EnableBoth(*pPeer, false, vecOtherKey));
    // Sequence number 5 was used before the restart; it passes because the new receiving context
    // has an empty replay record.
    EXPECT_EQ(vecRtp, Run(*pPeer, EOp::eDecrypt, Run(*pModule, EOp::eEncrypt, vecRtp)));
}

TEST_F(SrtpModule, PacketsTooShortForAnSsrcAreDropped)
{
    ModulePtr pModule(DAVUModuleSRTP::CreateDAVUModuleSRTP(1));
    ASSERT_EQ(0, EnableBoth(*pModule, true, kMASTER));
    ASSERT_EQ(0, EnableBoth(*pModule, false, kMASTER));
    // An RTP header carries its SSRC in bytes 8 to 11, so 10 bytes cut it off. RTCP has it in
    // bytes 4 to 7, which is why 7 bytes are tried below.
    EXPECT_TRUE(Run(*pModule, EOp::eEncrypt, Bytes(10, 0x80)).empty());
    EXPECT_TRUE(Run(*pModule, EOp::eDecrypt, Bytes(10, 0x80)).empty());
    EXPECT_TRUE(m_recorder.WaitForLine("decrypt bytes_in:10 too short"));
    EXPECT_TRUE(Run(*pModule, EOp::eEncryptRtcp, Bytes(7, 0x80)).empty());
}

TEST_F(SrtpModule, VersionNeedsRoomForItsTerminator)
{
    ModulePtr pModule(DAVUModuleSRTP::CreateDAVUModuleSRTP(1));
    char sz[32] = {};
    // The version text has 20 characters and needs 21 bytes with its terminator, so 20 is one
    // short.
    unsigned long ulRemaining = 20;
    unsigned long ulPosition = 0;
    EXPECT_EQ(-1, pModule->Version(sz, ulRemaining, ulPosition));
    ulRemaining = 21;
    EXPECT_EQ(0, pModule->Version(sz, ulRemaining, ulPosition));
    EXPECT_STREQ("DAVUModuleSRTP 1.0.1", sz);
    EXPECT_EQ(0u, ulRemaining);
    // The position is not reset between the calls, so 21 also shows that the refused one did not
    // advance it.
    EXPECT_EQ(21u, ulPosition);
}

TEST_F(SrtpModule, KeysNeverReachTheTrace)
{
    ModulePtr pModule(DAVUModuleSRTP::CreateDAVUModuleSRTP(1));
    // 0x41 is the letter A, so a leaked key would show up as a run of A in raw form or as 4141...
    // in hex. The two searches below look for these, and a part of the key is enough to match.
    const Bytes vecKey(30, 0x41);
    ASSERT_EQ(0, EnableBoth(*pModule, true, vecKey));
    Run(*pModule, EOp::eEncrypt, PlainRtpPacket(1, 1, 20));
    // Disabled before the lines are read, so that what the shutdown traces is searched too.
    EXPECT_EQ(0, pModule->DisableSRTPEncrypt());
    m_trace.Release();
    for (const std::string& strLine : m_recorder.Lines())
    {
        EXPECT_EQ(std::string::npos, strLine.find("AAAAAAAA")) << strLine;
        EXPECT_EQ(std::string::npos, strLine.find("4141414141")) << strLine;
    }
}

}  // namespace
