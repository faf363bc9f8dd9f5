// Test support: a media engine session's SRTP side that records what it is given. It offers one
// suite (AES counter mode, HMAC-SHA1) with master key identifiers, and refuses keys as the real
// engine does: 16-byte key and 14-byte salt, identifier length equal to the configured one.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "Framework/Basic/Result.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/IMspMediaEngineSession.h"
#include "Rtp/MteiContract/IMspMediaEngineSessionSrtpCfg.h"

namespace test_support
{
class CSrtpCfgStandIn : public IMspMediaEngineSessionSrtpCfg
{
public:
    struct SKeyRecord
    {
        EMediaDirection eDirection;
        std::vector<uint8_t> vecKey;
        std::vector<uint8_t> vecSalt;
        std::vector<uint8_t> vecMki;
        bool bAccepted;
    };

    QvResult QueryIf(const SEComGuid*, void**) override { return resFE_FAIL; }
    // References count on the owning session when there is one.
    unsigned AddIfRef() override { return m_puOwnerRefs != nullptr ? ++*m_puOwnerRefs : 1; }
    unsigned ReleaseIfRef() override { return m_puOwnerRefs != nullptr ? --*m_puOwnerRefs : 1; }
    std::atomic<unsigned>* m_puOwnerRefs = nullptr;

    QvResult EnableSrtp(bool bEnable) override
    {
        Record(bEnable ? "EnableSrtp(true)" : "EnableSrtp(false)");
        return resS_OK;
    }
    QvResult SetRekeyingManager(IMspMediaEngineSessionSrtpRekeyingMgr* pMgr) override
    {
        Record(pMgr != nullptr ? "SetRekeyingManager" : "SetRekeyingManager(null)");
        m_pRekeyingMgr = pMgr;
        return resS_OK;
    }
    QvResult GetSrtpCapabilities(SSrtpCaps* pCaps) override
    {
        Record("GetSrtpCapabilities");
        if (pCaps == nullptr)
        {
            return resFE_INVALID_ARGUMENT;
        }
        pCaps->m_vecSuites.EraseAll();
        pCaps->m_vecSuites.Append(SSrtpCryptographicSuite{0, 0, 0});
        pCaps->m_bFlag = true;
        pCaps->m_bMkiSupported = m_bMkiSupported;
        return resS_OK;
    }
    QvResult SetSrtpConfiguration(EMediaDirection eDirection, SSrtpConfig& rConfig) override
    {
        Record(eDirection == eMD_OUTGOING ? "SetSrtpConfiguration(1)" : "SetSrtpConfiguration(0)");
        m_astConfig[eDirection == eMD_OUTGOING ? 1 : 0] = rConfig;
        return resS_OK;
    }
    QvResult AddKey(EMediaDirection eDirection, SSrtpKey& rKey) override
    {
        Record(eDirection == eMD_OUTGOING ? "AddKey(1)" : "AddKey(0)");
        SKeyRecord stRecord;
        stRecord.eDirection = eDirection;
        if (rKey.m_puMasterKey != nullptr)
        {
            stRecord.vecKey.assign(rKey.m_puMasterKey, rKey.m_puMasterKey + rKey.m_uMasterKeyLength);
        }
        if (rKey.m_puMasterSalt != nullptr)
        {
            stRecord.vecSalt.assign(rKey.m_puMasterSalt, rKey.m_puMasterSalt + rKey.m_uMasterSaltLength);
        }
        if (rKey.m_puMki != nullptr)
        {
            stRecord.vecMki.assign(rKey.m_puMki, rKey.m_puMki + rKey.m_uMkiLength);
        }
        const SSrtpConfig& rConfig = m_astConfig[eDirection == eMD_OUTGOING ? 1 : 0];
        stRecord.bAccepted = rKey.m_uMasterKeyLength == 16 && rKey.m_uMasterSaltLength == 14 &&
                             rKey.m_uMkiLength == rConfig.m_uMkiLength;
        m_vecKeys.push_back(stRecord);
        return stRecord.bAccepted ? resS_OK : resFE_INVALID_ARGUMENT;
    }
    unsigned GetOutgoingRoc() override { return 0; }
    void SetIncomingRoc(unsigned) override {}
    unsigned GetOutgoingSsrc() override { return 0; }
    void SetIncomingSsrc(unsigned) override {}

    const SSrtpConfig& Config(EMediaDirection eDirection) const
    {
        return m_astConfig[eDirection == eMD_OUTGOING ? 1 : 0];
    }
    // The last accepted key of a direction; null when none.
    const SKeyRecord* LastKey(EMediaDirection eDirection) const
    {
        for (auto it = m_vecKeys.rbegin(); it != m_vecKeys.rend(); ++it)
        {
            if (it->eDirection == eDirection && it->bAccepted)
            {
                return &*it;
            }
        }
        return nullptr;
    }

    void Record(const std::string& rstr)
    {
        m_vecCalls.push_back(rstr);
        if (m_pSharedLog != nullptr)
        {
            m_pSharedLog->push_back(rstr);
        }
    }

    bool m_bMkiSupported = true;
    std::vector<std::string> m_vecCalls;
    // Also receives every call, in order with the calls of the owner of this interface.
    std::vector<std::string>* m_pSharedLog = nullptr;
    std::vector<SKeyRecord> m_vecKeys;
    SSrtpConfig m_astConfig[2];
    IMspMediaEngineSessionSrtpRekeyingMgr* m_pRekeyingMgr = nullptr;
};

// A media engine session: records every call in order, binds RTP to a loopback port of its own
// choosing, answers the SRTP interface with the recorder above, refuses a configuration while
// sending and a sending mode with an encoding outside the installed configuration, and can
// report to its manager from a thread of its own.
class CEngineSessionStandIn : public IMspMediaEngineSession
{
public:
    CEngineSessionStandIn()
    {
        m_vecCaps.push_back(SMediaCaps(eME_PCMU, 20, true));
        m_vecCaps.push_back(SMediaCaps(eME_PCMA, 20, true));
        SMediaCaps stNte(eME_TELEPHONE_EVENT, 0, true);
        stNte.m_uPayloadType = 101;
        for (unsigned u = 0; u <= 15; ++u)
        {
            stNte.m_stNte.m_auEvents[stNte.m_stNte.m_uNbEvents++] = static_cast<unsigned char>(u);
        }
        m_vecCaps.push_back(stNte);
        m_vecCaps[0].m_uPayloadType = 0;
        m_vecCaps[1].m_uPayloadType = 8;
        m_srtp.m_pSharedLog = &m_vecCalls;
        m_srtp.m_puOwnerRefs = &m_uRefs;
    }

    QvResult QueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        if (m_bWithSrtp && IsEqualSEComGuid(pIid, &IID_IMspMediaEngineSessionSrtpCfg))
        {
            Log("QueryIf(SrtpCfg)");
            *ppInterface = &m_srtp;
            m_srtp.AddIfRef();
            return resS_OK;
        }
        *ppInterface = nullptr;
        return resFE_FAIL;
    }
    unsigned AddIfRef() override { return ++m_uRefs; }
    unsigned ReleaseIfRef() override { return --m_uRefs; }

    void SetManager(IMspMediaEngineSessionMgr* pMgr) override
    {
        Log(pMgr != nullptr ? "SetManager(stream)" : "SetManager(null)");
        std::lock_guard<std::mutex> lock(m_mgrMutex);
        m_pMgr = pMgr;
    }
    QvResult SetMediaStats(IEComUnknown*) override { return 0x80000004u; }
    void GetMediaStats(IEComUnknown** pp) const override { *pp = nullptr; }
    QvResult BindToMediaEngine(IEComUnknown*, bool) override
    {
        Log("BindToMediaEngine");
        if (m_bBound)
        {
            return resFE_INVALID_STATE;
        }
        m_bBound = true;
        return resS_OK;
    }
    QvResult UnbindFromMediaEngine() override
    {
        Log("UnbindFromMediaEngine");
        if (!m_bBound)
        {
            return resFE_INVALID_STATE;
        }
        m_bBound = false;
        m_eMode = eMTM_INACTIVE;
        return resS_OK;
    }
    QvResult SetMode(EMediaTransportMode eMode, EMediaEncoding eEncoding) override
    {
        Log("SetMode(" + std::to_string(eMode) + "," + std::to_string(eEncoding) + ")");
        if ((eMode == eMTM_SENDONLY || eMode == eMTM_SENDRECV) && !IsInstalled(eEncoding))
        {
            return resFE_INVALID_ARGUMENT;
        }
        m_eMode = eMode;
        m_eEncoding = eEncoding;
        return resS_OK;
    }
    QvResult GetMediaCapabilities(CVector<SMediaCaps>* pvec) const override
    {
        const_cast<CEngineSessionStandIn*>(this)->Log("GetMediaCapabilities");
        if (pvec == nullptr)
        {
            return resFE_INVALID_ARGUMENT;
        }
        pvec->EraseAll();
        for (const SMediaCaps& rCaps : m_vecCaps)
        {
            pvec->Append(rCaps);
        }
        return resS_OK;
    }
    QvResult SetMediaConfiguration(CVector<SMediaConfig>& rvec) override
    {
        Log("SetMediaConfiguration");
        if (m_eMode == eMTM_SENDONLY || m_eMode == eMTM_SENDRECV)
        {
            ++m_uConfigurationsWhileSending;
            return resFE_INVALID_STATE;
        }
        m_vecConfig.clear();
        for (unsigned u = 0; u < rvec.GetSize(); ++u)
        {
            m_vecConfig.push_back(rvec[u]);
        }
        return resS_OK;
    }
    QvResult BindRtp(const CSocketAddr& rLocal, CSocketAddr* pRtp, CSocketAddr* pRtcp) override
    {
        Log("BindRtp");
        m_rtpLocal = rLocal;
        *pRtp = rLocal;
        pRtp->SetPort(m_uRtpPort);
        *pRtcp = rLocal;
        pRtcp->SetPort(static_cast<uint16_t>(m_uRtpPort + 1));
        return resS_OK;
    }
    QvResult GetRtpLocalAddress(CSocketAddr*) const override { return resS_OK; }
    QvResult GetRtcpLocalAddress(CSocketAddr*) const override { return resS_OK; }
    QvResult SetRtpRemoteAddress(const CSocketAddr& rAddr) override
    {
        Log("SetRtpRemoteAddress");
        m_rtpRemote = rAddr;
        m_rtpRemoteSignalling = m_signallingHost;
        return resS_OK;
    }
    void SetRtpSignallingHost(const CSocketAddr& rHost) override { m_signallingHost = rHost; }
    QvResult SetRtcpRemoteAddress(const CSocketAddr& rAddr) override
    {
        Log("SetRtcpRemoteAddress");
        m_rtcpRemote = rAddr;
        return 0x80000004u;
    }

    // Calls the manager (when one is set) from a thread of the engine's own, as the real engine may.
    void ReportFromEngineThread(int nWhich)
    {
        std::thread thread([this, nWhich] {
            std::lock_guard<std::mutex> lock(m_mgrMutex);
            if (nWhich == 2)
            {
                if (m_srtp.m_pRekeyingMgr != nullptr)
                {
                    m_srtp.m_pRekeyingMgr->EvRekeyingNeeded();
                    ++m_uReports;
                }
            }
            else if (m_pMgr != nullptr)
            {
                nWhich == 0 ? m_pMgr->EvTerminalFailure() : m_pMgr->EvCapabilitiesUpdated();
                ++m_uReports;
            }
        });
        thread.join();
    }

    bool IsInstalled(EMediaEncoding eEncoding) const
    {
        for (const SMediaConfig& rConfig : m_vecConfig)
        {
            if (rConfig.m_eEncoding == eEncoding)
            {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> TakeCalls()
    {
        std::vector<std::string> vec;
        vec.swap(m_vecCalls);
        m_srtp.m_vecCalls.clear();
        return vec;
    }
    void Log(const std::string& rstr) { m_vecCalls.push_back(rstr); }

    bool m_bWithSrtp = true;
    uint16_t m_uRtpPort = 40000;
    std::vector<SMediaCaps> m_vecCaps;
    std::vector<SMediaConfig> m_vecConfig;
    std::vector<std::string> m_vecCalls;
    CSocketAddr m_rtpRemote;
    CSocketAddr m_signallingHost;
    // The signalling host known when the remote address was last set.
    CSocketAddr m_rtpRemoteSignalling;
    // The address the RTP was last bound on.
    CSocketAddr m_rtpLocal;
    CSocketAddr m_rtcpRemote;
    EMediaTransportMode m_eMode = eMTM_NONE;
    EMediaEncoding m_eEncoding = eME_UNSUPPORTED;
    bool m_bBound = false;
    unsigned m_uConfigurationsWhileSending = 0;
    std::atomic<unsigned> m_uRefs{1};
    std::atomic<unsigned> m_uReports{0};
    CSrtpCfgStandIn m_srtp;

private:
    std::mutex m_mgrMutex;
    IMspMediaEngineSessionMgr* m_pMgr = nullptr;
};
}  // namespace test_support
