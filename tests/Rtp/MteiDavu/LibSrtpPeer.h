// libsrtp2 as the far end of an audio session, keyed with the SDES key and salt the tests give
// the session.
#pragma once

#include <srtp2/srtp.h>

#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

namespace mtei_test
{
using Bytes = std::vector<uint8_t>;

// libsrtp2 as the far end, keyed with the same SDES key and salt.
class CLibSrtpPeer
{
public:
    CLibSrtpPeer(bool bTag32, const Bytes& vecKeyAndSalt, bool bInbound)
    {
        srtp_init();
        srtp_policy_t policy = {};
        if (bTag32)
        {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
        }
        else
        {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        }
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        policy.ssrc.type = bInbound ? ssrc_any_inbound : ssrc_any_outbound;
        m_vecKey = vecKeyAndSalt;
        policy.key = m_vecKey.data();
        policy.window_size = 128;
        m_status = srtp_create(&m_session, &policy);
    }
    ~CLibSrtpPeer()
    {
        if (m_status == srtp_err_status_ok)
        {
            srtp_dealloc(m_session);
        }
    }
    bool Unprotect(Bytes& rvec)
    {
        int nLength = static_cast<int>(rvec.size());
        const bool bOk = srtp_unprotect(m_session, rvec.data(), &nLength) == srtp_err_status_ok;
        rvec.resize(static_cast<size_t>(nLength));
        return bOk;
    }
    Bytes Protect(Bytes vec)
    {
        int nLength = static_cast<int>(vec.size());
        vec.resize(vec.size() + SRTP_MAX_TRAILER_LEN);
        EXPECT_EQ(srtp_err_status_ok, srtp_protect(m_session, vec.data(), &nLength));
        vec.resize(static_cast<size_t>(nLength));
        return vec;
    }
    srtp_err_status_t m_status;

private:
    srtp_t m_session = nullptr;
    Bytes m_vecKey;
};

inline Bytes KeyAndSalt()
{
    Bytes vec;
    for (uint8_t i = 0; i < 30; ++i)
    {
        vec.push_back(static_cast<uint8_t>(0xE1 + 7 * i));
    }
    return vec;
}
}  // namespace mtei_test
