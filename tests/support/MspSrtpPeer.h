// Test support: libsrtp2 as the SRTP peer. A stand-in engine's recorded configuration and last key
// of one direction become a libsrtp2 session, and RTP protected with one side's outgoing settings
// must unprotect with the other side's incoming ones.
#pragma once

#include <srtp2/srtp.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "support/MspEngineStandIn.h"

namespace test_support
{
// libsrtp2 context for one direction of a stand-in's configuration and last key.
class CSrtpPeer
{
public:
    // Picks the cipher suite from the recorded configuration and the key material from the last
    // recorded key, then opens a libsrtp2 session for one direction. Without a recorded key the
    // session stays null, which ExpectRtpFlows checks before it uses it.
    CSrtpPeer(const CSrtpCfgStandIn& rCfg, EMediaDirection eDirection, bool bSender)
    {
        const IMspMediaEngineSessionSrtpCfg::SSrtpConfig& rConfig = rCfg.Config(eDirection);
        const CSrtpCfgStandIn::SKeyRecord* pKey = rCfg.LastKey(eDirection);
        EXPECT_NE(nullptr, pKey);
        // EXPECT_NE records the failure but does not stop the constructor, so this return keeps
        // the null record from being read.
        if (pKey == nullptr)
        {
            return;
        }
        // libsrtp2 takes key and salt as one block: 16 bytes of AES-128 key, then 14 bytes of
        // salt, which fills the 30 bytes of m_auKey.
        memcpy(m_auKey, pKey->vecKey.data(), 16);
        memcpy(m_auKey + 16, pKey->vecSalt.data(), 14);
        m_vecMki = pKey->vecMki;
        srtp_policy_t policy;
        memset(&policy, 0, sizeof(policy));
        // A tag length of 4 bytes selects the 32-bit tag; any other value gets the 80-bit one.
        if (rConfig.m_uAuthTagLength == 4)
        {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
        }
        else
        {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        }
        // RTCP keeps the 80-bit tag even when RTP uses the short one.
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        policy.ssrc.type = bSender ? ssrc_any_outbound : ssrc_any_inbound;
        policy.window_size = 128;
        // An MKI can only be given through the master key list; without one the plain key pointer
        // is enough.
        if (!m_vecMki.empty())
        {
            m_stMaster.key = m_auKey;
            m_stMaster.mki_id = m_vecMki.data();
            m_stMaster.mki_size = static_cast<unsigned>(m_vecMki.size());
            m_apstKeys[0] = &m_stMaster;
            policy.keys = m_apstKeys;
            policy.num_master_keys = 1;
        }
        else
        {
            policy.key = m_auKey;
        }
        EXPECT_EQ(srtp_err_status_ok, srtp_create(&m_pSession, &policy));
    }
    ~CSrtpPeer()
    {
        if (m_pSession != nullptr)
        {
            srtp_dealloc(m_pSession);
        }
    }
    bool UsesMki() const { return !m_vecMki.empty(); }

    srtp_t m_pSession = nullptr;

private:
    unsigned char m_auKey[30];
    std::vector<uint8_t> m_vecMki;
    srtp_master_key_t m_stMaster;
    srtp_master_key_t* m_apstKeys[1];
};

// Protects RTP with one side's outgoing settings and unprotects with the other's incoming ones.
inline void ExpectRtpFlows(const CSrtpCfgStandIn& rFrom, const CSrtpCfgStandIn& rTo, unsigned uTagLength)
{
    CSrtpPeer sender(rFrom, eMD_OUTGOING, true);
    CSrtpPeer receiver(rTo, eMD_INCOMING, false);
    ASSERT_NE(nullptr, sender.m_pSession);
    ASSERT_NE(nullptr, receiver.m_pSession);
    ASSERT_EQ(sender.UsesMki(), receiver.UsesMki());
    // Three packets in a row make both sessions advance with the sequence number, not just accept
    // a first packet.
    for (uint16_t uSeq = 1; uSeq <= 3; ++uSeq)
    {
        // 12 bytes of RTP header and 160 of payload make 172; the rest of the buffer is room for
        // the tag and MKI that protecting appends in place.
        uint8_t auPacket[256] = {0x80, 0x00, 0, 0, 0, 0, 0, 160, 0x12, 0x34, 0x56, 0x78};
        auPacket[2] = static_cast<uint8_t>(uSeq >> 8);
        auPacket[3] = static_cast<uint8_t>(uSeq);
        for (int i = 12; i < 12 + 160; ++i)
        {
            auPacket[i] = static_cast<uint8_t>(i * uSeq);
        }
        uint8_t auPlain[172];
        memcpy(auPlain, auPacket, sizeof(auPlain));
        int nLength = 172;
        ASSERT_EQ(srtp_err_status_ok,
                  srtp_protect_mki(sender.m_pSession, auPacket, &nLength, sender.UsesMki() ? 1 : 0, 0));
        // With a 10-byte tag and an MKI the length is 172 + 10 + 1 = 183, so the MKI is expected
        // to be one byte long.
        EXPECT_EQ(172 + static_cast<int>(uTagLength) + (sender.UsesMki() ? 1 : 0), nLength);
        EXPECT_NE(0, memcmp(auPlain + 12, auPacket + 12, 160)) << "payload not encrypted";
        ASSERT_EQ(srtp_err_status_ok,
                  srtp_unprotect_mki(receiver.m_pSession, auPacket, &nLength, receiver.UsesMki() ? 1 : 0));
        ASSERT_EQ(172, nLength);
        EXPECT_EQ(0, memcmp(auPlain, auPacket, 172));
    }
}

}  // namespace test_support
