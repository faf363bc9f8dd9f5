// Test support: lets the SIP stack's transactions end on the test clock.
#pragma once

#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "support/WaitUntil.h"

namespace test_support
{
// Transactions end on their timers (32 s at most), some armed only once a late message is taken
// on another thread: the clock moves 40 s, then again while any is left (four times at most),
// each time waiting until none is left or two seconds of real time have passed. True when none
// is left.
template <typename TClock>
bool RunOutTransactions(TClock& rClock)
{
    const auto none = [] {
        return CSipCoreConfig::ms_pTransactionMgr == nullptr ||
               CSipCoreConfig::ms_pTransactionMgr->GetTransactionCount() == 0;
    };
    for (int n = 0; n < 4 && (n == 0 || !none()); ++n)
    {
        rClock.AdvanceMs(40000);
        WaitUntil(none, 2);
    }
    return none();
}
}  // namespace test_support
