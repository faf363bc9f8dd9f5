// A core service that owns every packet its SIP context is given and does nothing with it: the
// owner a dialog needs in tests, benchmarks and fuzzing. A test overrides OnPacket to record.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/CSipReqCtxCoreSvc.h"
#include "SipStack/SipCore/ISipCoreSvc.h"

namespace test_support
{
class CSipSinkCoreSvc : public CEComDelegatingUnknown, public ISipCoreSvc, public CSipReqCtxCoreSvc
{
public:
    CSipSinkCoreSvc(IEComUnknown* pOuter, EOwnerConfidenceLevel eLevel)
        : CEComDelegatingUnknown(pOuter), m_eLevel(eLevel)
    {
    }
    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        if (IsEqualSEComGuid(pIid, &IID_ISipCoreSvc))
        {
            *ppInterface = static_cast<ISipCoreSvc*>(this);
            AddIfRef();
            return resS_OK;
        }
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket&, ISipCoreSvc::EDirection) override { return nullptr; }
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket&) override { return m_eLevel; }
    void GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner) override
    {
        AddRcsRef();
        rpOwner = this;
    }
    QvResult ClearCoreSvc() override { return resS_OK; }
    QvResult HandlePacket(const CSipPacket& rPacket) override
    {
        OnPacket(rPacket);
        return resS_OK;
    }
    unsigned int AddRcsRef() override { return AddIfRef(); }
    unsigned int ReleaseRcsRef() override { return ReleaseIfRef(); }

protected:
    virtual void OnPacket(const CSipPacket&) {}

private:
    const EOwnerConfidenceLevel m_eLevel;
};
}  // namespace test_support
