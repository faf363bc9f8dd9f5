// Test support for the media session managers of tests and benchmarks that stand in for the
// phone engine: every medium an offer brought or changed is accepted.
#pragma once

#include "Sce/SceMsp/CMspSession.h"
#include "Sce/SceMsp/IPrivateMspMedia.h"

namespace test_support
{
// Accepts each medium pSession reports new or changed by an offer, then completes the update.
inline void AcceptOfferedMedia(IMspSession* pSession, CVector<IMspMedia*>* pvec)
{
    for (unsigned u = 0; u < pvec->GetSize(); ++u)
    {
        IPrivateMspMedia* pMedia = static_cast<IPrivateMspMedia*>((*pvec)[u]);
        if (pMedia->GetMediaStatusEvent() == IMspMedia::eSTATUS_NEW_OR_CHANGED_BY_OFFER)
        {
            pMedia->Accept();
        }
    }
    pSession->MediaStatusUpdateCompleted(pvec);
}
}  // namespace test_support
