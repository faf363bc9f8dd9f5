#include "Framework/Network/CAsyncSocketFactory.h"

#include <string.h>

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Kernel/CMutex.h"
#include "Framework/Network/AsyncSocketClassIds.h"
#include "Framework/Network/CAsyncSocketLabels.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Network/IAsyncSocketFactoryConfigurationMgr.h"
#include "Framework/Network/IAsyncSocketFactoryCreationMgr.h"

STraceNode g_stFrameworkNetworkCAsyncSocketFactory;

#define FACTORY_TRACE_ERROR(pszFormat, ...)                                                                            \
    QvTrace2(0, &g_stFrameworkNetworkCAsyncSocketFactory, "CAsyncSocketFactory(static)::" pszFormat, __VA_ARGS__)

namespace
{
// Stands for no class; never registered.
constexpr SEComGuid CLSID_Invalid = MakeEComGuid("Invalid");

// The managers' lock is held while managers run (a creation manager may come back for the socket
// it wraps: it is recursive). The live list has a lock of its own that is never held while
// anything else is called, so that a socket binding on one servicing thread never waits for a
// creation running under the managers' lock on another.
CMutex* gs_mutex = nullptr;
CVector<IAsyncSocketFactoryCreationMgr*>* gs_vecpIAsyncSocketFactoryCreationMgr = nullptr;
CVector<IAsyncSocketFactoryConfigurationMgr*>* gs_vecpIAsyncSocketFactoryConfigurationMgr = nullptr;
CMutex* gs_mutexList = nullptr;
CList<IAsyncSocket*>* gs_listOfSockets = nullptr;

template <typename T>
QvResult RegisterIn(CVector<T*>* pVector, T* pMgr)
{
    CScopedLock lock(gs_mutex);
    if (pMgr == nullptr || pVector == nullptr)
    {
        return resS_OK;
    }
    if (pVector->Find(0, pMgr) != pVector->GetSize())
    {
        return resS_OK;
    }
    return pVector->Append(pMgr);
}

template <typename T>
QvResult UnregisterFrom(CVector<T*>* pVector, T* pMgr)
{
    CScopedLock lock(gs_mutex);
    if (pVector != nullptr)
    {
        const unsigned uIndex = pVector->Find(0, pMgr);
        if (uIndex != pVector->GetSize())
        {
            pVector->Erase(uIndex, 1);
        }
    }
    return resS_OK;
}

const SEComGuid* ChooseBuiltInClass(const char* pszTransportLabel)
{
    switch (CAsyncSocketLabels::Classify(pszTransportLabel))
    {
    case CAsyncSocketLabels::eKIND_UDP: return &CLSID_CAsyncUdpSocket;
    case CAsyncSocketLabels::eKIND_TCP_CLIENT:
    case CAsyncSocketLabels::eKIND_TCP_ACCEPTED: return &CLSID_CAsyncTcpSocket;
    case CAsyncSocketLabels::eKIND_TCP_SERVER: return &CLSID_CAsyncTcpServerSocket;
    default: return &CLSID_Invalid;
    }
}

// Asks the creation managers, last registered first. eCREATED or eNOT_HANDLED (none created),
// or resFE_FAIL.
QvResult AskCreationMgrs(IEComUnknown* pServicingThread, const char* const* ppszType, unsigned int uSize,
                         IAsyncSocket** ppSocket)
{
    CScopedLock lock(gs_mutex);
    if (gs_vecpIAsyncSocketFactoryCreationMgr == nullptr)
    {
        return IAsyncSocketFactoryCreationMgr::eNOT_HANDLED;
    }
    for (unsigned uIndex = gs_vecpIAsyncSocketFactoryCreationMgr->GetSize(); uIndex-- > 0;)
    {
        IAsyncSocketFactoryCreationMgr* pMgr = (*gs_vecpIAsyncSocketFactoryCreationMgr)[uIndex];
        const QvResult resAnswer = pMgr->EvCreationRequested(pServicingThread, ppszType, uSize, ppSocket);
        if (resAnswer == IAsyncSocketFactoryCreationMgr::eNOT_HANDLED)
        {
            continue;
        }
        if (resAnswer == IAsyncSocketFactoryCreationMgr::eCREATED)
        {
            return resAnswer;
        }
        FACTORY_TRACE_ERROR("CreateAsyncSocket-The manager at index %u returned a failure or unhandled result code %s.",
                            uIndex, QvResultGetMsgStr(resAnswer));
        return resFE_FAIL;
    }
    return IAsyncSocketFactoryCreationMgr::eNOT_HANDLED;
}
}  // namespace

QvResult CAsyncSocketFactory::CreateAsyncSocket(IEComUnknown* pServicingThread, const char* const* ppszType,
                                                unsigned int uSize, IAsyncSocket** ppSocket)
{
    bool bValid = ppszType != nullptr && uSize != 0 && ppSocket != nullptr;
    for (unsigned u = 0; bValid && u < uSize; ++u)
    {
        bValid = ppszType[u] != nullptr;
    }
    if (!bValid)
    {
        FACTORY_TRACE_ERROR("CreateAsyncSocket-ERROR: (%x) \"%s\"", resFE_INVALID_ARGUMENT,
                            QvResultGetMsgStr(resFE_INVALID_ARGUMENT));
        return resFE_INVALID_ARGUMENT;
    }
    *ppSocket = nullptr;

    const QvResult resAnswer = AskCreationMgrs(pServicingThread, ppszType, uSize, ppSocket);
    if (QV_FAILED(resAnswer))
    {
        return resAnswer;
    }
    if (resAnswer != IAsyncSocketFactoryCreationMgr::eCREATED)
    {
        const SEComGuid* pClsid = ChooseBuiltInClass(ppszType[uSize - 1]);
        if (IsEqualSEComGuid(pClsid, &CLSID_Invalid))
        {
            FACTORY_TRACE_ERROR("%s", "CreateAsyncSocket-Error: could not determine type of socket");
            return resFE_FAIL;
        }
        CSharedPtr<IAsyncSocket> spCreated;
        QvResult res = CreateEComInstance(pClsid, nullptr, &IID_IAsyncSocket, spCreated.Receive());
        if (QV_SUCCEEDED(res))
        {
            res = spCreated->Activate(pServicingThread);
        }
        if (QV_FAILED(res))
        {
            return res;
        }
        *ppSocket = spCreated.Detach();
    }
    if (*ppSocket == nullptr)
    {
        return resS_OK;
    }
    const QvResult res = (*ppSocket)->SetSocketType(ppszType, uSize);
    if (res != resS_OK)
    {
        FACTORY_TRACE_ERROR("CreateAsyncSocket-Error: Set the socket's type. [%x \"%s\"]", res, QvResultGetMsgStr(res));
        return res;
    }
    return AddSocketToFactoryList(*ppSocket);
}

QvResult CAsyncSocketFactory::RegisterCreationMgr(IAsyncSocketFactoryCreationMgr* pMgr)
{
    return RegisterIn(gs_vecpIAsyncSocketFactoryCreationMgr, pMgr);
}

QvResult CAsyncSocketFactory::UnregisterCreationMgr(IAsyncSocketFactoryCreationMgr* pMgr)
{
    return UnregisterFrom(gs_vecpIAsyncSocketFactoryCreationMgr, pMgr);
}

QvResult CAsyncSocketFactory::RegisterConfigurationMgr(IAsyncSocketFactoryConfigurationMgr* pMgr)
{
    return RegisterIn(gs_vecpIAsyncSocketFactoryConfigurationMgr, pMgr);
}

QvResult CAsyncSocketFactory::UnregisterConfigurationMgr(IAsyncSocketFactoryConfigurationMgr* pMgr)
{
    return UnregisterFrom(gs_vecpIAsyncSocketFactoryConfigurationMgr, pMgr);
}

QvResult CAsyncSocketFactory::CallConfigurationMgr(IAsyncSocket* pSocket)
{
    QvResult res = resS_OK;
    unsigned uSize = 0;
    const char* const* ppszType = nullptr;
    if (pSocket == nullptr)
    {
        res = resFE_INVALID_ARGUMENT;
    }
    else
    {
        ppszType = pSocket->GetSocketType(&uSize);
        if (ppszType == nullptr)
        {
            res = resFE_FAIL;
        }
    }
    if (QV_FAILED(res))
    {
        FACTORY_TRACE_ERROR("CallConfigurationMgr-ERROR: (%x) \"%s\"", res, QvResultGetMsgStr(res));
        return res;
    }

    CScopedLock lock(gs_mutex);
    if (gs_vecpIAsyncSocketFactoryConfigurationMgr == nullptr)
    {
        return resS_OK;
    }
    for (unsigned uIndex = 0; uIndex < gs_vecpIAsyncSocketFactoryConfigurationMgr->GetSize(); ++uIndex)
    {
        IAsyncSocketFactoryConfigurationMgr* pMgr = (*gs_vecpIAsyncSocketFactoryConfigurationMgr)[uIndex];
        const QvResult resAnswer = pMgr->EvConfigurationRequested(ppszType, uSize, pSocket);
        if (resAnswer != IAsyncSocketFactoryConfigurationMgr::eHANDLED &&
            resAnswer != IAsyncSocketFactoryConfigurationMgr::eNOT_HANDLED)
        {
            FACTORY_TRACE_ERROR(
                "CallConfigurationMgr-The manager at index %u returned a failure or unhandled result code %s.", uIndex,
                QvResultGetMsgStr(resAnswer));
            return resFE_FAIL;
        }
    }
    return resS_OK;
}

bool CAsyncSocketFactory::IsAsyncSocketInList(IAsyncSocket* pSocket)
{
    CScopedLock lock(gs_mutexList);
    return gs_listOfSockets != nullptr && gs_listOfSockets->Find(0, pSocket) != gs_listOfSockets->GetSize();
}

QvResult CAsyncSocketFactory::AddSocketToFactoryList(IAsyncSocket* pSocket)
{
    if (pSocket == nullptr)
    {
        FACTORY_TRACE_ERROR("%s", "AddSocketToFactoryList-a NULL pointer cannot be added to the socket list.");
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(gs_mutexList);
    if (gs_listOfSockets == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // Listed once: a creation manager may hand back a socket the factory already made for it,
    // and a second entry would hold a reference that nothing ever drops.
    if (gs_listOfSockets->Find(0, pSocket) != gs_listOfSockets->GetSize())
    {
        return resS_OK;
    }
    CSharedPtr<IAsyncSocket> spListed(pSocket);
    const QvResult res = gs_listOfSockets->Append(pSocket);
    if (QV_SUCCEEDED(res))
    {
        spListed.Detach();  // the list's reference now
    }
    return res;
}

QvResult CAsyncSocketFactory::RemoveSocketFromFactoryList(IAsyncSocket* pSocket)
{
    if (pSocket == nullptr)
    {
        QvAssert(false);
        return resFE_FAIL;
    }
    // The list's reference, dropped outside the lock: the last release destroys the socket, which
    // may come back here.
    CSharedPtr<IAsyncSocket> spListed;
    {
        CScopedLock lock(gs_mutexList);
        if (gs_listOfSockets == nullptr)
        {
            return eABSENT;
        }
        const unsigned uIndex = gs_listOfSockets->Find(0, pSocket);
        if (uIndex == gs_listOfSockets->GetSize())
        {
            return eABSENT;
        }
        gs_listOfSockets->Erase(uIndex, 1);
        spListed = AdoptShared(pSocket);
    }
    spListed.Reset(nullptr);
    return eREMOVED;
}

QvResult CAsyncSocketFactory::GetSocketList(CList<IAsyncSocket*>* pList)
{
    if (pList == nullptr)
    {
        FACTORY_TRACE_ERROR("%s", "GetSocketList-Cannot return the list in a NULL pointer.");
        return resFE_FAIL;
    }
    CScopedLock lock(gs_mutexList);
    if (gs_listOfSockets == nullptr)
    {
        return resS_OK;
    }
    for (IAsyncSocket** ppSocket = gs_listOfSockets->GetFirst(); ppSocket != nullptr;
         ppSocket = gs_listOfSockets->GetNext(ppSocket))
    {
        CSharedPtr<IAsyncSocket> spHanded(*ppSocket);
        const QvResult res = pList->Append(*ppSocket);
        if (QV_FAILED(res))
        {
            return res;
        }
        spHanded.Detach();  // the caller's list's reference now
    }
    return resS_OK;
}

QvResult InitializeAsyncSocketFactory()
{
    gs_vecpIAsyncSocketFactoryConfigurationMgr = new (std::nothrow) CVector<IAsyncSocketFactoryConfigurationMgr*>();
    gs_vecpIAsyncSocketFactoryCreationMgr = new (std::nothrow) CVector<IAsyncSocketFactoryCreationMgr*>();
    gs_mutex = new (std::nothrow) CMutex();
    gs_mutexList = new (std::nothrow) CMutex();
    gs_listOfSockets = new (std::nothrow) CList<IAsyncSocket*>();
    if (gs_vecpIAsyncSocketFactoryConfigurationMgr == nullptr || gs_vecpIAsyncSocketFactoryCreationMgr == nullptr ||
        gs_mutex == nullptr || gs_mutexList == nullptr || gs_listOfSockets == nullptr)
    {
        FinalizeAsyncSocketFactory();
        return resFE_OUT_OF_MEMORY;
    }
    return resS_OK;
}

QvResult FinalizeAsyncSocketFactory()
{
    delete gs_vecpIAsyncSocketFactoryConfigurationMgr;
    gs_vecpIAsyncSocketFactoryConfigurationMgr = nullptr;
    delete gs_vecpIAsyncSocketFactoryCreationMgr;
    gs_vecpIAsyncSocketFactoryCreationMgr = nullptr;
    delete gs_mutex;
    gs_mutex = nullptr;
    if (gs_listOfSockets != nullptr)
    {
        // Sockets still listed are left alone: releasing them now could run their destruction
        // on servicing threads that are already gone.
        QvAssert(gs_listOfSockets->IsEmpty());
    }
    delete gs_listOfSockets;
    gs_listOfSockets = nullptr;
    delete gs_mutexList;
    gs_mutexList = nullptr;
    return resS_OK;
}
