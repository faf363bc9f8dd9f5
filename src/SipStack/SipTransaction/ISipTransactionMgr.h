// The stack's transaction manager: creates client and server transactions, sends the users'
// responses through them and shuts them all down with the stack.
#pragma once

#include "Framework/Basic/Result.h"

class CSipPacket;
class ISipTransactionStatistics;
class ISipTransactionUser;
class ISipTransportMgr;
class ISipTransportUser;

// A transaction handle naming none.
inline void* const uINVALID_TRANSACTION_HANDLE = nullptr;

class ISipTransactionMgr
{
public:
    enum ETransactionRole
    {
        eCLIENT = 0,
        eSERVER_WITH_MERGED_REQUEST_DETECTION = 1,
        eSERVER_WITHOUT_MERGED_REQUEST_DETECTION = 2
    };

    // Milliseconds.
    struct STransactionsTimers
    {
        unsigned int uT1Ms;
        unsigned int uT2Ms;
        unsigned int uT4Ms;
    };

    virtual QvResult Initialize(ISipTransportMgr& rTransport) = 0;
    virtual void ShutdownA(ISipTransportUser& rUser, void* pOpaque) = 0;
    // Removes the transaction after detaching its user: nothing more is reported.
    virtual QvResult ForceTransactionTimeout(void* pTransaction) = 0;
    // Removes the transaction keeping its user, which hears of the release.
    virtual QvResult AbandonLastResponse(void* pTransaction) = 0;
    [[nodiscard]] virtual QvResult CreateTransaction(ETransactionRole eRole, const CSipPacket& rRequest,
                                                     ISipTransactionUser* pUser, ISipTransactionStatistics* pStatistics,
                                                     void*& rpTransaction, const STransactionsTimers* pTimers) = 0;
    [[nodiscard]] virtual QvResult SendResponse(const CSipPacket& rResponse, void* pTransaction) = 0;
    virtual void SetTransactionStatistics(void* pTransaction, ISipTransactionStatistics* pStatistics) = 0;

    virtual ~ISipTransactionMgr() {}
};
