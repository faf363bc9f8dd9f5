/*
 * Gives the default answers of a core service that only watches: it serves as its own part for
 * every request context, declines to own packets and leaves them unchanged.
 */
#include "Sce/SceStackServices/CSceStackSvcBase.h"

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComUtils.h"

ISipReqCtxCoreSvc* CSceStackSvcBase::GetReqCtxCoreSvcInstance(const CSipPacket& /*rPacket*/, EDirection /*eDirection*/)
{
    // The SIP context adds the request context's reference.
    return this;
}

ISipCoreSvc::EOwnerConfidenceLevel CSceStackSvcBase::GetOwnerConfidenceLevel(const CSipPacket& /*rPacket*/)
{
    return eCANNOT_HANDLE;
}

// Asserts because GetOwnerConfidenceLevel has already declined every packet; the out-pointer is
// still cleared.
void CSceStackSvcBase::GetOwnerInstance(const CSipPacket& /*rPacket*/, ISipReqCtxCoreSvc*& rpOwner)
{
    QvAssert(false);
    rpOwner = nullptr;
}

QvResult CSceStackSvcBase::UpdatePacket(ISipRequestContext& /*rContext*/, CSipPacket& /*rPacket*/)
{
    return resS_OK;
}

// The typed pointer converts this to its ISipCoreSvc base before the address becomes a void*.
QvResult CSceStackSvcBase::QueryCoreSvc(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISipCoreSvc))
    {
        *ppInterface = CSharedPtr<ISipCoreSvc>(this).Detach();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}
