// A component made of aggregated objects: QueryIf asks each inner object in registration order.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComUnknown.h"

class CSceAggregate : public CEComUnknown
{
public:
    CSceAggregate();
    ~CSceAggregate() override;

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    // Creates an object of the class aggregated in this one.
    QvResult Aggregate(const SEComGuid* pClsid);

private:
    CVector<CSharedPtr<IEComUnknown>> m_vecpInner;
};
