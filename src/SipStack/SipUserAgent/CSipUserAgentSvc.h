// The dialog-state service of a SIP context. It holds one dialog's identity and routing, builds
// the basic form of every request the context's services send, and, registered under its
// Call-ID in a dialog matcher list while the dialog has usages, takes the received packets of
// its dialog, screens their CSeq numbers and hands them to its context. Aggregated in its SIP
// context; runs on the SIP core thread.
#pragma once

#include <vector>

#include "Framework/Cap/CString.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipCore/ISipDialogMatcher.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"

inline constexpr SEComGuid CLSID_CSipUserAgentSvc = MakeEComGuid("CSipUserAgentSvc");

class CSipUserAgentSvc : public CEComDelegatingUnknown,
                         public ISipCoreSvc,
                         public IPrivateSipUserAgentSvc,
                         public ISipDialogMatcher
{
public:
    static QvResult InitializeCSipUserAgentSvc();
    static void FinalizeCSipUserAgentSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    // The "tag" parameter of a list, or the shared empty tag.
    static const CToken& GetTag(const CGenParamList* pList);
    static void SetTag(CGenParamList*& rpList, const CString& rstrTag);

    explicit CSipUserAgentSvc(IEComUnknown* pOuter);
    ~CSipUserAgentSvc() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipCoreSvc: never in a request pipeline, never an owner.
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, ISipCoreSvc::EDirection eDirection) override;
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;
    QvResult ClearCoreSvc() override;

    // ISipDialogMatcher
    QvResult OnPacketReceived(const CSipPacket& rPacket) override;
    void SetDialogMatcherList(CSipDialogMatcherList& rList) override { m_pDialogMatcherList = &rList; }
    CSipDialogMatcherList* GetDialogMatcherList() override { return m_pDialogMatcherList; }

    // ISipUserAgentSvc
    QvResult AddLocalContact(CSipHeader* pContact) override;
    [[nodiscard]] QvResult SetPreloadedRoute(CSipHeader* pRoute) override;
    [[nodiscard]] QvResult SetEstablishedRoute(CSipHeader* pRoute) override;
    [[nodiscard]] QvResult SetCurrentTarget(const IUri* pTarget, ETargetHeaderOption eOption) override;
    [[nodiscard]] QvResult SetCallId(const CSipHeader& rCallId) override;
    void SetRemoteAddr(const CNameAddr& rAddr) override { m_remoteAddr = rAddr; }
    void SetRemoteTag(const CString& rstrTag) override { SetTag(m_pRemoteDescriptorParameters, rstrTag); }
    [[nodiscard]] QvResult SetRemoteDescriptorParameters(CGenParamList* pParams) override;
    void SetLocalAddr(const CNameAddr& rAddr) override { m_localAddr = rAddr; }
    void SetLocalTag(const CString& rstrTag) override { SetTag(m_pLocalDescriptorParameters, rstrTag); }
    [[nodiscard]] QvResult SetLocalDescriptorParameters(CGenParamList* pParams) override;
    void SetLocalSequenceNumber(unsigned int uSeq) override { m_uLocalSequenceNumber = uSeq; }
    void SetRemoteSequenceNumber(unsigned int uSeq) override { m_uRemoteSequenceNumber = uSeq; }
    void SetRemoteSequenceNumber64bits(unsigned long long uSeq) override { m_uRemoteSequenceNumber = uSeq; }
    void AcceptOutOfOrderRemoteRequests(bool bAccept) override { m_bAcceptOutOfOrderRemoteRequests = bAccept; }
    const CSipHeader& GetLocalContact() const override;
    std::vector<CSipHeader*>& GetLocalContactVector() override { return m_vecpHdrLocalContact; }
    const CSipHeader* GetPreloadedRoute() const override { return m_pHdrPreloadedRoute; }
    const CSipHeader* GetEstablishedRoute() const override { return m_pHdrEstablishedRoute; }
    const IUri* GetCurrentTarget() const override { return m_pCurrentTarget; }
    const CSipHeader& GetCallId() const override { return m_hdrCallId; }
    const CNameAddr& GetRemoteAddr() const override { return m_remoteAddr; }
    const CToken& GetRemoteTag() const override { return GetTag(m_pRemoteDescriptorParameters); }
    const CGenParamList* GetRemoteDescriptorParameters() const override { return m_pRemoteDescriptorParameters; }
    const CNameAddr& GetLocalAddr() const override { return m_localAddr; }
    const CToken& GetLocalTag() const override { return GetTag(m_pLocalDescriptorParameters); }
    const CGenParamList* GetLocalDescriptorParameters() const override { return m_pLocalDescriptorParameters; }
    unsigned int GetLocalSequenceNumber() const override { return m_uLocalSequenceNumber; }
    unsigned int GetRemoteSequenceNumber() const override
    {
        return static_cast<unsigned int>(m_uRemoteSequenceNumber & 0xFFFFFFFFull);
    }
    unsigned long long GetRemoteSequenceNumber64bits() const override { return m_uRemoteSequenceNumber; }
    void SetInstanceId(const CString& rstrId) override { m_strInstanceId = rstrId; }
    const CString& GetInstanceId() const override { return m_strInstanceId; }
    QvResult Establish(const CSipPacket& rPacket, EPacketDirection eDirection) override;
    QvResult EstablishForSentRequest() override;
    QvResult CompleteDialogData(const CSipPacket& rPacket) override;
    QvResult UpdateRoute(const CSipPacket& rPacket) override;
    QvResult TerminateUsage() override;
    EState GetState() const override;

    // IPrivateSipUserAgentSvc
    [[nodiscard]] QvResult CreateBasicRequest(CSipPacket& rRequest) override;
    QvResult UpdateCurrentContact(CSipPacket& rPacket) override;
    QvResult Validate() override;
    void ResetValidationSucceeded() override { m_bValidationSucceeded = false; }

    // True when the packet belongs to this dialog (always while there is no dialog).
    bool MatchDialog(const CSipPacket& rPacket, EPacketDirection eDirection);

    static const unsigned long long uNO_REMOTE_SEQUENCE = 0xFFFFFFFFull;

private:
    // The steps of UpdateCurrentContact: the configured Contact for the packet's local address
    // goes first.
    static bool ContactFitsTransport(const CSipUri& rUri, ESipTransport eTransport);
    void MoveContactToFront(size_t uIndex);
    bool SelectContactByName(const CSipPacket& rPacket);
    void SelectContactByIpv4Address(const CSipPacket& rPacket);
    [[nodiscard]] QvResult SetDescriptorParameters(CGenParamList*& rpList, CGenParamList* pNew,
                                                   const char* pszListName);
    void SetRoute(const CSipPacket& rPacket, EPacketDirection eDirection);
    // The dialog-data steps shared by Establish and CompleteDialogData.
    void CopyDialogData(const CSipPacket& rPacket, EPacketDirection eDirection);
    // The Call-ID, From, To and CSeq checks shared by Establish and CompleteDialogData.
    QvResult CheckDialogHeaders(const CSipPacket& rPacket) const;
    void Register();
    void Unregister();
    // Tells the transaction layer the dialog is live or has ended.
    void NoteDialogToTransactions(bool bLive) const;
    // Answers a request whose CSeq number is not above the last one accepted.
    void AnswerOldCSeq(const CSipPacket& rRequest);

    CSipDialogMatcherList* m_pDialogMatcherList;
    IUri* m_pCurrentTarget;
    std::vector<CSipHeader*> m_vecpHdrLocalContact;
    CSipHeader* m_pHdrEstablishedRoute;
    CSipHeader* m_pHdrPreloadedRoute;
    CSipHeader m_hdrCallId;
    CNameAddr m_localAddr;
    CNameAddr m_remoteAddr;
    CGenParamList* m_pLocalDescriptorParameters;
    CGenParamList* m_pRemoteDescriptorParameters;
    unsigned int m_uLocalSequenceNumber;
    unsigned long long m_uRemoteSequenceNumber;
    unsigned int m_uUsageCount;
    bool m_bDialogPending;
    bool m_bCleared;
    bool m_bValidationSucceeded;
    bool m_bAcceptOutOfOrderRemoteRequests;
    CString m_strInstanceId;
};
