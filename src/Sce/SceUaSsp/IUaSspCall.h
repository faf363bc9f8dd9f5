// A SIP call of the client engine as the phone engine drives it: one INVITE dialog (or one
// out-of-dialog OPTIONS) with its media session proxy. Called on the engine core thread only.
#pragma once

#include <cstdint>

#include "Framework/ECom/IEComUnknown.h"
#include "Sce/SceUaSsp/IUaSspCallMgr.h"

class CNameAddr;
class CSceCallerPreferences;
class CSipPacket;
class CSipStatusLine;
class IMspOfferAnswerSession;
class ISceUserConfig;
class ISipUserAgentSvc;

inline constexpr SEComGuid IID_IUaSspCall = MakeEComGuid("IUaSspCall");
inline constexpr SEComGuid CLSID_CUaSspCall = MakeEComGuid("CUaSspCall");

class IUaSspCall : public IEComUnknown
{
public:
    // Not referenced; null is refused (0x80000003).
    [[nodiscard]] virtual QvResult SetManager(IUaSspCallMgr* pMgr) = 0;
    // The user configuration (ISceUserConfig with its IUaSspCallConfig part).
    [[nodiscard]] virtual QvResult SetConfiguration(IEComUnknown* pConfig) = 0;
    // Referenced for the caller, or null.
    virtual QvResult GetConfiguration(ISceUserConfig*& rpConfig) = 0;
    // The media session proxy (IMspOfferAnswerSession), attached once.
    [[nodiscard]] virtual QvResult SetMspSession(IEComUnknown* pMspSession) = 0;
    virtual QvResult GetMspSession(IEComUnknown** ppMspSession) = 0;
    virtual void SetOpaque(void* opq) = 0;
    virtual void* GetOpaque() = 0;
    // Takes pPrefs over on success (and on failures after the context exists).
    virtual QvResult MakeCall(const CNameAddr& rTarget, CSceCallerPreferences* pPrefs) = 0;
    virtual void TerminateCall() = 0;
    virtual void Abort(bool bTerminateMspSession) = 0;
    virtual QvResult CallUserNotified() = 0;
    virtual QvResult AcceptCall() = 0;
    virtual QvResult ForwardCall(const CNameAddr& rTarget) = 0;
    virtual QvResult RejectCall(uint16_t uStatus, const char* pszReason, unsigned int uRetryAfterSec) = 0;
    // Unattended transfer.
    virtual QvResult Transfer(const CNameAddr& rTarget) = 0;
    // Attended transfer: the peer of pCallWithTarget replaces this call's peer.
    virtual QvResult Transfer(IUaSspCall* pCallWithTarget) = 0;
    virtual QvResult DeclineTransfer() = 0;
    virtual QvResult AcceptTransfer(IUaSspCall* pCreatedCall) = 0;
    virtual QvResult HandleIncomingCall(const CSipPacket& rRequest) = 0;
    virtual QvResult HandleForkedResponse(const CSipPacket& rResponse, ISipUserAgentSvc* pOriginatorUa,
                                          IMspOfferAnswerSession* pOriginalMsp, bool bSessionOfferSent,
                                          bool bEarlySessionOfferSent) = 0;
    // Referenced for the caller, or null.
    virtual QvResult GetUserAgentSvc(ISipUserAgentSvc*& rpUaSvc) = 0;
    virtual QvResult ReportTransferProgress(const CSipStatusLine& rStatus) = 0;
    [[nodiscard]] virtual QvResult SetTransfereeNotifier(IUaSspCall* pNotifier) = 0;
    // 0x80000002 when the shutdown runs already.
    virtual QvResult InternalTerminateCall(IUaSspCallMgr::ETerminationReason eReason) = 0;
    virtual bool IsTerminating() = 0;
    virtual bool IsInEarlyDialog() = 0;
};
