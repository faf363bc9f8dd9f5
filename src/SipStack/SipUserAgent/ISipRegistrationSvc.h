// Registration of contact bindings with a registrar through REGISTER requests, one at a time,
// with the accepted bindings kept and their expiry reported ahead of time.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CHeaderList;
class CSipHeader;
class CSipMessageBody;
class CSipPacket;
class ISipClientEventControl;
class ISipClientTransaction;
class ISipRegistrationSvc;

inline constexpr SEComGuid IID_ISipRegistrationSvc = MakeEComGuid("ISipRegistrationSvc");

// Implemented by the layer above; called on the SIP core thread.
class ISipRegistrationMgr
{
public:
    virtual void EvProgress(ISipRegistrationSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) = 0;
    // The bindings are already updated.
    virtual void EvSuccess(ISipRegistrationSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) = 0;
    // A 3xx to 6xx, or a 2xx that does not confirm what was sent.
    virtual void EvFailure(ISipRegistrationSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) = 0;
    // A copy of the group's Contact chain, now the manager's.
    virtual void EvExpiring(ISipRegistrationSvc* pSvc, CSipHeader* pContacts) = 0;
    // The group's own chain, now the manager's; the group is gone.
    virtual void EvExpired(ISipRegistrationSvc* pSvc, CSipHeader* pContacts) = 0;

protected:
    virtual ~ISipRegistrationMgr() {}
};

class ISipRegistrationSvc : public IEComUnknown
{
public:
    enum EThresholdType
    {
        eTHRESHOLD_AS_SET = 0,
        // At most half the granted time.
        eTHRESHOLD_HALF_GRANT = 1
    };

    [[nodiscard]] virtual QvResult SetManager(ISipRegistrationMgr* pMgr) = 0;
    [[nodiscard]] virtual QvResult SetExpiringThreshold(unsigned int uThresholdS, EThresholdType eType) = 0;
    // Operations that send take the contacts, headers and body whatever the outcome (except a
    // refused mix of Add and AddLocalRegistration).
    virtual QvResult Add(CSipHeader* pContacts, void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                         ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult AddLocalRegistration(CSipHeader* pContacts, void* opq, CHeaderList* pExtraHeaders,
                                          CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult Remove(CSipHeader* pContacts, void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                            ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult Clear(void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                           ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult GetList(void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                             ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult UpdateContact(CSipHeader* pContact, unsigned int uExpiresS) = 0;
    [[nodiscard]] virtual QvResult SetContactMatchingType(unsigned int uMask) = 0;
    virtual unsigned int GetContactMatchingType() const = 0;
    virtual void SetIgnoreContactParamInSuccessResponse(bool bIgnore) = 0;
    virtual void SetRegId(unsigned int uRegId) = 0;
    virtual unsigned int GetRegId() const = 0;
};
