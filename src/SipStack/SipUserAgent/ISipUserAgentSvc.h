// The dialog state of a SIP context: Call-ID, tags, CSeq numbers, parties, local Contacts, route
// sets and remote target. Every client-side service of the context builds its requests from it.
#pragma once

#include <vector>

#include "Framework/ECom/IEComUnknown.h"

class CGenParamList;
class CNameAddr;
class CSipHeader;
class CSipPacket;
class CString;
class CToken;
class IUri;

inline constexpr SEComGuid IID_ISipUserAgentSvc = MakeEComGuid("ISipUserAgentSvc");
inline constexpr SEComGuid IID_IPrivateSipUserAgentSvc = MakeEComGuid("IPrivateSipUserAgentSvc");

class ISipUserAgentSvc : public IEComUnknown
{
public:
    enum EPacketDirection
    {
        eRECEIVED = 0,
        eSENT = 1
    };

    // 0 keeps the URI headers of the previous target, any other value does not. A target taken
    // from a received Contact is set with eREMOTE_CONTACT_TARGET: its URI headers are the peer's
    // and never reach our requests.
    enum ETargetHeaderOption
    {
        eKEEP_TARGET_HEADERS = 0,
        eREPLACE_TARGET_HEADERS = 1,
        eREMOTE_CONTACT_TARGET = 2
    };

    enum EState
    {
        eDIALOG_ESTABLISHED = 0,
        eDIALOG_PENDING = 1,
        eNO_DIALOG = 2
    };

    // Setters taking a pointer take the object over (and delete the one they replace).
    virtual QvResult AddLocalContact(CSipHeader* pContact) = 0;
    [[nodiscard]] virtual QvResult SetPreloadedRoute(CSipHeader* pRoute) = 0;
    [[nodiscard]] virtual QvResult SetEstablishedRoute(CSipHeader* pRoute) = 0;
    // Stores a copy.
    [[nodiscard]] virtual QvResult SetCurrentTarget(const IUri* pTarget, ETargetHeaderOption eOption) = 0;
    [[nodiscard]] virtual QvResult SetCallId(const CSipHeader& rCallId) = 0;
    virtual void SetRemoteAddr(const CNameAddr& rAddr) = 0;
    virtual void SetRemoteTag(const CString& rstrTag) = 0;
    [[nodiscard]] virtual QvResult SetRemoteDescriptorParameters(CGenParamList* pParams) = 0;
    virtual void SetLocalAddr(const CNameAddr& rAddr) = 0;
    virtual void SetLocalTag(const CString& rstrTag) = 0;
    [[nodiscard]] virtual QvResult SetLocalDescriptorParameters(CGenParamList* pParams) = 0;
    virtual void SetLocalSequenceNumber(unsigned int uSeq) = 0;
    virtual void SetRemoteSequenceNumber(unsigned int uSeq) = 0;
    virtual void SetRemoteSequenceNumber64bits(unsigned long long uSeq) = 0;
    virtual void AcceptOutOfOrderRemoteRequests(bool bAccept) = 0;
    virtual const CSipHeader& GetLocalContact() const = 0;
    virtual std::vector<CSipHeader*>& GetLocalContactVector() = 0;
    virtual const CSipHeader* GetPreloadedRoute() const = 0;
    virtual const CSipHeader* GetEstablishedRoute() const = 0;
    virtual const IUri* GetCurrentTarget() const = 0;
    virtual const CSipHeader& GetCallId() const = 0;
    virtual const CNameAddr& GetRemoteAddr() const = 0;
    virtual const CToken& GetRemoteTag() const = 0;
    virtual const CGenParamList* GetRemoteDescriptorParameters() const = 0;
    virtual const CNameAddr& GetLocalAddr() const = 0;
    virtual const CToken& GetLocalTag() const = 0;
    virtual const CGenParamList* GetLocalDescriptorParameters() const = 0;
    virtual unsigned int GetLocalSequenceNumber() const = 0;
    virtual unsigned int GetRemoteSequenceNumber() const = 0;
    virtual unsigned long long GetRemoteSequenceNumber64bits() const = 0;
    virtual void SetInstanceId(const CString& rstrId) = 0;
    virtual const CString& GetInstanceId() const = 0;
    // A dialog usage begins with this packet (received request, sent or received 101-299).
    virtual QvResult Establish(const CSipPacket& rPacket, EPacketDirection eDirection) = 0;
    // A dialog-creating request is being sent with this dialog's identity.
    virtual QvResult EstablishForSentRequest() = 0;
    // A received packet completes the dialog a sent request left pending.
    virtual QvResult CompleteDialogData(const CSipPacket& rPacket) = 0;
    // A 2xx to a re-INVITE refreshes the route set.
    virtual QvResult UpdateRoute(const CSipPacket& rPacket) = 0;
    virtual QvResult TerminateUsage() = 0;
    virtual EState GetState() const = 0;
};

// The stack's own side, used by the services that send requests and responses.
class IPrivateSipUserAgentSvc : public ISipUserAgentSvc
{
public:
    // Fills Route, From, To, Call-ID, CSeq and the Request-URI of a request that holds its method,
    // extra headers and body.
    [[nodiscard]] virtual QvResult CreateBasicRequest(CSipPacket& rRequest) = 0;
    // Picks the local Contact that fits the packet's local address and transport and writes it
    // into the packet's Contact.
    virtual QvResult UpdateCurrentContact(CSipPacket& rPacket) = 0;
    virtual QvResult Validate() = 0;
    virtual void ResetValidationSucceeded() = 0;
};
