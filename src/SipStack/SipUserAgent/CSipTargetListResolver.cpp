/*
 * Carries a finished target resolution from the resolver's thread to the service's own:
 * OnAllTargetsResolved posts the list with a shared flag, and EvMessageServiceMgrAwaken unpacks
 * both and calls OnAllTargetsResolvedHelper. The answer is expected as one complete SNaptrRecord
 * list, so the OnTargetResolved callbacks assert. Values must be extracted in the order they were
 * posted.
 */
#include "SipStack/SipUserAgent/CSipTargetListResolver.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"

namespace
{
constexpr unsigned int uMSG_TARGETS_RESOLVED = 0;
}  // namespace

void CSipTargetListResolver::OnAllTargetsResolved(CList<SNaptrRecord>* plststRecord, void* opaque)
{
    // The opaque value travels as a number, not as an address to follow: 0 gives false and 1 gives
    // true.
    const bool bShared = reinterpret_cast<uintptr_t>(opaque) != opqINSTANCE_LIST;
    const QvResult res = EventDrivenPosting::Post(*this, false, uMSG_TARGETS_RESOLVED, plststRecord, bShared);
    QvAssert(QV_SUCCEEDED(res));
    (void)res;
}

void CSipTargetListResolver::OnTargetResolved(CList<SNaptrRecord>*, void*)
{
    QvAssert(false);
}

void CSipTargetListResolver::OnTargetResolved(CList<SSrvRecord>*, void*)
{
    QvAssert(false);
}

void CSipTargetListResolver::OnTargetResolved(CList<CSocketAddr>*, void*)
{
    QvAssert(false);
}

void CSipTargetListResolver::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    if (uMessage != uMSG_TARGETS_RESOLVED)
    {
        CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
        return;
    }
    CList<SNaptrRecord>* pList = nullptr;
    bool bShared = false;
    EventDrivenPosting::Extract(pParameters, pList, bShared);
    OnAllTargetsResolvedHelper(pList, bShared);
}
