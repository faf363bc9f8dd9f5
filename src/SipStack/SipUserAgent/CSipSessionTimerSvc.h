// The session-timer service of a SIP context: writes Supported, Require, Session-Expires and
// Min-SE into INVITE and UPDATE requests and their 2xx, negotiates the interval and refresher from
// what it receives, answers a too-short interval 422, reports a received 422, and runs the refresh
// and expiration timers. Intervals are kept between 90 s and 86,400 s and the timer arithmetic is
// 64-bit, so no value a peer sends ends the call early. Aggregated in its SIP context; runs on
// the SIP core thread.
#pragma once

#include <stdint.h>

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipCore/CCoreThreadRelease.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipUserAgent/CSipReqCtxCoreSvcOf.h"
#include "SipStack/SipUserAgent/ISipSessionTimerSvc.h"

inline constexpr SEComGuid CLSID_CSipSessionTimerSvc = MakeEComGuid("CSipSessionTimerSvc");

class CHeaderList;
class CSipHeader;

class CSipSessionTimerSvc : public CEComDelegatingUnknown,
                            public CEventDriven,
                            public ISipCoreSvc,
                            public CSipReqCtxCoreSvcOf<CSipSessionTimerSvc>,
                            public ISipSessionTimerSvc
{
public:
    static constexpr unsigned int uMIN_MIN_SE_SEC = 90;
    static constexpr unsigned int uMAX_SESSION_EXPIRES_SEC = 86400;
    static constexpr unsigned int uDEFAULT_SESSION_EXPIRES_SEC = 1800;
    static constexpr unsigned uTIMER_REFRESH = 1;
    static constexpr unsigned uTIMER_EXPIRATION = 2;

    static QvResult InitializeCSipSessionTimerSvc();
    static void FinalizeCSipSessionTimerSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    explicit CSipSessionTimerSvc(IEComUnknown* pOuter);

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // ISipSessionTimerSvc
    [[nodiscard]] QvResult SetManager(ISipSessionTimerMgr* pMgr) override;
    void SetSessionTimerDemanded(bool bInUse, bool bSendMinSE) override;
    [[nodiscard]] QvResult SetSessionExpiresSec(unsigned int uSec) override;
    [[nodiscard]] QvResult SetMinSESec(unsigned int uSec) override;
    void SetRefresher(ERefresher eRefresher) override { m_eConfiguredRefresher = eRefresher; }
    unsigned int GetSessionExpiresSec() const override { return m_uSessionExpiresSec; }
    unsigned int GetMinSESec() const override { return m_uMinSESec; }
    [[nodiscard]] QvResult SetExpirationThresholds(unsigned int uRefreshSec, unsigned int uExpirationSec) override;
    void Reset() override;
    QvResult ResetSessionTimer() override;
    void SetMissingSessionExpiresInAnswerBehaviour(EMissingSessionExpireBehaviour eBehaviour) override
    {
        m_eMissingBehaviour = eBehaviour;
    }

    // ISipCoreSvc
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, ISipCoreSvc::EDirection eDirection) override;
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket&) override { return eCANNOT_HANDLE; }
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;
    QvResult ClearCoreSvc() override;

    // ISipReqCtxCoreSvc
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext&, void*) override {}

    // CEventDriven
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    // In milliseconds, 64-bit: the delay of a timer for an interval of uIntervalMs.
    static uint64_t CalculateTimerDelay(uint64_t uIntervalMs, uint64_t uThresholdMs, bool bRefresher);

    enum ECurrentRefresher
    {
        eUNDECIDED = 0,
        eREFRESHER_LOCAL = 1,
        eREFRESHER_REMOTE = 2
    };
    ECurrentRefresher GetCurrentRefresher() const { return m_eCurrentRefresher; }
    bool IsSessionTimerInUse() const { return m_bSessionTimerInUse; }

protected:
    ~CSipSessionTimerSvc() override;
    void ReleaseInstance() override;

private:
    void OnRequestReceived(const CSipPacket& rRequest, CSipCoreEventList& rEvents);
    void OnResponseReceived(const CSipPacket& rResponse, CSipCoreEventList& rEvents);
    void ResetExpirationTimers(unsigned int uSec);
    void StopTimers();
    static void AddOptionTag(CHeaderList& rHeaders, ESipHeaderType eType);
    void SetSessionExpiresHeader(CHeaderList& rHeaders, const char* pszRefresher) const;
    void SetMinSEHeader(CHeaderList& rHeaders) const;

    ISipSessionTimerMgr* m_pMgr;
    ERefresher m_eConfiguredRefresher;
    ECurrentRefresher m_eCurrentRefresher;
    unsigned int m_uSessionExpiresSec;
    unsigned int m_uMinSESec;
    bool m_bSessionTimerInUse;
    bool m_bSendMinSE;
    bool m_bPeerUsesSessionTimer;
    uint64_t m_uRefreshThresholdMs;
    uint64_t m_uExpirationThresholdMs;
    EMissingSessionExpireBehaviour m_eMissingBehaviour;
    CCoreThreadRelease m_release;
};
