// The client side of SIP registration for one SIP context: one REGISTER at a time, the 2xx
// checked against the Contacts sent, the bindings the registrar accepted kept in groups that
// expire together, each group with one timer that reports "expiring" and then "expired".
#pragma once

#include <stdint.h>

#include <vector>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipCore/CCoreThreadRelease.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipUserAgent/CSipClientSvc.h"
#include "SipStack/SipUserAgent/CSipReqCtxCoreSvcOf.h"
#include "SipStack/SipUserAgent/ISipRegistrationSvc.h"

class CHostPort;
class CSipHeader;

inline constexpr SEComGuid CLSID_CSipRegistrationSvc = MakeEComGuid("CSipRegistrationSvc");

class CSipRegistrationSvc : public CEventDriven,
                            public CSipClientSvc,
                            public ISipRegistrationSvc,
                            public CSipReqCtxCoreSvcOf<CSipRegistrationSvc>,
                            public ISipCoreSvc
{
public:
    // The four kinds share one path: the kind goes into RegisterContacts together with the
    // contacts, and m_eCurrentType has room for a single value, in line with one REGISTER at a
    // time.
    enum ETypeOfRequest
    {
        eADD = 0,
        eGET_LIST = 1,
        eREMOVE = 2,
        eCLEAR = 3
    };
    enum EEvent
    {
        eEV_PROGRESS = 0,
        eEV_SUCCESS = 1,
        eFAILURE_RESPONSE_RECEIVED = 2
    };

    // One group of contacts with one expiry time and one timer.
    struct SRegistration
    {
        // A timer report brings a timer id, a stop flag and an opaque pointer; the id kept here
        // lets a report be matched to its group.
        uint32_t m_uTimerId = 0;
        bool m_bExpiringPhase = false;
        // Held as a raw pointer: destroying the group does not free its contacts, so code that
        // removes a group has to deal with them first.
        CSipHeader* m_pContact = nullptr;
        // Milliseconds need 64 bits here. Expiry times come in as 32-bit seconds, and 4294968 s is
        // already 4294968000 ms, more than 32 bits can hold.
        uint64_t m_ullExpirationMs = 0;
        bool m_bTimerRunning = false;
        uint64_t m_ullExpiringThresholdMs = 0;
    };

    // Static, so one value is shared by the whole process, while m_uContactMatchingType belongs to
    // a single service.
    static unsigned int ms_uDefaultContactMatchingType;
    [[nodiscard]] static QvResult SetDefaultContactMatchingType(unsigned int uMask);
    static QvResult InitializeCSipRegistrationSvc();
    static void FinalizeCSipRegistrationSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    explicit CSipRegistrationSvc(IEComUnknown* pOuter);

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    unsigned NonDelegatingReleaseIfRef() override;

    // ISipRegistrationSvc
    [[nodiscard]] QvResult SetManager(ISipRegistrationMgr* pMgr) override;
    [[nodiscard]] QvResult SetExpiringThreshold(unsigned int uThresholdS, EThresholdType eType) override;
    QvResult Add(CSipHeader* pContacts, void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                 ISipClientTransaction*& rpTransaction) override;
    QvResult AddLocalRegistration(CSipHeader* pContacts, void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                  ISipClientTransaction*& rpTransaction) override;
    QvResult Remove(CSipHeader* pContacts, void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                    ISipClientTransaction*& rpTransaction) override;
    QvResult Clear(void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                   ISipClientTransaction*& rpTransaction) override;
    QvResult GetList(void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                     ISipClientTransaction*& rpTransaction) override;
    QvResult UpdateContact(CSipHeader* pContact, unsigned int uExpiresS) override;
    [[nodiscard]] QvResult SetContactMatchingType(unsigned int uMask) override;
    unsigned int GetContactMatchingType() const override { return m_uContactMatchingType; }
    // Replaces the whole mask that GetContactMatchingType returns, and the former mask is not
    // remembered: passing false sets 1, not the value that was in force before true was passed.
    void SetIgnoreContactParamInSuccessResponse(bool bIgnore) override { m_uContactMatchingType = bIgnore ? 6 : 1; }
    void SetRegId(unsigned int uRegId) override { m_uRegId = uRegId; }
    unsigned int GetRegId() const override { return m_uRegId; }

    // ISipCoreSvc
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, EDirection eDirection) override;
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;
    QvResult ClearCoreSvc() override;

    // ISipReqCtxCoreSvc
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    QvResult OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void OnPacketReadyToSend(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;

    // CSipClientSvc
    [[nodiscard]] QvResult SendRequest(void* opqApplication, const CToken& rMethod, CHeaderList* pExtraHeaders,
                                       CSipMessageBody* pMessageBody, void* opqService,
                                       ISipClientTransaction*& rpClientTransaction, CSipPacket** ppPacket,
                                       ISipForkedDialogGrouperMgr* pGrouperMgr, const CToken* pGrouperMethod) override;
    void GetRequestContext(void* opqApplication, const CToken& rMethod, ISipRequestContext*& rpRequestContext) override;
    void RequestContextInError(ISipRequestContext& rRequestContext) override;

    // CEventDriven
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    // Whether two Contact headers name the same binding under the mask.
    static bool MatchContact(const CSipHeader& rToMatch, const CSipHeader& rToBeMatched, unsigned int uMask);

    // Gives access to the live list, not a copy. The reference follows later changes, and a
    // pointer taken from it dangles once its group is deleted. Ownership stays with the service.
    const std::vector<SRegistration*>& GetRegistrations() const { return m_vecpstRegisteredContacts; }

protected:
    // Protected, so outside code can neither delete the service nor place it on the stack; its
    // life is governed by its reference count.
    ~CSipRegistrationSvc() override;
    void ReleaseInstance() override;

private:
    // Contacts, headers and body arrive by value as COwned, so an early return frees whatever has
    // not been moved on. A caller moves them in and has nothing left to free afterwards.
    QvResult RegisterContacts(ETypeOfRequest eType, COwned<CSipHeader> pContacts, void* opq,
                              COwned<CHeaderList> pExtraHeaders, COwned<CSipMessageBody> pBody,
                              ISipClientTransaction*& rpTransaction);
    void EndRequest();
    // Const, so the check cannot add or drop a group itself; the result can be looked at before
    // the bindings are touched.
    QvResult VerifyResponseContacts(const CSipPacket& rResponse, const CSipHeader* pSent) const;
    // The index refers to m_vecpstRegisteredContacts and the position to a contact within that
    // group, the same pair UnlinkContact takes. Both are plain positions, so they go stale as soon
    // as a group or contact is removed.
    bool GetRegistrationIndex(const CSipHeader& rContact, unsigned int& ruIndex, int& rnPosition) const;
    CSipHeader* UnlinkContact(unsigned int uIndex, int nPosition);
    void DeleteContacts(const CSipHeader* pChain);
    void DeleteRegistration(unsigned int uIndex);
    void DeleteAllRegistrations();
    // The granted time is in seconds and the current time in milliseconds, so they cannot be added
    // as they are: 3600 s is 3600000 ms.
    QvResult ContactsAddedIntoRegistrar(uint64_t ullGrantedS, uint64_t ullNowMs, COwned<CSipHeader> pContacts);
    void ContactsRemovedFromRegistrar(const CSipHeader* pContacts);
    QvResult UpdateContacts(const CHeaderList& rHeaders, uint64_t ullDefaultS, uint64_t ullNowMs);
    void MergeAndArm(uint64_t ullNowMs);
    // Takes a delay, whereas ullNowMs in the neighbouring methods is a point in time; the two must
    // not be swapped.
    void StartGroupTimer(SRegistration& rstGroup, uint64_t ullDelayMs);
    void ApplyLocalAddress(CSipPacket& rPacket);

    ISipRegistrationMgr* m_pMgr;
    // A counted reference, so the context of the request under way lives at least until this is
    // reset.
    CSharedPtr<ISipRequestContext> m_spCurrentRequestContext;
    uint64_t m_ullExpiringThresholdMs;
    EThresholdType m_eThresholdType;
    COwned<CSipHeader> m_pLastContacts;
    // Raw pointers: erasing an entry or destroying the vector frees neither the group nor its
    // contacts. A group has to be deleted explicitly, and just once.
    std::vector<SRegistration*> m_vecpstRegisteredContacts;
    bool m_bRemoving;
    unsigned int m_eContactManagement;
    uint32_t m_uNextTimerId;
    unsigned int m_uContactMatchingType;
    unsigned int m_uRegId;
    CCoreThreadRelease m_release;
    ETypeOfRequest m_eCurrentType;
};
