// Interop with libsrtp2 as an independent peer: byte-identical SRTP, and each side unprotects
// the other's SRTP and SRTCP, over the profiles, CSRCs and extensions, a sequence wrap and an MKI.
#include "SrtpTestTools.h"

using namespace srtp_test;

namespace
{
const uint32_t uSSRC = 0x1234ABCD;

// One libsrtp2 session for one direction.
class CLibSrtpPeer
{
public:
    CLibSrtpPeer(const SProfile& rProfile, const Bytes& key, const Bytes& salt, bool bOutbound, const Bytes& mki)
        : m_material(key), m_mki(mki)
    {
        m_material.insert(m_material.end(), salt.begin(), salt.end());
        srtp_policy_t policy = {};
        if (rProfile.m_uKeyLength == 16)
        {
            if (rProfile.m_uRtpTagLength == 4)
            {
                srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
            }
            else
            {
                srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
            }
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        }
        else if (rProfile.m_uKeyLength == 24)
        {
            srtp_crypto_policy_set_aes_cm_192_hmac_sha1_80(&policy.rtp);
            srtp_crypto_policy_set_aes_cm_192_hmac_sha1_80(&policy.rtcp);
        }
        else
        {
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtp);
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
        }
        policy.ssrc.type = bOutbound ? ssrc_any_outbound : ssrc_any_inbound;
        policy.window_size = 128;
        srtp_master_key_t stKey = {m_material.data(), m_mki.data(), static_cast<unsigned>(m_mki.size())};
        srtp_master_key_t* apKeys[1] = {&stKey};
        if (m_mki.empty())
        {
            policy.key = m_material.data();
        }
        else
        {
            policy.keys = apKeys;
            policy.num_master_keys = 1;
        }
        m_status = srtp_create(&m_session, &policy);
    }
    ~CLibSrtpPeer()
    {
        if (m_session != nullptr)
        {
            srtp_dealloc(m_session);
        }
    }

    bool Ok() const { return m_status == srtp_err_status_ok; }
    srtp_err_status_t Status() const { return m_status; }

    srtp_err_status_t Protect(Bytes& packet, bool bRtcp)
    {
        int nLength = static_cast<int>(packet.size());
        packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
        const unsigned uUseMki = m_mki.empty() ? 0 : 1;
        srtp_err_status_t status = bRtcp ? srtp_protect_rtcp_mki(m_session, packet.data(), &nLength, uUseMki, 0)
                                         : srtp_protect_mki(m_session, packet.data(), &nLength, uUseMki, 0);
        packet.resize(static_cast<size_t>(nLength));
        return status;
    }
    srtp_err_status_t Unprotect(Bytes& packet, bool bRtcp)
    {
        int nLength = static_cast<int>(packet.size());
        const unsigned uUseMki = m_mki.empty() ? 0 : 1;
        srtp_err_status_t status = bRtcp ? srtp_unprotect_rtcp_mki(m_session, packet.data(), &nLength, uUseMki)
                                         : srtp_unprotect_mki(m_session, packet.data(), &nLength, uUseMki);
        packet.resize(static_cast<size_t>(nLength));
        return status;
    }

private:
    Bytes m_material;
    Bytes m_mki;
    srtp_t m_session = nullptr;
    srtp_err_status_t m_status = srtp_err_status_fail;
};

struct SInteropCase
{
    SProfile m_stProfile;
    unsigned m_uCsrcCount;
    unsigned m_uExtWords;
    bool m_bMki;
};

std::ostream& operator<<(std::ostream& os, const SInteropCase& rCase)
{
    return os << rCase.m_stProfile.m_pszName << " csrc " << rCase.m_uCsrcCount << " ext " << rCase.m_uExtWords
              << (rCase.m_bMki ? " mki" : "");
}

class CSrtpInterop : public SrtpFixture, public ::testing::WithParamInterface<SInteropCase>
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(srtp_err_status_ok, srtp_init()); }
    static void TearDownTestSuite() { srtp_shutdown(); }

    // Sent in this order: the wrap from 65535 to 0 sets the ROC to 1, then 65533 arrives late.
    const std::vector<uint16_t> m_vecSendOrder = {65530, 65531, 65532, 65534, 65535, 0, 1, 2};
    const std::vector<uint16_t> m_vecLate = {65533};

    Bytes Packet(uint16_t uSeq) const
    {
        const SInteropCase& rCase = GetParam();
        return BuildRtp(uSeq, uSSRC, rCase.m_uCsrcCount, rCase.m_uExtWords, 160 + uSeq % 7, rCase.m_uExtWords != 0);
    }
    Bytes Mki() const { return GetParam().m_bMki ? Bytes{0xDE, 0xAD, 0xBE, 0xEF} : Bytes(); }
};

TEST_P(CSrtpInterop, ProtectedRtpIsByteIdenticalToTheLibrarys)
{
    const SInteropCase& rCase = GetParam();
    const Bytes key = MasterKey(rCase.m_stProfile.m_uKeyLength);
    const Bytes salt = MasterSalt();
    CLibSrtpPeer peer(rCase.m_stProfile, key, salt, true, Mki());
    ASSERT_TRUE(peer.Ok()) << "srtp_create: " << peer.Status();
    CSrtpObject ours;
    ASSERT_EQ(resS_OK, ours.Key(rCase.m_stProfile, key, salt, Mki()));

    std::vector<uint16_t> vecAll = m_vecSendOrder;
    for (uint16_t uSeq : vecAll)
    {
        Bytes theirs = Packet(uSeq);
        Bytes mine = theirs;
        ASSERT_EQ(srtp_err_status_ok, peer.Protect(theirs, false)) << uSeq;
        ASSERT_EQ(resS_OK, ours.Protect(mine)) << uSeq;
        EXPECT_EQ(theirs, mine) << "sequence " << uSeq;
    }
    unsigned uRoc = 0;
    ASSERT_EQ(resS_OK, ours.m_pCfg->GetSrtpEncryptCurrentRoc(&uRoc));
    EXPECT_EQ(1u, uRoc);
}

TEST_P(CSrtpInterop, EachSideUnprotectsTheOthersRtpAcrossTheWrapWithALatePacket)
{
    const SInteropCase& rCase = GetParam();
    const Bytes key = MasterKey(rCase.m_stProfile.m_uKeyLength, 0x33);
    const Bytes salt = MasterSalt(0x51);
    CLibSrtpPeer theirSender(rCase.m_stProfile, key, salt, true, Mki());
    CLibSrtpPeer theirReceiver(rCase.m_stProfile, key, salt, false, Mki());
    ASSERT_TRUE(theirSender.Ok() && theirReceiver.Ok());
    CSrtpObject ourSender;
    CSrtpObject ourReceiver;
    ASSERT_EQ(resS_OK, ourSender.Key(rCase.m_stProfile, key, salt, Mki()));
    ASSERT_EQ(resS_OK, ourReceiver.Key(rCase.m_stProfile, key, salt, Mki()));

    // Both senders protect in sequence order; the network delivers 65533 last.
    std::vector<uint16_t> vecProtectOrder = {65530, 65531, 65532, 65533, 65534, 65535, 0, 1, 2};
    std::map<uint16_t, std::pair<Bytes, Bytes>> mapWire;
    for (uint16_t uSeq : vecProtectOrder)
    {
        Bytes theirs = Packet(uSeq);
        Bytes mine = theirs;
        ASSERT_EQ(srtp_err_status_ok, theirSender.Protect(theirs, false));
        ASSERT_EQ(resS_OK, ourSender.Protect(mine));
        mapWire[uSeq] = {theirs, mine};
    }
    std::vector<uint16_t> vecDelivery = m_vecSendOrder;
    vecDelivery.insert(vecDelivery.end(), m_vecLate.begin(), m_vecLate.end());
    for (uint16_t uSeq : vecDelivery)
    {
        Bytes fromThem = mapWire[uSeq].first;
        Bytes fromUs = mapWire[uSeq].second;
        ASSERT_EQ(resS_OK, ourReceiver.Unprotect(fromThem)) << uSeq;
        EXPECT_EQ(Packet(uSeq), fromThem) << uSeq;
        ASSERT_EQ(srtp_err_status_ok, theirReceiver.Unprotect(fromUs, false)) << uSeq;
        EXPECT_EQ(Packet(uSeq), fromUs) << uSeq;
    }
    // The late packet did not lower the receiver's ROC.
    ISrtpCfg::SCryptoCtxInfo stInfo;
    ASSERT_EQ(resS_OK, ourReceiver.m_pCfg->GetConfigAndCryptoCtxInfo(ISrtpCfg::eSRTP_DECRYPT, &stInfo));
    EXPECT_EQ(1u, stInfo.m_uRoc);
    EXPECT_EQ(2u, stInfo.m_uHighestSeq);
}

TEST_P(CSrtpInterop, EachSideUnprotectsTheOthersRtcp)
{
    const SInteropCase& rCase = GetParam();
    const Bytes key = MasterKey(rCase.m_stProfile.m_uKeyLength, 0x71);
    const Bytes salt = MasterSalt(0x02);
    CLibSrtpPeer theirSender(rCase.m_stProfile, key, salt, true, Mki());
    CLibSrtpPeer theirReceiver(rCase.m_stProfile, key, salt, false, Mki());
    ASSERT_TRUE(theirSender.Ok() && theirReceiver.Ok());
    CSrtpObject ourSender;
    CSrtpObject ourReceiver;
    ASSERT_EQ(resS_OK, ourSender.Key(rCase.m_stProfile, key, salt, Mki()));
    ASSERT_EQ(resS_OK, ourReceiver.Key(rCase.m_stProfile, key, salt, Mki()));

    for (unsigned i = 0; i < 4; ++i)
    {
        const Bytes plain = BuildRtcp(uSSRC, i * 3, static_cast<uint8_t>(0x20 * i));
        Bytes fromThem = plain;
        Bytes fromUs = plain;
        ASSERT_EQ(srtp_err_status_ok, theirSender.Protect(fromThem, true));
        ASSERT_EQ(resS_OK, ourSender.ProtectRtcp(fromUs));
        EXPECT_EQ(fromThem.size(), fromUs.size());
        EXPECT_NE(plain, Bytes(fromUs.begin(), fromUs.begin() + plain.size())) << "payload left in the clear";
        ASSERT_EQ(resS_OK, ourReceiver.UnprotectRtcp(fromThem)) << i;
        EXPECT_EQ(plain, fromThem);
        ASSERT_EQ(srtp_err_status_ok, theirReceiver.Unprotect(fromUs, true)) << i;
        EXPECT_EQ(plain, fromUs);
    }
}

const SProfile stAES_CM_128_HMAC_SHA1_80 = {"AES_CM_128_HMAC_SHA1_80", 16, 10};
const SProfile stAES_CM_128_HMAC_SHA1_32 = {"AES_CM_128_HMAC_SHA1_32", 16, 4};
// AES_192_CM_HMAC_SHA1_80 is not in the table: libsrtp2 built without OpenSSL (as Debian's is)
// derives AES-192 session keys unlike RFC 6188, a fault of that library. Our AES-192 derivation
// is held to the RFC's vector instead, and the packet path is the one the other key lengths share.
const SProfile stAES_256_CM_HMAC_SHA1_80 = {"AES_256_CM_HMAC_SHA1_80", 32, 10};

INSTANTIATE_TEST_SUITE_P(Profiles, CSrtpInterop,
                         ::testing::Values(SInteropCase{stAES_CM_128_HMAC_SHA1_80, 0, 0, false},
                                           SInteropCase{stAES_CM_128_HMAC_SHA1_32, 0, 0, false},
                                           SInteropCase{stAES_256_CM_HMAC_SHA1_80, 0, 0, false},
                                           SInteropCase{stAES_CM_128_HMAC_SHA1_80, 3, 2, false},
                                           SInteropCase{stAES_CM_128_HMAC_SHA1_32, 15, 1, false},
                                           SInteropCase{stAES_CM_128_HMAC_SHA1_80, 0, 0, true},
                                           SInteropCase{stAES_256_CM_HMAC_SHA1_80, 2, 1, true}));
}  // namespace
