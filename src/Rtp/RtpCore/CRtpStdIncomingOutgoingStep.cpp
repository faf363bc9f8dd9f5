#include "Rtp/RtpCore/CRtpStdIncomingOutgoingStep.h"

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComShared.h"
#include "Framework/ECom/EComUtils.h"

CRtpStdIncomingOutgoingStep::CRtpStdIncomingOutgoingStep()
    : CEComUnknown(nullptr), m_pNextIncomingStep(nullptr), m_pNextOutgoingStep(nullptr)
{
}

QvResult CRtpStdIncomingOutgoingStep::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_IRtpOutgoing))
    {
        *ppInterface = static_cast<IRtpOutgoing*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateRtpOutgoingStep))
    {
        *ppInterface = static_cast<IPrivateRtpOutgoingStep*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateRtpIncoming))
    {
        *ppInterface = static_cast<IPrivateRtpIncoming*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateRtpIncomingStep))
    {
        *ppInterface = static_cast<IPrivateRtpIncomingStep*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateRtpStep))
    {
        *ppInterface = static_cast<IPrivateRtpStep*>(this);
    }
    else
    {
        return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    NonDelegatingAddIfRef();
    return resS_OK;
}

QvResult CRtpStdIncomingOutgoingStep::Initialize(IRtpSession* /*pSession*/)
{
    return resS_OK;
}

void CRtpStdIncomingOutgoingStep::Terminate()
{
}

IPrivateRtpIncomingStep* CRtpStdIncomingOutgoingStep::GetNextIncomingStep() const
{
    IPrivateRtpIncomingStep* pNext = nullptr;
    if (m_pNextIncomingStep != nullptr)
    {
        m_pNextIncomingStep->QueryIf(&IID_IPrivateRtpIncomingStep, reinterpret_cast<void**>(&pNext));
    }
    return pNext;
}

QvResult CRtpStdIncomingOutgoingStep::SetNextIncomingStep(IPrivateRtpIncomingStep* pNext)
{
    if (pNext == nullptr)
    {
        m_pNextIncomingStep = nullptr;
        return resS_OK;
    }
    // Not counted: the session holds the steps.
    IPrivateRtpIncoming* const pIncoming = QueryShared<IPrivateRtpIncoming>(pNext, IID_IPrivateRtpIncoming).Get();
    if (pIncoming == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_pNextIncomingStep = pIncoming;
    return resS_OK;
}

QvResult CRtpStdIncomingOutgoingStep::GetMaxDataSize(unsigned* puSize) const
{
    const CSharedPtr<IPrivateRtpOutgoingStep> spNext = AdoptShared(GetNextOutgoingStep());
    IPrivateRtpOutgoingStep* const pNext = spNext.Get();
    QvAssert(pNext != nullptr);
    if (pNext == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    const QvResult res = pNext->GetMaxDataSize(puSize);
    return res;
}

IPrivateRtpOutgoingStep* CRtpStdIncomingOutgoingStep::GetNextOutgoingStep() const
{
    IPrivateRtpOutgoingStep* pNext = nullptr;
    if (m_pNextOutgoingStep != nullptr)
    {
        m_pNextOutgoingStep->QueryIf(&IID_IPrivateRtpOutgoingStep, reinterpret_cast<void**>(&pNext));
    }
    return pNext;
}

QvResult CRtpStdIncomingOutgoingStep::SetNextOutgoingStep(IPrivateRtpOutgoingStep* pNext)
{
    if (pNext == nullptr)
    {
        m_pNextOutgoingStep = nullptr;
        return resS_OK;
    }
    IRtpOutgoing* const pOutgoing = QueryShared<IRtpOutgoing>(pNext, IID_IRtpOutgoing).Get();
    if (pOutgoing == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_pNextOutgoingStep = pOutgoing;
    return resS_OK;
}
