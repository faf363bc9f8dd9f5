#include "Sce/SceCommon/CSceAggregate.h"

#include "Framework/ECom/EComFactory.h"

CSceAggregate::CSceAggregate() : CEComUnknown(nullptr)
{
}

CSceAggregate::~CSceAggregate()
{
    for (unsigned u = m_vecpInner.GetSize(); u > 0; --u)
    {
        // The last aggregated goes first.
        m_vecpInner[u - 1].Reset(nullptr);
    }
}

QvResult CSceAggregate::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    const QvResult res = CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    if (QV_SUCCEEDED(res))
    {
        return res;
    }
    for (unsigned u = 0; u < m_vecpInner.GetSize(); ++u)
    {
        if (QV_SUCCEEDED(m_vecpInner[u]->QueryIf(pIid, ppInterface)))
        {
            return resS_OK;
        }
    }
    return res;
}

QvResult CSceAggregate::Aggregate(const SEComGuid* pClsid)
{
    CSharedPtr<IEComUnknown> spInner;
    const QvResult res =
        CreateEComInstance(pClsid, GetNonDelegatingIEComUnknown(), &IID_IEComUnknown, spInner.Receive());
    return QV_SUCCEEDED(res) ? m_vecpInner.Append(spInner) : res;
}
