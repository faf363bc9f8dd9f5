// Tear-down shared by the benchmarks that run the transaction layer over the transport on one
// pumped servicing thread: each manager is shut down and released while the thread runs on.
#pragma once

#include "SipStack/SipTransaction/CSipTransactionMgr.h"

#include "SipTransportBenchSupport.h"

namespace sipp_bench
{
// Shuts the transactions down, then the transport, and releases both.
inline void ShutdownTransactionsAndTransport(IEComUnknown* pThread, CSipTransactionMgr* pMgr,
                                             CSipTransportMgr* pTransport)
{
    CResultUser txnDown;
    pMgr->ShutdownA(txnDown, nullptr);
    while (!txnDown.m_bDone)
    {
        Pump(pThread);
    }
    CResultUser down;
    pTransport->ShutdownA(down, nullptr);
    while (!down.m_bDone)
    {
        Pump(pThread);
    }
    for (int i = 0; i < 64; ++i)
    {
        Pump(pThread);
    }
    pTransport->ReleaseService();
    pMgr->Release();
    for (int i = 0; i < 64; ++i)
    {
        Pump(pThread);
    }
}
}  // namespace sipp_bench
