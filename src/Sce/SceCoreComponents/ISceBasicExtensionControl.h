// What the phone engine reaches every engine component through: packet observation, its
// extension manager, generic requests, challenges, the component's SIP context and statistics.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "Sce/SceSipTypes/SipTypes.h"

class CHeaderList;
class CSceCallerPreferences;
class CSceSipCapabilities;
class CSipMessageBody;
class CSipPacket;
class ISceBasicExtensionMgr;
class ISceSipPacketObserver;
class ISceUserConfig;
class ISipContext;
class ISipServerEventControl;

inline constexpr SEComGuid IID_ISceBasicExtensionControl = MakeEComGuid("ISceBasicExtensionControl");

class ISceBasicExtensionControl : public IEComUnknown
{
public:
    // Neither is referenced; null allowed.
    virtual void SetSipPacketObserver(ISceSipPacketObserver* pObserver) = 0;
    virtual void SetBasicExtensionManager(ISceBasicExtensionMgr* pMgr) = 0;
    // Answers a request nobody handles with the fitting error status.
    virtual QvResult RejectRequest(ISceUserConfig* pUserConfig, ISipServerEventControl* pServerEventCtrl,
                                   const CSipPacket& rRequest) = 0;
    // Takes over the headers, the body and the preferences whatever the outcome; the response
    // comes back through ISceBasicExtensionMgr::EvResponse with opqApplication.
    [[nodiscard]] virtual QvResult SendRequest(ESipMethodType eMethod, void* opqApplication, CHeaderList* pExtraHeaders,
                                               CSipMessageBody* pBody, CSceCallerPreferences* pCallerPrefs) = 0;
    // With a packet reference added for the caller (null when none).
    virtual void GetLastReceivedPacket(const CSipPacket*& rpPacket) = 0;
    // Takes effect when the component attaches its services; flag 0x1 leaves out the digest
    // service so that only the application answers challenges.
    virtual void EnableAuthenticationCallback(bool bEnable, unsigned int uFlags) = 0;
    // The application's answer to EvChallenged, exactly once per challenge.
    virtual void AcceptChallenge(void* opqChallenge) = 0;
    virtual void RejectChallenge(void* opqChallenge) = 0;
    // With a reference added (null when none).
    virtual void GetSipContext(ISipContext** ppContext) = 0;
    // Before the SIP context exists only; 0x80000002 otherwise.
    [[nodiscard]] virtual QvResult SetTransactionStats(IEComUnknown* pTransactionStats) = 0;
    virtual void GetTransactionStats(IEComUnknown** ppTransactionStats) const = 0;
    virtual const CSceSipCapabilities* GetSceSipCapabilities() const = 0;
    virtual CSceSipCapabilities* GetSceSipCapabilities() = 0;
};
