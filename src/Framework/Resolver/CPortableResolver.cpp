#include "Framework/Resolver/CPortableResolver.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Resolver/CDnsResponseFilter.h"
#include "Framework/Resolver/CDnsWireCodec.h"
#include "Framework/Resolver/ResolverPosting.h"
#include "Framework/Resolver/ResolverTrace.h"

namespace
{
// Port draws that may hit a port in use before the system is left to choose.
constexpr unsigned uMAX_RANDOM_BIND_ATTEMPTS = 4;
constexpr uint16_t uFIRST_RANDOM_PORT = 1024;

uint16_t Draw16()
{
    uint8_t auBytes[2] = {0, 0};
    if (QV_FAILED(CSecurePrngTarvoFw::Generate(sizeof(auBytes), auBytes)))
    {
        return static_cast<uint16_t>(rand());
    }
    return static_cast<uint16_t>((auBytes[0] << 8) | auBytes[1]);
}

// Bytes read from a stream at a time; a message may take several reads.
constexpr unsigned uSTREAM_CHUNK_SIZE = 4096;

// The header and question of a truncated response, for the checks before asking again over TCP;
// false when it is no truncated response or does not decode that far.
bool ParseTruncated(const CBlob& rDatagram, CDnsPacket& rPacket)
{
    if (rDatagram.GetSize() < CDnsWireCodec::ms_uHEADER_SIZE ||
        (rDatagram.GetData()[2] & CDnsPacket::ms_uFLAG1_TC) == 0)
    {
        return false;
    }
    CBlob head(rDatagram);
    if (head.GetSize() != rDatagram.GetSize())
    {
        return false;
    }
    uint8_t* puHead = head.GetData();
    puHead[2] &= static_cast<uint8_t>(~CDnsPacket::ms_uFLAG1_TC);
    // Whatever records the server managed to fit are not used: the whole answer comes over TCP.
    memset(puHead + 6, 0, 6);
    return QV_SUCCEEDED(CDnsWireCodec::Parse(puHead, head.GetSize(), rPacket));
}

bool IsSwitchingRcode(uint8_t uRcode)
{
    return uRcode == CDnsPacket::ms_uSERVFAIL || uRcode == CDnsPacket::ms_uNOTIMP ||
           uRcode == CDnsPacket::ms_uREFUSED || uRcode == CDnsPacket::ms_uNOTAUTH || uRcode == CDnsPacket::ms_uNOTZONE;
}
}  // namespace

CPortableResolver::CPortableResolver(IResolverCoreMgr* pMgr) : CResolverCore(pMgr), m_uServerCount(0), m_uSocketCount(0)
{
}

CPortableResolver::~CPortableResolver()
{
    // Sockets go first: their managers are cleared before the transactions disappear.
    for (unsigned u = 0; u < GetTransactionCount(); ++u)
    {
        CloseSocket(GetTransaction(u));
    }
    for (SNameServer** ppServer = m_lstpNameServer.GetFirst(); ppServer != nullptr;
         ppServer = m_lstpNameServer.GetNext(ppServer))
    {
        delete *ppServer;
    }
    m_lstpNameServer.EraseAll();
}

CPortableResolver::SNameServer* CPortableResolver::GetServer(unsigned uIndex) const
{
    SNameServer* const* ppServer = m_lstpNameServer.GetAt(uIndex);
    return ppServer != nullptr ? *ppServer : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Name servers

QvResult CPortableResolver::SetNameServers(const CList<CSocketAddr>& rlstServers)
{
    if (IsOnResolverThread())
    {
        return InternalSetNameServers(rlstServers);
    }
    QvResult resHandler = resS_OK;
    const CList<CSocketAddr>* plstServers = &rlstServers;
    QvResult* pResult = &resHandler;
    const QvResult res = ResolverPosting::Post(*this, true, eMSG_SET_NAME_SERVERS, plstServers, pResult);
    return QV_FAILED(res) ? res : resHandler;
}

QvResult CPortableResolver::GetNameServers(CList<CSocketAddr>& rlstServers)
{
    if (IsOnResolverThread())
    {
        InternalGetNameServers(rlstServers);
        return resS_OK;
    }
    CList<CSocketAddr>* plstServers = &rlstServers;
    return ResolverPosting::Post(*this, true, eMSG_GET_NAME_SERVERS, plstServers);
}

void CPortableResolver::InternalGetNameServers(CList<CSocketAddr>& rlstServers) const
{
    rlstServers.EraseAll();
    for (SNameServer* const* ppServer = m_lstpNameServer.GetFirst(); ppServer != nullptr;
         ppServer = m_lstpNameServer.GetNext(ppServer))
    {
        rlstServers.Append((*ppServer)->m_addr);
    }
}

QvResult CPortableResolver::InternalSetNameServers(const CList<CSocketAddr>& rlstServers)
{
    for (const CSocketAddr* pAddress = rlstServers.GetFirst(); pAddress != nullptr;
         pAddress = rlstServers.GetNext(pAddress))
    {
        const bool bFamily =
            pAddress->GetFamily() == CSocketAddr::eINET || pAddress->GetFamily() == CSocketAddr::eINET6;
        if (!bFamily || !pAddress->IsValidAddress())
        {
            QvTrace2(0, &g_stFrameworkResolver, "CPortableResolver(%p)::SetNameServers-%s", static_cast<void*>(this),
                     QvResultGetMsgStr(resFE_INVALID_ARGUMENT));
            return resFE_INVALID_ARGUMENT;
        }
    }
    // Transactions drop their sockets toward the old servers before the list changes.
    for (unsigned u = 0; u < GetTransactionCount(); ++u)
    {
        SwitchNameServer(GetTransaction(u), true);
    }
    for (SNameServer** ppServer = m_lstpNameServer.GetFirst(); ppServer != nullptr;
         ppServer = m_lstpNameServer.GetNext(ppServer))
    {
        delete *ppServer;
    }
    m_lstpNameServer.EraseAll();
    for (const CSocketAddr* pAddress = rlstServers.GetFirst(); pAddress != nullptr;
         pAddress = rlstServers.GetNext(pAddress))
    {
        if (pAddress->GetFamily() != CSocketAddr::eINET)
        {
            QvTrace4(0, &g_stFrameworkResolver,
                     "CPortableResolver(%p)::SetNameServers-skipping the IPv6 name server %s: no IPv6 socket.",
                     static_cast<void*>(this), pAddress->GetAddress(true).CStr());
            continue;
        }
        SNameServer* pServer = new (std::nothrow) SNameServer{*pAddress, 0, 0};
        if (pServer == nullptr || QV_FAILED(m_lstpNameServer.Append(pServer)))
        {
            // The list is left short of this server rather than the call failing half done.
            QvTrace2(0, &g_stFrameworkResolver, "CPortableResolver(%p)::SetNameServers-%s", static_cast<void*>(this),
                     QvResultGetMsgStr(resFE_OUT_OF_MEMORY));
            delete pServer;
            continue;
        }
        if (pServer->m_addr.GetPort() == 0)
        {
            pServer->m_addr.SetPort(ms_uDEFAULT_DNS_PORT);
        }
    }
    m_uServerCount = m_lstpNameServer.GetSize();
    // Queued transactions start over on the new list; without any server they fail at once
    // instead of waiting for ever.
    unsigned uIndex = 0;
    while (uIndex < GetTransactionCount())
    {
        STransaction* pTransaction = GetTransaction(uIndex);
        const bool bQueued = m_lstpNameServer.IsEmpty() ? (AnswerLocally(pTransaction, CDnsPacket::ms_uSERVFAIL), false)
                                                        : SendAttempt(pTransaction);
        uIndex = bQueued ? IndexOf(pTransaction) + 1 : uIndex;
    }
    return resS_OK;
}

// ---------------------------------------------------------------------------------------------
// Queries

QvResult CPortableResolver::QueryA(const CDnsPacket::SQuestion& rQuestion, void* pvOpaque)
{
    if (m_uServerCount == 0)
    {
        return resFE_INVALID_STATE;
    }
    return CResolverCore::QueryA(rQuestion, pvOpaque);
}

void CPortableResolver::InternalQueryA(CMarshaler* pParameters)
{
    CDnsPacket::SQuestion* pQuestion = nullptr;
    void* pvOpaque = nullptr;
    ResolverPosting::Extract(pParameters, pQuestion, pvOpaque);
    const bool bJoined = Enqueue(*pQuestion, pvOpaque);
    delete pQuestion;
    if (!bJoined)
    {
        if (m_lstpNameServer.IsEmpty())
        {
            // The servers were removed after the query was accepted.
            AnswerLocally(GetTransaction(GetTransactionCount() - 1), CDnsPacket::ms_uSERVFAIL);
        }
        else
        {
            SendAttempt(GetTransaction(GetTransactionCount() - 1));
        }
    }
}

void CPortableResolver::Send(STransaction* pTransaction)
{
    if (pTransaction != nullptr)
    {
        SendAttempt(pTransaction);
    }
}

uint16_t CPortableResolver::DrawTransactionId() const
{
    for (unsigned uTry = 0; uTry < 64; ++uTry)
    {
        const uint16_t uId = Draw16();
        bool bUsed = uId == 0;
        for (unsigned u = 0; u < GetTransactionCount() && !bUsed; ++u)
        {
            bUsed = GetTransaction(u)->m_uId == uId;
        }
        if (!bUsed)
        {
            return uId;
        }
    }
    // More than 64 unlucky draws means the queue holds most ids: any free one will do.
    for (uint32_t uId = 1; uId <= 0xFFFF; ++uId)
    {
        bool bUsed = false;
        for (unsigned u = 0; u < GetTransactionCount() && !bUsed; ++u)
        {
            bUsed = GetTransaction(u)->m_uId == uId;
        }
        if (!bUsed)
        {
            return static_cast<uint16_t>(uId);
        }
    }
    return 1;
}

uint16_t CPortableResolver::DrawPort()
{
    return static_cast<uint16_t>(uFIRST_RANDOM_PORT + Draw16() % (0x10000u - uFIRST_RANDOM_PORT));
}

bool CPortableResolver::SendAttempt(STransaction* pTransaction)
{
    SNameServer* pServer = GetServer(pTransaction->m_uNameServerIndex);
    if (pServer == nullptr)
    {
        return true;
    }
    if (pTransaction->m_uId == 0)
    {
        pTransaction->m_uId = DrawTransactionId();
    }
    CBlob query(CDnsWireCodec::ms_uHEADER_SIZE + CDnsPacket::ms_uMAX_DOMAIN_NAME_SIZE + 4, nullptr);
    if (QV_FAILED(CDnsWireCodec::ComposeQuery(pTransaction->m_uId, *pTransaction->m_pQuestion, query)))
    {
        AnswerLocally(pTransaction, CDnsPacket::ms_uFORMERR);
        return false;
    }
    // The attempt's time runs from now whatever the socket does, so that a server that never
    // answers, or whose socket never connects, still moves the transaction on.
    if (QV_FAILED(
            StartTimer(pTransaction->m_uId, ms_uRETRANSMISSION_MS, pTransaction, ITimerService::ePERIODICITY_ONCE)))
    {
        QvTrace2(0, &g_stFrameworkResolver, "CPortableResolver(%p)::SendAttempt-Attempt timer not started.",
                 static_cast<const void*>(this));
    }
    if (pServer->m_uRetryAtMs != 0 && CTimer::GetSystemUpTimeMs() < pServer->m_uRetryAtMs)
    {
        QvTrace4(0, &g_stFrameworkResolver, "CPortableResolver(%p)::Send-name server %u is backing off.",
                 static_cast<void*>(this), pTransaction->m_uNameServerIndex);
        return true;
    }
    SQuerySocket* pSocket = static_cast<SQuerySocket*>(pTransaction->m_pvTransport);
    if (pSocket == nullptr || pSocket->m_bTcp || pSocket->m_uServer != pTransaction->m_uNameServerIndex ||
        !(pSocket->m_serverAddr == pServer->m_addr))
    {
        CloseSocket(pTransaction);
        pSocket = OpenSocket(pTransaction, pTransaction->m_uNameServerIndex, 0, false);
        if (pSocket == nullptr)
        {
            ServerFailed(pTransaction->m_uNameServerIndex);
            return true;
        }
    }
    pSocket->m_query = query;
    pSocket->m_bQueryPending = true;
    return SendPending(pSocket);
}

bool CPortableResolver::SendPending(SQuerySocket* pSocket)
{
    if (!pSocket->m_bConnected || !pSocket->m_bQueryPending)
    {
        return true;
    }
    unsigned uSent = 0;
    const QvResult res = pSocket->m_pIoSocket->Send(&pSocket->m_query, &uSent);
    if (QV_SUCCEEDED(res))
    {
        // Nothing sent means the socket would block: it reports when it can take the query. A
        // stream may take part of it: the rest goes at the next report.
        if (pSocket->m_bTcp && uSent != 0 && uSent < pSocket->m_query.GetSize())
        {
            pSocket->m_query.Erase(0, uSent);
            return true;
        }
        pSocket->m_bQueryPending = uSent == 0;
        return true;
    }
    QvTrace2(0, &g_stFrameworkResolver, "CPortableResolver(%p)::Send-switching nameserver.", static_cast<void*>(this));
    STransaction* pTransaction = pSocket->m_pTransaction;
    ServerFailed(pSocket->m_uServer);
    CloseSocket(pTransaction);
    return SwitchNameServer(pTransaction, false);
}

bool CPortableResolver::SwitchNameServer(STransaction* pTransaction, bool bReset)
{
    if (pTransaction->m_uId != 0)
    {
        StopTimer(pTransaction->m_uId);
    }
    if (bReset)
    {
        CloseSocket(pTransaction);
        pTransaction->m_uNameServerIndex = 0;
        pTransaction->m_uPassCount = 0;
        return true;
    }
    if (pTransaction->m_uNameServerIndex + 1 < m_lstpNameServer.GetSize())
    {
        ++pTransaction->m_uNameServerIndex;
        return SendAttempt(pTransaction);
    }
    if (pTransaction->m_uPassCount + 1 < ms_uMAX_PASSES && !m_lstpNameServer.IsEmpty())
    {
        ++pTransaction->m_uPassCount;
        pTransaction->m_uNameServerIndex = 0;
        return SendAttempt(pTransaction);
    }
    AnswerLocally(pTransaction, CDnsPacket::ms_uSERVFAIL);
    return false;
}

void CPortableResolver::EvTimerServiceMgrAwaken(bool bStopped, unsigned, void* pOpaque)
{
    STransaction* pTransaction = static_cast<STransaction*>(pOpaque);
    if (bStopped || IndexOf(pTransaction) == GetTransactionCount())
    {
        return;
    }
    SwitchNameServer(pTransaction, false);
}

void CPortableResolver::ForgetTransaction(STransaction* pTransaction)
{
    CResolverCore::ForgetTransaction(pTransaction);
    CloseSocket(pTransaction);
}

// ---------------------------------------------------------------------------------------------
// Answers

void CPortableResolver::AnswerLocally(STransaction* pTransaction, uint8_t uRcode)
{
    CDnsPacket packet;
    packet.m_uId = pTransaction->m_uId;
    packet.m_uFlags1 = CDnsPacket::ms_uFLAG1_QR | CDnsPacket::ms_uFLAG1_RD;
    packet.m_uFlags2 = uRcode;
    packet.m_uQuestionCount = 1;
    // Notify adds the question.
    Notify(pTransaction, packet);
}

void CPortableResolver::Notify(STransaction* pTransaction, CDnsPacket& rPacket)
{
    if (pTransaction->m_uId != 0)
    {
        StopTimer(pTransaction->m_uId);
    }
    if (rPacket.m_lstpQuestion.IsEmpty())
    {
        CDnsPacket::SQuestion* pCopy = new (std::nothrow) CDnsPacket::SQuestion(*pTransaction->m_pQuestion);
        if (pCopy != nullptr && QV_FAILED(rPacket.m_lstpQuestion.Append(pCopy)))
        {
            delete pCopy;
        }
    }
    // The waiters are taken out first: a manager may queue new work while it is called.
    CVector<void*> vecpvWaiters(pTransaction->m_vecpvOpaque);
    RemoveTransaction(pTransaction);
    for (unsigned u = 0; u < vecpvWaiters.GetSize(); ++u)
    {
        if (!IsReleaseStarted() && GetMgr() != nullptr)
        {
            GetMgr()->EvResponseReceivedA(rPacket, vecpvWaiters[u]);
        }
    }
}

bool CPortableResolver::IsAcceptable(const STransaction* pTransaction, const CDnsPacket& rPacket) const
{
    const CDnsPacket::SQuestion* pQuestion = rPacket.GetFirstQuestion();
    return (rPacket.m_uFlags1 & CDnsPacket::ms_uFLAG1_QR) != 0 &&
           (rPacket.m_uFlags1 & CDnsPacket::ms_uFLAG1_OPCODE) == 0 && rPacket.m_uId == pTransaction->m_uId &&
           rPacket.m_lstpQuestion.GetSize() == 1 && pQuestion != nullptr &&
           pQuestion->uType == pTransaction->m_pQuestion->uType &&
           pQuestion->uClass == pTransaction->m_pQuestion->uClass &&
           CDnsResponseFilter::IsSameName(pQuestion->strName, pTransaction->m_pQuestion->strName);
}

bool CPortableResolver::HandleResponse(SQuerySocket* pSocket, CDnsPacket& rPacket)
{
    STransaction* pTransaction = pSocket->m_pTransaction;
    if (!IsAcceptable(pTransaction, rPacket))
    {
        QvTrace4(0, &g_stFrameworkResolver,
                 "CPortableResolver(%p)::HandleResponse-dropping a response that does not match its query.",
                 static_cast<void*>(this));
        return true;
    }
    SNameServer* pServer = GetServer(pSocket->m_uServer);
    if (pServer != nullptr)
    {
        pServer->m_uFailures = 0;
        pServer->m_uRetryAtMs = 0;
    }
    if (IsSwitchingRcode(rPacket.GetRcode()))
    {
        if (pTransaction->m_uNameServerIndex + 1 >= m_lstpNameServer.GetSize())
        {
            // Every server of this pass refused: the next pass waits for the attempt's timer
            // instead of asking again at once, so a failing server is not hammered.
            return true;
        }
        const bool bQueued = SwitchNameServer(pTransaction, false);
        return bQueued && pTransaction->m_pvTransport == pSocket;
    }
    CDnsResponseFilter::Apply(*pTransaction->m_pQuestion, rPacket);
    Notify(pTransaction, rPacket);
    return false;
}

bool CPortableResolver::RetryOverTcp(SQuerySocket* pSocket)
{
    STransaction* pTransaction = pSocket->m_pTransaction;
    const unsigned uServer = pSocket->m_uServer;
    CBlob query(CDnsWireCodec::ms_uHEADER_SIZE + CDnsPacket::ms_uMAX_DOMAIN_NAME_SIZE + 6, nullptr);
    const uint8_t auNoLength[2] = {0, 0};
    QvResult res = query.Append(auNoLength, sizeof(auNoLength));
    if (QV_SUCCEEDED(res))
    {
        CBlob message(CDnsWireCodec::ms_uHEADER_SIZE + CDnsPacket::ms_uMAX_DOMAIN_NAME_SIZE + 4, nullptr);
        res = CDnsWireCodec::ComposeQuery(pTransaction->m_uId, *pTransaction->m_pQuestion, message);
        if (QV_SUCCEEDED(res))
        {
            res = query.Append(message.GetData(), message.GetSize());
        }
        if (QV_SUCCEEDED(res))
        {
            query.GetData()[0] = static_cast<uint8_t>(message.GetSize() >> 8);
            query.GetData()[1] = static_cast<uint8_t>(message.GetSize() & 0xFF);
        }
    }
    CloseSocket(pTransaction);
    QvTrace4(0, &g_stFrameworkResolver, "CPortableResolver(%p)::HandleResponse-truncated answer: asking over TCP.",
             static_cast<void*>(this));
    SQuerySocket* pTcp =
        QV_SUCCEEDED(res) ? OpenSocket(pTransaction, uServer, uMAX_RANDOM_BIND_ATTEMPTS, true) : nullptr;
    if (pTcp == nullptr)
    {
        ServerFailed(uServer);
        SwitchNameServer(pTransaction, false);
        return false;
    }
    // The stream gets an attempt's time of its own.
    if (QV_FAILED(
            StartTimer(pTransaction->m_uId, ms_uRETRANSMISSION_MS, pTransaction, ITimerService::ePERIODICITY_ONCE)))
    {
        QvTrace2(0, &g_stFrameworkResolver, "CPortableResolver(%p)::RetryOverTcp-Attempt timer not started.",
                 static_cast<const void*>(this));
    }
    pTcp->m_query = query;
    pTcp->m_bQueryPending = true;
    return false;
}

bool CPortableResolver::HandleMessage(SQuerySocket* pSocket, const uint8_t* puMessage, unsigned uSize)
{
    CDnsPacket packet;
    if (QV_SUCCEEDED(CDnsWireCodec::Parse(puMessage, uSize, packet)))
    {
        return HandleResponse(pSocket, packet);
    }
    CDnsPacket head;
    CBlob datagram(uSize, nullptr);
    if (!pSocket->m_bTcp && QV_SUCCEEDED(datagram.Append(puMessage, uSize)) && ParseTruncated(datagram, head) &&
        IsAcceptable(pSocket->m_pTransaction, head))
    {
        return RetryOverTcp(pSocket);
    }
    QvTrace2(0, &g_stFrameworkResolver, "CPortableResolver(%p)::EvAsyncIoSocketMgrReadyToRecv-%s",
             static_cast<void*>(this), QvResultGetMsgStr(resFE_FAIL));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Sockets

CPortableResolver::SQuerySocket* CPortableResolver::OpenSocket(STransaction* pTransaction, unsigned uServer,
                                                               unsigned uBindAttempts, bool bTcp)
{
    SNameServer* pServer = GetServer(uServer);
    if (pServer == nullptr)
    {
        return nullptr;
    }
    SQuerySocket* pSocket =
        new (std::nothrow) SQuerySocket(pTransaction, uServer, pServer->m_addr, uBindAttempts, bTcp);
    if (pSocket == nullptr)
    {
        return nullptr;
    }
    ++m_uSocketCount;
    static const char* const s_apszUDP[] = {"DNS", "UDP"};
    static const char* const s_apszTCP[] = {"DNS", "TCP, m=client"};
    const CSharedPtr<IEComUnknown> pServicingThread = AdoptShared(GetIEComUnknown());
    IAsyncSocket* pAsyncSocket = nullptr;
    QvResult res =
        CAsyncSocketFactory::CreateAsyncSocket(pServicingThread.Get(), bTcp ? s_apszTCP : s_apszUDP, 2, &pAsyncSocket);
    pSocket->m_pAsyncSocket = AdoptShared(QV_SUCCEEDED(res) ? pAsyncSocket : nullptr);
    if (QV_SUCCEEDED(res))
    {
        pSocket->m_pAsyncSocket->SetOpaque(pSocket);
        pSocket->m_pAsyncSocket->SetAsyncSocketMgr(this);
        IAsyncIoSocket* pIoSocket = nullptr;
        res = pSocket->m_pAsyncSocket->QueryIf(&IID_IAsyncIoSocket, reinterpret_cast<void**>(&pIoSocket));
        pSocket->m_pIoSocket = AdoptShared(QV_SUCCEEDED(res) ? pIoSocket : nullptr);
    }
    if (QV_SUCCEEDED(res))
    {
        pSocket->m_pIoSocket->SetAsyncIoSocketMgr(this);
        IAsyncClientSocket* pClientSocket = nullptr;
        res = pSocket->m_pAsyncSocket->QueryIf(&IID_IAsyncClientSocket, reinterpret_cast<void**>(&pClientSocket));
        pSocket->m_pClientSocket = AdoptShared(QV_SUCCEEDED(res) ? pClientSocket : nullptr);
    }
    if (QV_SUCCEEDED(res))
    {
        pSocket->m_pClientSocket->SetAsyncClientSocketMgr(this);
        const CSocketAddr local(CSocketAddr::eINET_ADDR_ANY,
                                uBindAttempts < uMAX_RANDOM_BIND_ATTEMPTS ? DrawPort() : static_cast<uint16_t>(0));
        res = pSocket->m_pClientSocket->BindA(&local);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stFrameworkResolver, "CPortableResolver(%p)::Connect-%s", static_cast<void*>(this),
                 QvResultGetMsgStr(res));
        ReleaseSocket(pSocket);
        return nullptr;
    }
    pTransaction->m_pvTransport = pSocket;
    return pSocket;
}

void CPortableResolver::CloseSocket(STransaction* pTransaction)
{
    SQuerySocket* pSocket = static_cast<SQuerySocket*>(pTransaction->m_pvTransport);
    pTransaction->m_pvTransport = nullptr;
    if (pSocket != nullptr)
    {
        ReleaseSocket(pSocket);
    }
}

void CPortableResolver::ReleaseSocket(SQuerySocket* pSocket)
{
    // Managers are cleared first: no report may reach a record that is gone. The record's
    // holders then let the socket go.
    if (pSocket->m_pAsyncSocket)
    {
        pSocket->m_pAsyncSocket->SetAsyncSocketMgr(nullptr);
    }
    if (pSocket->m_pClientSocket)
    {
        pSocket->m_pClientSocket->SetAsyncClientSocketMgr(nullptr);
    }
    if (pSocket->m_pIoSocket)
    {
        pSocket->m_pIoSocket->SetAsyncIoSocketMgr(nullptr);
    }
    delete pSocket;
    --m_uSocketCount;
}

void CPortableResolver::ServerFailed(unsigned uServer)
{
    SNameServer* pServer = GetServer(uServer);
    if (pServer == nullptr)
    {
        return;
    }
    const unsigned uShift = pServer->m_uFailures < 5 ? pServer->m_uFailures : 5;
    uint64_t uBackoffMs = ms_uFIRST_BACKOFF_MS << uShift;
    if (uBackoffMs > ms_uMAX_BACKOFF_MS)
    {
        uBackoffMs = ms_uMAX_BACKOFF_MS;
    }
    ++pServer->m_uFailures;
    pServer->m_uRetryAtMs = CTimer::GetSystemUpTimeMs() + uBackoffMs;
    QvTrace4(0, &g_stFrameworkResolver, "CPortableResolver(%p)::ServerFailed-name server %u backs off for %u ms.",
             static_cast<void*>(this), uServer, static_cast<unsigned>(uBackoffMs));
}

void CPortableResolver::HandleSocketFailure(SQuerySocket* pSocket, QvResult res)
{
    STransaction* pTransaction = pSocket->m_pTransaction;
    const unsigned uServer = pSocket->m_uServer;
    if (!pSocket->m_bBound && pSocket->m_uBindAttempts < uMAX_RANDOM_BIND_ATTEMPTS)
    {
        // The drawn port was taken: draw another one (the last attempt lets the system choose).
        const unsigned uAttempts = pSocket->m_uBindAttempts + 1;
        const CBlob query(pSocket->m_query);
        const bool bPending = pSocket->m_bQueryPending;
        CloseSocket(pTransaction);
        SQuerySocket* pNew = OpenSocket(pTransaction, uServer, uAttempts, false);
        if (pNew != nullptr)
        {
            pNew->m_query = query;
            pNew->m_bQueryPending = bPending;
            return;
        }
    }
    else
    {
        CloseSocket(pTransaction);
    }
    QvTrace2(0, &g_stFrameworkResolver, "CPortableResolver(%p)::EvAsyncIoSocketMgrReadyToRecv-%s",
             static_cast<void*>(this), QvResultGetMsgStr(res));
    ServerFailed(uServer);
    SwitchNameServer(pTransaction, false);
}

void CPortableResolver::EvAsyncSocketMgrClosed(void*)
{
}

void CPortableResolver::EvAsyncSocketMgrClosedByPeer(void* pvOpaque)
{
    SQuerySocket* pSocket = static_cast<SQuerySocket*>(pvOpaque);
    // Only a stream can be closed by its peer; before the answer is whole that is a failure of
    // the server.
    QvAssert(pSocket->m_bTcp);
    HandleSocketFailure(pSocket, resFE_TARVOFW_NET_SOCK_CONNRESET);
}

void CPortableResolver::EvAsyncSocketMgrErrorDetected(void* pvOpaque, QvResult res)
{
    HandleSocketFailure(static_cast<SQuerySocket*>(pvOpaque), res);
}

void CPortableResolver::EvAsyncClientSocketMgrBound(void* pvOpaque, CSocketAddr*)
{
    SQuerySocket* pSocket = static_cast<SQuerySocket*>(pvOpaque);
    pSocket->m_bBound = true;
    const QvResult res = pSocket->m_pClientSocket->ConnectA(&pSocket->m_serverAddr);
    if (QV_FAILED(res))
    {
        HandleSocketFailure(pSocket, res);
    }
}

void CPortableResolver::EvAsyncClientSocketMgrConnected(void* pvOpaque)
{
    SQuerySocket* pSocket = static_cast<SQuerySocket*>(pvOpaque);
    pSocket->m_bConnected = true;
    SendPending(pSocket);
}

void CPortableResolver::EvAsyncIoSocketMgrReadyToSend(void* pvOpaque)
{
    SendPending(static_cast<SQuerySocket*>(pvOpaque));
}

void CPortableResolver::EvAsyncIoSocketMgrReadyToRecv(void* pvOpaque)
{
    SQuerySocket* pSocket = static_cast<SQuerySocket*>(pvOpaque);
    if (pSocket->m_bTcp)
    {
        ReceiveStream(pSocket);
    }
    else
    {
        ReceiveDatagrams(pSocket);
    }
}

void CPortableResolver::ReceiveDatagrams(SQuerySocket* pSocket)
{
    CBlob datagram(ms_uRECEIVE_BUFFER_SIZE, nullptr);
    for (;;)
    {
        datagram.EraseAll();
        const QvResult res = pSocket->m_pIoSocket->Recv(&datagram);
        if (res == resFE_TARVOFW_NET_SOCK_MSGSIZE)
        {
            // A datagram larger than any answer read here: dropped like any malformed one, the
            // server is not to blame for what anyone may send to the port.
            QvTrace2(0, &g_stFrameworkResolver, "CPortableResolver(%p)::EvAsyncIoSocketMgrReadyToRecv-%s",
                     static_cast<void*>(this), QvResultGetMsgStr(res));
            continue;
        }
        if (QV_FAILED(res))
        {
            HandleSocketFailure(pSocket, res);
            return;
        }
        if (datagram.IsEmpty())
        {
            return;
        }
        if (!HandleMessage(pSocket, datagram.GetData(), datagram.GetSize()))
        {
            return;
        }
    }
}

void CPortableResolver::ReceiveStream(SQuerySocket* pSocket)
{
    uint8_t auChunk[uSTREAM_CHUNK_SIZE];
    for (;;)
    {
        unsigned uReceived = 0;
        const QvResult res = pSocket->m_pIoSocket->Recv(auChunk, sizeof(auChunk), &uReceived);
        if (QV_FAILED(res))
        {
            HandleSocketFailure(pSocket, res);
            return;
        }
        if (uReceived == 0)
        {
            // Would block, or the peer closed: that is reported on its own.
            return;
        }
        if (QV_FAILED(pSocket->m_received.Append(auChunk, uReceived)))
        {
            HandleSocketFailure(pSocket, resFE_OUT_OF_MEMORY);
            return;
        }
        // Every whole message in the buffer, in order.
        while (pSocket->m_received.GetSize() >= 2)
        {
            const uint8_t* puData = pSocket->m_received.GetData();
            const unsigned uLength = (static_cast<unsigned>(puData[0]) << 8) | puData[1];
            if (pSocket->m_received.GetSize() < 2 + uLength)
            {
                break;
            }
            const bool bInUse = HandleMessage(pSocket, puData + 2, uLength);
            if (!bInUse)
            {
                return;
            }
            pSocket->m_received.Erase(0, 2 + uLength);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Messages

void CPortableResolver::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eMSG_GET_NAME_SERVERS:
    {
        CList<CSocketAddr>* plstServers = nullptr;
        ResolverPosting::Extract(pParameters, plstServers);
        InternalGetNameServers(*plstServers);
        break;
    }
    case eMSG_SET_NAME_SERVERS:
    {
        const CList<CSocketAddr>* plstServers = nullptr;
        QvResult* pResult = nullptr;
        ResolverPosting::Extract(pParameters, plstServers, pResult);
        *pResult = InternalSetNameServers(*plstServers);
        break;
    }
    default: CResolverCore::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}
