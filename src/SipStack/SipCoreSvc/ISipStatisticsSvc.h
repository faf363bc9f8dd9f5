// The statistics service of a SIP context: counts what the context receives and sends into the
// ISipTransactionStatistics it is given, which it also hands to the context's transactions.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class ISipTransactionStatistics;

inline constexpr SEComGuid IID_ISipStatisticsSvc = MakeEComGuid("ISipStatisticsSvc");

class ISipStatisticsSvc : public IEComUnknown
{
public:
    enum EServiceMode
    {
        // Server INVITEs and sent ACKs get a per-request service that tells retransmissions apart.
        eSERVICE_MODE_TRACKING = 0,
        // Every request context uses the shared service.
        eSERVICE_MODE_SIMPLE = 1
    };

    virtual void SetServiceMode(EServiceMode eMode) = 0;
    // Kept with a reference; null allowed.
    virtual void SetTransactionStatistics(ISipTransactionStatistics* pStatistics) = 0;
    // With a reference added when not null.
    virtual void GetTransactionStatistics(ISipTransactionStatistics*& rpStatistics) = 0;
};
