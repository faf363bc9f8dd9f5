/*
 * Passes the connection list's resolution requests to a single server locator and brings the
 * answers back. Create builds and activates that locator, and this object then keeps it until
 * Release. ResolveUri hands back an immediate answer through its output parameter, while a later
 * one arrives in OnAllTargetsResolved and goes to the manager named by the latest request.
 */
#include "SipStack/SipCoreSvc/CSipPersistentConnectionLocator.h"

#include "Framework/Basic/COwned.h"

#include <new>

#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipCoreSvc/CServerLocator.h"
#include "SipStack/SipCoreSvc/SipConnectionSvcTrace.h"
#include "SipStack/SipParser/IUri.h"

#define TRACE_NODE (&g_stSipCoreCSipPersistentConnectionList)

CSipPersistentConnectionLocator* CSipPersistentConnectionLocator::Create(IEComUnknown* pResolverThread)
{
    CServerLocator* pLocator = new (std::nothrow) CServerLocator(nullptr);
    if (pLocator == nullptr)
    {
        return nullptr;
    }
    // A null thread counts as a failed activation. The locator is given up through its ECom
    // finalization, not with delete.
    if (pResolverThread == nullptr || QV_FAILED(pLocator->Activate(pResolverThread)))
    {
        pLocator->FinalizeAndReleaseA();
        return nullptr;
    }
    CSipPersistentConnectionLocator* pLink = new (std::nothrow) CSipPersistentConnectionLocator(pLocator);
    // No link exists to own the locator, so it is given up here and the null pointer is returned.
    if (pLink == nullptr)
    {
        pLocator->FinalizeAndReleaseA();
    }
    return pLink;
}

QvResult CSipPersistentConnectionLocator::ResolveUri(IUri* pUri, CList<SNaptrRecord>* plstRecords,
                                                     ISipPersistentConnectionLocatorMgr* pMgr, void* opaque,
                                                     CList<SNaptrRecord>*& rplstResolved)
{
    rplstResolved = nullptr;
    // Stored before the request goes out, so that even an answer arriving during the call finds
    // its manager.
    m_pMgr = pMgr;
    const QvResult res = m_pLocator->ResolveUri(pUri, plstRecords, this, opaque, true, rplstResolved);
    if (res == resFE_INVALID_ARGUMENT)
    {
        // Refused before anything was taken.
        delete pUri;
        delete plstRecords;
    }
    return res;
}

void CSipPersistentConnectionLocator::Release()
{
    m_pLocator->FinalizeAndReleaseA();
    delete this;
}

void CSipPersistentConnectionLocator::OnAllTargetsResolved(CList<SNaptrRecord>* plststRecord, void* opaque)
{
    // Holding the list here frees it on the early return; otherwise release() passes ownership to
    // the manager.
    COwned<CList<SNaptrRecord>> pOwnedRecords(plststRecord);
    if (m_pMgr == nullptr)
    {
        return;
    }
    m_pMgr->OnAllTargetsResolved(pOwnedRecords.release(), opaque);
}

// Every request is made in all-targets mode: these never carry an answer of ours.
void CSipPersistentConnectionLocator::OnTargetResolved(CList<SNaptrRecord>* plststRecord, void*)
{
    const COwned<CList<SNaptrRecord>> pOwnedRecords(plststRecord);
    QvAssert(false);
}

void CSipPersistentConnectionLocator::OnTargetResolved(CList<SSrvRecord>* plststRecord, void*)
{
    const COwned<CList<SSrvRecord>> pOwnedRecords(plststRecord);
    QvTrace2(0, TRACE_NODE, "CSipPersistentConnectionLocator(%p)::OnTargetResolved-unexpected SRV answer",
             static_cast<void*>(this));
}

void CSipPersistentConnectionLocator::OnTargetResolved(CList<CSocketAddr>* plstAddress, void*)
{
    const COwned<CList<CSocketAddr>> pOwnedAddresses(plstAddress);
    QvTrace2(0, TRACE_NODE, "CSipPersistentConnectionLocator(%p)::OnTargetResolved-unexpected address answer",
             static_cast<void*>(this));
}
