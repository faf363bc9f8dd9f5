// The application's view of the SIP traffic counters: read and reset.
#pragma once

#include <stdint.h>

#include "Framework/ECom/IEComUnknown.h"
#include "SipStack/SipParser/SipMethod.h"

inline constexpr SEComGuid IID_ISipStatisticsInfo = MakeEComGuid("ISipStatisticsInfo");

class ISipStatisticsInfo : public IEComUnknown
{
public:
    // Clears every counter but the count of transactions still active.
    virtual void Reset() = 0;
    virtual uint32_t GetTotalNumRequestsRx() const = 0;
    virtual uint32_t GetTotalNumRequestsTx() const = 0;
    virtual uint32_t GetTotalNumResponsesRx() const = 0;
    virtual uint32_t GetTotalNumResponsesTx() const = 0;
    virtual uint32_t GetTotalNumTransactions() const = 0;
    virtual uint32_t GetNumActiveTransactions() const = 0;
    // Per method; 0 for eSIP_METHOD_UNKNOWN, which counts in the totals only.
    virtual uint32_t GetNumRequestsRx(ESipMethod eMethod) const = 0;
    virtual uint32_t GetNumRequestsTx(ESipMethod eMethod) const = 0;
    virtual uint32_t GetNumFinalResponseRx(ESipMethod eMethod) const = 0;
    virtual uint32_t GetNumNonFinalResponseTx(ESipMethod eMethod) const = 0;
    virtual uint32_t GetNumFinalResponseTx(ESipMethod eMethod) const = 0;
    virtual uint32_t GetNumRequestRetransmissionsTx(ESipMethod eMethod) const = 0;
    virtual uint32_t GetNumFinalResponseRetransmissionsTx(ESipMethod eMethod) const = 0;
    virtual uint32_t GetNumNonFinalResponseRetransmissionsTx(ESipMethod eMethod) const = 0;
    virtual uint32_t GetNumRequestRetransmissionsRx(ESipMethod eMethod) const = 0;
    virtual uint32_t GetNumFinalResponseRetransmissionsRx(ESipMethod eMethod) const = 0;
    virtual uint32_t GetNumNonFinalResponseRx(ESipMethod eMethod) const = 0;
    virtual uint32_t GetNumDnsQueriesFailed() const = 0;
    virtual uint32_t GetNumDnsQueriesSucceeded() const = 0;
};
