/*
 * Keeps the local addresses the SIP stack works on and the listening entries of each, and picks
 * the local address for a destination. Starts and stops go to the transport manager as pending
 * commands; each answer is posted to the object's own thread, where it settles the entry, updates
 * the parser's list of listen addresses and is passed on to the user who asked. An interface with
 * entries is deleted only after its last stop answer, so removal and shutdown finish
 * asynchronously. Handles are plain pointers, looked up in the lists before use. Shutdown is
 * reported once no interface and no command is left.
 */
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"

#include <algorithm>
#include <new>
#include <string>

#include "Framework/Basic/COwned.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/ISipCoreUser.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipCore/SipCoreSvcHooks.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipTransport/ISipTransportMgr.h"

#define TRACE_NODE (&g_stSipStackSipCore)

namespace
{
// The well-known port of a transport also stands for an address written without a port.
bool IsDefaultPort(uint16_t uPort, ESipTransport eTransport)
{
    return (uPort == 5060 && (eTransport == eUDP || eTransport == eTCP)) || (uPort == 5061 && eTransport == eTLS);
}

// Strips the brackets of an IPv6 literal, so "[::1]" becomes "::1"; other hosts pass unchanged.
// Adding and removing a forced address both go through here, so the parser gets the same text both
// times.
CString HostOfForced(const CHostPort& rHostPort)
{
    CString strHost(rHostPort.GetHost());
    const char* psz = strHost.CStr();
    const unsigned uLength = strHost.GetSize();
    if (uLength >= 2 && psz[0] == '[' && psz[uLength - 1] == ']')
    {
        std::string strInner(psz + 1, uLength - 2);
        return CString(strInner.c_str());
    }
    return strHost;
}
}  // namespace

CSipNetworkInterfaceList::CSipNetworkInterfaceList(ISipTransportMgr& rTransportMgr, IEComUnknown* pThread)
    : m_pTransportMgr(&rTransportMgr), m_pShutdownUser(nullptr), m_bShuttingDown(false), m_pShutdownOpaque(nullptr)
{
    // Without a thread the object stays unactivated: posting then fails and EvCommandResult
    // handles each answer directly in the caller's context.
    if (pThread != nullptr)
    {
        CEventDriven::Activate(pThread);
    }
}

CSipNetworkInterfaceList::~CSipNetworkInterfaceList()
{
    for (STransportUserPendingEvent* pCommand : m_vecpPending)
    {
        // A stop command owns a copy of its entry, while the entry of a start command sits in its
        // interface's list and is freed by the loop below. Deleting it here as well would free it
        // twice.
        if (pCommand->bStop)
        {
            delete pCommand->m_pstListeningInfo;
        }
        delete pCommand;
    }
    for (SNetworkInterface* pInterface : m_vecpstNetworkInterfaces)
    {
        for (SListeningInfo* pInfo : pInterface->vecpListening)
        {
            delete pInfo;
        }
        pInterface->vecpListening.clear();
        DeleteInterface(pInterface);
    }
}

void CSipNetworkInterfaceList::DeleteInterface(SNetworkInterface* pInterface)
{
    // Holds the structure until the end of the scope, after the members it owns have been deleted
    // through it.
    const COwned<SNetworkInterface> pOwnedInterface(pInterface);
    delete pInterface->pvecstrHostNames;
    delete pInterface->pvecNetworks;
    delete pInterface->pForcedVisible;
}

// Compares pointer values only and never looks behind the handle, so a handle of an interface that
// is already gone gives null instead of a read of freed memory.
CSipNetworkInterfaceList::SNetworkInterface* CSipNetworkInterfaceList::Find(const void* opqHandle) const
{
    for (SNetworkInterface* pInterface : m_vecpstNetworkInterfaces)
    {
        if (pInterface == opqHandle)
        {
            return pInterface;
        }
    }
    return nullptr;
}

QvResult CSipNetworkInterfaceList::FindNetworkInterface(const void* opqHandle, CSocketAddr& rAddress) const
{
    const SNetworkInterface* pInterface = Find(opqHandle);
    if (pInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    rAddress = pInterface->address;
    return resS_OK;
}

// ---- Interfaces ----

QvResult CSipNetworkInterfaceList::AddLocalAddress(const CSocketAddr& rAddress,
                                                   const CVector<CString>* pvecstrHostNames,
                                                   const CVector<SAccessibleNetwork>* pvecNetworks, void*& ropqHandle)
{
    // Takes ownership of both vectors whatever the result: they are deleted here on failure and
    // with the interface otherwise. An address can be present once only; a second add gives
    // resFE_INVALID_STATE, which lets the lookups by address stop at the first match.
    ropqHandle = nullptr;
    QvResult res = resS_OK;
    if (!rAddress.IsValidAddress())
    {
        res = resFE_INVALID_ARGUMENT;
    }
    else
    {
        for (const SNetworkInterface* pInterface : m_vecpstNetworkInterfaces)
        {
            if (pInterface->address.IsEqualAddress(rAddress))
            {
                res = resFE_INVALID_STATE;
                break;
            }
        }
    }
    SNetworkInterface* pInterface = QV_SUCCEEDED(res) ? new (std::nothrow) SNetworkInterface() : nullptr;
    if (QV_SUCCEEDED(res) && pInterface == nullptr)
    {
        res = resFE_OUT_OF_MEMORY;
    }
    if (QV_FAILED(res))
    {
        delete pvecstrHostNames;
        delete pvecNetworks;
        return res;
    }
    pInterface->address = rAddress;
    pInterface->address.ConvertToOsSpecific();
    pInterface->pvecstrHostNames = pvecstrHostNames;
    pInterface->pvecNetworks = pvecNetworks;
    pInterface->bBeingRemoved = false;
    pInterface->pForcedVisible = nullptr;
    m_vecpstNetworkInterfaces.push_back(pInterface);
    ropqHandle = pInterface;
    return resS_OK;
}

void CSipNetworkInterfaceList::StopEntries(SNetworkInterface& rInterface)
{
    // Set before any stop is sent, because an answer may be handled inside the StopListeningA
    // call, and HandleCommandResult needs the mark to delete the interface once its last entry is
    // gone.
    rInterface.bBeingRemoved = true;
    // Copies: the entries are deleted as their stop results come in.
    const std::vector<SListeningInfo*> vecpEntries(rInterface.vecpListening);
    for (SListeningInfo* pInfo : vecpEntries)
    {
        // StopListeningA refuses a busy entry, as a command for it is still waiting for its
        // answer.
        if (!pInfo->bBusy)
        {
            // No user is given, so the answer is handled internally and reported to nobody. The
            // interface itself may be deleted during the last of these calls; the loop therefore
            // relies on its copy alone.
            StopListeningA(pInfo, nullptr, nullptr);
        }
    }
}

QvResult CSipNetworkInterfaceList::RemoveLocalAddress(void* opqHandle)
{
    SNetworkInterface* pInterface = Find(opqHandle);
    if (pInterface == nullptr)
    {
        return resFE_FAIL;
    }
    // Once per interface: its last stop result comes back here.
    const SSipCoreSvcHooks* pHooks = CSipCoreConfig::GetCoreSvcHooks();
    // The mark is still clear on a first call. When HandleCommandResult calls again after the last
    // stop it is set, and the hook is not run a second time.
    if (!pInterface->bBeingRemoved && pHooks != nullptr && CSipCoreConfig::ms_pPersistentConnectionList != nullptr)
    {
        pHooks->pfnRemoveLocalAddress(*CSipCoreConfig::ms_pPersistentConnectionList, pInterface->address);
    }
    // Success here means only that removal has begun: the interface stays in the list, and its
    // handle stays valid, until the last stop answer arrives. pInterface must not be used after
    // StopEntries.
    if (!pInterface->vecpListening.empty())
    {
        StopEntries(*pInterface);
        return resS_OK;
    }
    m_vecpstNetworkInterfaces.erase(
        std::find(m_vecpstNetworkInterfaces.begin(), m_vecpstNetworkInterfaces.end(), pInterface));
    DeleteInterface(pInterface);
    return resS_OK;
}

// ---- Listening ----

QvResult CSipNetworkInterfaceList::ListenA(void* opqHandle, uint16_t uPort, ESipTransport eTransport,
                                           ISipCoreUser* pUser, void* pOpaque, void*& ropqListenHandle)
{
    ropqListenHandle = nullptr;
    SNetworkInterface* pInterface = Find(opqHandle);
    if (pInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The entry starts with entity id 0 and busy, so it can't be stopped until the start has been
    // answered.
    SListeningInfo* pInfo = new (std::nothrow) SListeningInfo{pInterface, uPort, eTransport, 0, true};
    STransportUserPendingEvent* pCommand =
        pInfo != nullptr ? new (std::nothrow) STransportUserPendingEvent{pInfo, pUser, pOpaque, false} : nullptr;
    if (pCommand == nullptr)
    {
        delete pInfo;
        return resFE_OUT_OF_MEMORY;
    }
    ropqListenHandle = pInfo;
    // Entry and command are recorded before the manager is called, since the answer can come
    // during that call and HandleCommandResult ignores a command it can't find in the pending
    // list.
    pInterface->vecpListening.push_back(pInfo);
    m_vecpPending.push_back(pCommand);
    CSocketAddr local(pInterface->address);
    local.SetPort(uPort);
    const QvResult res = m_pTransportMgr->ListenA(eTransport, local, this, pCommand);
    if (QV_FAILED(res))
    {
        // The manager has answered the command already: the user still hears the result.
        auto it = std::find(pInterface->vecpListening.begin(), pInterface->vecpListening.end(), pInfo);
        // If the answer was handled inline, the entry is already unlinked and deleted, and the
        // search only compares the pointer value. If it was posted, the entry is unlinked here and
        // HandleCommandResult deletes it later, so it must not be deleted at this point.
        if (it != pInterface->vecpListening.end())
        {
            pInterface->vecpListening.erase(it);
        }
        ropqListenHandle = nullptr;
        return res;
    }
    return resS_OK;
}

// Searches by pointer value without reading the entry, which lets the callers check a handle
// before they use it.
bool CSipNetworkInterfaceList::IsListening(const SListeningInfo* pInfo) const
{
    for (const SNetworkInterface* pInterface : m_vecpstNetworkInterfaces)
    {
        if (std::find(pInterface->vecpListening.begin(), pInterface->vecpListening.end(), pInfo) !=
            pInterface->vecpListening.end())
        {
            return true;
        }
    }
    return false;
}

QvResult CSipNetworkInterfaceList::StopListeningA(void* opqListenHandle, ISipCoreUser* pUser, void* pOpaque)
{
    SListeningInfo* pInfo = static_cast<SListeningInfo*>(opqListenHandle);
    if (pInfo == nullptr || !IsListening(pInfo))
    {
        QvTrace4(0, TRACE_NODE, "CSipNetworkInterfaceList(%p)::StopListeningA-no listening information found for %p",
                 static_cast<void*>(this), opqListenHandle);
        return resFE_INVALID_ARGUMENT;
    }
    if (pInfo->bBusy)
    {
        QvTrace4(0, TRACE_NODE, "CSipNetworkInterfaceList(%p)::StopListeningA-already processing action for %p",
                 static_cast<void*>(this), opqListenHandle);
        return resFE_INVALID_STATE;
    }
    // The command gets its own copy, which lives until the answer has been handled. The live entry
    // stays in the interface's list meanwhile and is found again by transport and port.
    SListeningInfo* pCopy = new (std::nothrow) SListeningInfo(*pInfo);
    STransportUserPendingEvent* pCommand =
        pCopy != nullptr ? new (std::nothrow) STransportUserPendingEvent{pCopy, pUser, pOpaque, true} : nullptr;
    if (pCommand == nullptr)
    {
        delete pCopy;
        return resFE_OUT_OF_MEMORY;
    }
    // From here until the answer, a second stop of the same entry is refused with
    // resFE_INVALID_STATE.
    pInfo->bBusy = true;
    m_vecpPending.push_back(pCommand);
    CSocketAddr local(pInfo->pInterface->address);
    local.SetPort(pInfo->uPort);
    m_pTransportMgr->StopListeningA(pInfo->eTransport, local, this, pCommand);
    return resS_OK;
}

// GetLocalAddress selects an entry by this id together with the transport; entries that never pass
// through here keep id 0.
QvResult CSipNetworkInterfaceList::SetEntityId(void* opqListenHandle, unsigned int uEntityId)
{
    SListeningInfo* pInfo = static_cast<SListeningInfo*>(opqListenHandle);
    if (pInfo == nullptr || !IsListening(pInfo))
    {
        return resFE_INVALID_ARGUMENT;
    }
    pInfo->uEntityId = uEntityId;
    return resS_OK;
}

void CSipNetworkInterfaceList::TellParser(const SNetworkInterface& rInterface, uint16_t uPort, ESipTransport eTransport,
                                          bool bAdd)
{
    const CString strAddress = rInterface.address.GetAddress(false);
    // A default port is registered twice, the second time as port 0 for addresses written without
    // one. UDP on 5060 gives 5060 and 0, TLS on 5061 gives 5061 and 0, but TCP on 5070 gives 5070
    // alone. Removal walks the same ports as adding.
    const uint16_t auPorts[] = {uPort, 0};
    const unsigned uCount = IsDefaultPort(uPort, eTransport) ? 2 : 1;
    for (unsigned u = 0; u < uCount; ++u)
    {
        if (bAdd)
        {
            m_pTransportMgr->AddListenAddressInParserSvcA(strAddress, auPorts[u], rInterface.pvecstrHostNames);
        }
        else
        {
            m_pTransportMgr->RemoveListenAddressInParserSvcA(strAddress, auPorts[u], rInterface.pvecstrHostNames);
        }
    }
}

// Called by the transport manager with the command as opaque value. The lists have no lock, so the
// work is posted to the object's own thread; the result and the pointer are read back in the order
// they are passed here.
void CSipNetworkInterfaceList::EvCommandResult(int nResult, void* pOpaque)
{
    const QvResult res = EventDrivenPosting::Post(*this, false, eMSG_COMMAND_RESULT, nResult, pOpaque);
    if (res == resFE_OUT_OF_MEMORY)
    {
        QvTrace4(0, TRACE_NODE, "CSipNetworkInterfaceList(%p)::EvCommandResult-no marshaler", static_cast<void*>(this));
    }
    else if (QV_FAILED(res))
    {
        // Not activated (or the thread is gone): handled here.
        HandleCommandResult(nResult, static_cast<STransportUserPendingEvent*>(pOpaque));
    }
}

void CSipNetworkInterfaceList::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    if (uMessage == eMSG_COMMAND_RESULT && pParameters != nullptr)
    {
        int nResult = 0;
        void* pOpaque = nullptr;
        *pParameters >> nResult >> pOpaque;
        HandleCommandResult(nResult, static_cast<STransportUserPendingEvent*>(pOpaque));
        return;
    }
    CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
}

void CSipNetworkInterfaceList::HandleCommandResult(int nResult, STransportUserPendingEvent* pCommand)
{
    // The pointer is looked up before it is read, so an answer to a command already settled is
    // dropped. Erasing it first also keeps it out of the pending count that the shutdown check
    // uses.
    auto itCommand = std::find(m_vecpPending.begin(), m_vecpPending.end(), pCommand);
    if (itCommand == m_vecpPending.end())
    {
        return;
    }
    m_vecpPending.erase(itCommand);
    SListeningInfo* pInfo = pCommand->m_pstListeningInfo;
    SNetworkInterface* pInterface = Find(pInfo->pInterface);
    bool bKeepEntry = false;
    // The result of a stop isn't examined: the entry leaves the list even when nResult reports an
    // error, which lets a removal or shutdown go on.
    if (pCommand->bStop)
    {
        if (pInterface != nullptr)
        {
            for (auto it = pInterface->vecpListening.begin(); it != pInterface->vecpListening.end(); ++it)
            {
                if ((*it)->eTransport == pInfo->eTransport && (*it)->uPort == pInfo->uPort)
                {
                    delete *it;
                    pInterface->vecpListening.erase(it);
                    break;
                }
            }
            // Has to come before the removal below, which may delete the interface whose address
            // and host names are passed to the parser.
            TellParser(*pInterface, pInfo->uPort, pInfo->eTransport, false);
            if (pInterface->bBeingRemoved && pInterface->vecpListening.empty())
            {
                // The list is empty now, so this call erases and deletes the interface at once.
                // pInterface is dangling afterwards.
                RemoveLocalAddress(pInterface);
            }
        }
    }
    else if (nResult != 0)
    {
        auto it = pInterface != nullptr
                      ? std::find(pInterface->vecpListening.begin(), pInterface->vecpListening.end(), pInfo)
                      : std::vector<SListeningInfo*>::iterator();
        if (pInterface == nullptr || it == pInterface->vecpListening.end())
        {
            QvTrace4(0, TRACE_NODE, "CSipNetworkInterfaceList(%p)::EvCommandResult-Listening Info could not be found.",
                     static_cast<void*>(this));
        }
        else
        {
            pInterface->vecpListening.erase(it);
        }
        QvTrace4(0, TRACE_NODE,
                 "CSipNetworkInterfaceList(%p)::EvCommandResult-Unable to start listening on NI %p port %u",
                 static_cast<void*>(this), static_cast<void*>(pInterface), static_cast<unsigned>(pInfo->uPort));
    }
    else if (pInterface != nullptr)
    {
        // The parser learns the address only once listening has really started; a failed start has
        // nothing to take back there.
        TellParser(*pInterface, pInfo->uPort, pInfo->eTransport, true);
        pInfo->bBusy = false;
        bKeepEntry = true;
    }
    if (!bKeepEntry)
    {
        // For a stop this is the command's copy, for a failed start the entry that is no longer in
        // any list. After a successful start the interface's list remains the owner.
        delete pInfo;
    }
    // The user is called after the lists are settled, so a call back into this object sees the new
    // state.
    if (pCommand->pUser != nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipNetworkInterfaceList(%p)::EvCommandResult-Reporting EvCommandResult(%x, %p) to %p",
                 static_cast<void*>(this), static_cast<unsigned>(nResult), pCommand->pOpaque,
                 static_cast<void*>(pCommand->pUser));
        pCommand->pUser->EvCommandResult(nResult, pCommand->pOpaque);
    }
    delete pCommand;
    CheckShutdownCompleted();
}

// ---- Advertised address ----

QvResult CSipNetworkInterfaceList::ForceVisibleLocalAddress(void* opqHandle, CHostPort* pHostPort)
{
    // Owns the argument from the first line, so it is freed on the failure path too. A null
    // argument withdraws the forced address and puts nothing in its place.
    COwned<CHostPort> pOwnedHostPort(pHostPort);
    SNetworkInterface* pInterface = Find(opqHandle);
    if (pInterface == nullptr)
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipNetworkInterfaceList(%p)::ForceVisibleLocalAddress-Network interface has not been found.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    if (pInterface->pForcedVisible != nullptr)
    {
        // The old address must leave the parser before it is deleted, as its host and port are the
        // key for the removal.
        m_pTransportMgr->RemoveListenAddressInParserSvcA(HostOfForced(*pInterface->pForcedVisible),
                                                         pInterface->pForcedVisible->GetPort(),
                                                         pInterface->pvecstrHostNames);
        delete pInterface->pForcedVisible;
    }
    pInterface->pForcedVisible = pOwnedHostPort.release();
    if (pHostPort != nullptr)
    {
        m_pTransportMgr->AddListenAddressInParserSvcA(HostOfForced(*pHostPort), pHostPort->GetPort(),
                                                      pInterface->pvecstrHostNames);
    }
    return resS_OK;
}

// Appends one element per interface without clearing rvecOut. The first TLS port and the first
// port of the other transports win: with UDP 5060, TCP 5070 and TLS 5061 the element carries 5060
// and 5061. Entries whose start is still unanswered count too.
void CSipNetworkInterfaceList::GetNetworkInterfaceList(CVector<SNetworkIf>& rvecOut) const
{
    for (const SNetworkInterface* pInterface : m_vecpstNetworkInterfaces)
    {
        SNetworkIf stIf;
        stIf.address = pInterface->address;
        for (const SListeningInfo* pInfo : pInterface->vecpListening)
        {
            if (pInfo->eTransport == eTLS)
            {
                stIf.uTlsPort = stIf.uTlsPort == 0 ? pInfo->uPort : stIf.uTlsPort;
            }
            else if (stIf.uUdpTcpPort == 0)
            {
                stIf.uUdpTcpPort = pInfo->uPort;
            }
        }
        rvecOut.Append(stIf);
    }
}

// ---- Local address choice ----

bool CSipNetworkInterfaceList::Reaches(const SNetworkInterface& rInterface, const CSocketAddr& rDestination)
{
    if (rInterface.address.GetFamily() != rDestination.GetFamily())
    {
        return false;
    }
    // No network list means the interface reaches every address of its family, whereas an empty
    // list reaches none.
    if (rInterface.pvecNetworks == nullptr)
    {
        return true;
    }
    uint8_t auDestination[16];
    unsigned uDestinationLength = 0;
    if (QV_FAILED(rDestination.GetAddress(sizeof(auDestination), auDestination, &uDestinationLength)))
    {
        return false;
    }
    for (unsigned u = 0; u < rInterface.pvecNetworks->GetSize(); ++u)
    {
        const SAccessibleNetwork& rNetwork = (*rInterface.pvecNetworks)[u];
        uint8_t auMask[16];
        uint8_t auNetwork[16];
        unsigned uMaskLength = 0;
        unsigned uNetworkLength = 0;
        if (QV_FAILED(rNetwork.mask.GetAddress(sizeof(auMask), auMask, &uMaskLength)) ||
            QV_FAILED(rNetwork.network.GetAddress(sizeof(auNetwork), auNetwork, &uNetworkLength)) ||
            uMaskLength != uDestinationLength || uNetworkLength != uDestinationLength)
        {
            continue;
        }
        bool bMatch = true;
        for (unsigned i = 0; i < uDestinationLength && bMatch; ++i)
        {
            bMatch = (auDestination[i] & auMask[i]) == auNetwork[i];
        }
        if (bMatch)
        {
            return true;
        }
    }
    return false;
}

QvResult CSipNetworkInterfaceList::ChooseInterface(const CSocketAddr& rDestination,
                                                   const SNetworkInterface*& rpChosen) const
{
    rpChosen = nullptr;
    if (m_vecpstNetworkInterfaces.empty())
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipNetworkInterfaceList(%p)::GetLocalAddress-The CVector m_vecpstNetworkInterfaces cannot be empty.",
                 static_cast<const void*>(this));
        return resFE_FAIL;
    }
    // The first interface that reaches the destination wins, in the order they were added; a
    // narrower network further down gets no preference.
    for (const SNetworkInterface* pInterface : m_vecpstNetworkInterfaces)
    {
        if (Reaches(*pInterface, rDestination))
        {
            rpChosen = pInterface;
            return resS_OK;
        }
    }
    QvTrace4(0, TRACE_NODE,
             "CSipNetworkInterfaceList(%p)::GetLocalAddress-No local address mask matches the destination address, "
             "using the first configured interface.",
             static_cast<const void*>(this));
    // The fallback is handed out together with a failure code, so callers have to look at the
    // pointer as well as the result. It is null only when no interface is configured.
    rpChosen = m_vecpstNetworkInterfaces.front();
    return resFE_FAIL;
}

QvResult CSipNetworkInterfaceList::GetLocalAddress(const CSocketAddr& rDestination, ESipTransport eTransport,
                                                   unsigned int uEntityId, CSocketAddr& rLocal, CHostPort* pVisible,
                                                   bool* pbForced) const
{
    const SNetworkInterface* pInterface = nullptr;
    QvResult res = ChooseInterface(rDestination, pInterface);
    const SListeningInfo* pEntry = nullptr;
    if (QV_SUCCEEDED(res))
    {
        // Walks backwards, so of several entries with the same transport and entity id the one
        // added last is taken.
        for (auto it = pInterface->vecpListening.rbegin(); it != pInterface->vecpListening.rend(); ++it)
        {
            if ((*it)->eTransport == eTransport && (*it)->uEntityId == uEntityId)
            {
                pEntry = *it;
                break;
            }
        }
        res = pEntry != nullptr ? resS_OK : resSW_SIPCORE_NO_LISTENING_ENTRY;
    }
    if (pbForced != nullptr)
    {
        *pbForced = false;
    }
    if (pInterface == nullptr)
    {
        return res;
    }
    // Filled even when the result is a failure, with the fallback interface's address. The port of
    // the chosen entry is not put into it.
    rLocal = pInterface->address;
    if (pVisible == nullptr)
    {
        return res;
    }
    // A forced address replaces host and port as they stand, whatever entry was found above.
    if (pInterface->pForcedVisible != nullptr)
    {
        *pVisible = *pInterface->pForcedVisible;
        if (pbForced != nullptr)
        {
            *pbForced = true;
        }
        return res;
    }
    CString strHost;
    if (CSipCoreConfig::ms_eAddressTypePreference == ISipCoreConfig::eHOST_NAME_FIRST &&
        pInterface->pvecstrHostNames != nullptr && pInterface->pvecstrHostNames->GetSize() != 0)
    {
        strHost = (*pInterface->pvecstrHostNames)[0];
    }
    else
    {
        strHost = pInterface->address.GetAddress(false);
    }
    if (pEntry == nullptr && !pInterface->vecpListening.empty())
    {
        // With no entry for the transport and entity id, the first one supplies the port: a TLS
        // request on an interface with only UDP 5070 advertises 5070, and the result still tells
        // that no entry matched.
        pEntry = pInterface->vecpListening.front();
    }
    uint16_t uPort = 0;
    if (pEntry != nullptr)
    {
        // 5060 is never written: the advertised address goes without a port.
        uPort = pEntry->uPort == 5060 ? 0 : pEntry->uPort;
    }
    else if (QV_FAILED(res))
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipNetworkInterfaceList(%p)::GetLocalAddress-No listening port configured on network interface %p.",
                 static_cast<const void*>(this), static_cast<const void*>(pInterface));
    }
    *pVisible = CHostPort(strHost, uPort);
    return res;
}

void CSipNetworkInterfaceList::GetLocalInterface(const CSocketAddr& rDestination, CString& rstrOut) const
{
    rstrOut = CString();
    const SNetworkInterface* pInterface = nullptr;
    // The result is ignored on purpose of the fallback: an unreachable destination yields the
    // first interface's address, and the string stays empty only without interfaces.
    ChooseInterface(rDestination, pInterface);
    if (pInterface != nullptr)
    {
        rstrOut = pInterface->address.GetAddress(false);
    }
}

// Returns 0 both for an unknown address and for one without an entry of this transport, so callers
// can't tell the two apart.
uint16_t CSipNetworkInterfaceList::FindFirstListeningPort(const CSocketAddr& rAddress, ESipTransport eTransport) const
{
    for (const SNetworkInterface* pInterface : m_vecpstNetworkInterfaces)
    {
        if (pInterface->address.IsEqualAddress(rAddress))
        {
            for (const SListeningInfo* pInfo : pInterface->vecpListening)
            {
                if (pInfo->eTransport == eTransport)
                {
                    return pInfo->uPort;
                }
            }
            return 0;
        }
    }
    return 0;
}

bool CSipNetworkInterfaceList::HasListeningPort(const CSocketAddr& rAddress, ESipTransport eTransport,
                                                uint16_t uPort) const
{
    for (const SNetworkInterface* pInterface : m_vecpstNetworkInterfaces)
    {
        if (pInterface->address.IsEqualAddress(rAddress))
        {
            for (const SListeningInfo* pInfo : pInterface->vecpListening)
            {
                if (pInfo->eTransport == eTransport && pInfo->uPort == uPort)
                {
                    return true;
                }
            }
            return false;
        }
    }
    return false;
}

// The vector still belongs to the interface, so the pointer is valid only until that interface is
// deleted. Null means an unknown address or one added without host names.
const CVector<CString>* CSipNetworkInterfaceList::GetFqdnVector(const CSocketAddr& rAddress) const
{
    for (const SNetworkInterface* pInterface : m_vecpstNetworkInterfaces)
    {
        if (pInterface->address.IsEqualAddress(rAddress))
        {
            return pInterface->pvecstrHostNames;
        }
    }
    return nullptr;
}

// ---- Shutdown ----

void CSipNetworkInterfaceList::ShutdownA(ISipTransportUser* pUser, void* pOpaque)
{
    // The user is stored before the removals, because answers handled inline can complete the
    // shutdown within the loop. The loop runs over a copy since RemoveLocalAddress erases from the
    // member list.
    m_bShuttingDown = true;
    m_pShutdownUser = pUser;
    m_pShutdownOpaque = pOpaque;
    const std::vector<SNetworkInterface*> vecpInterfaces(m_vecpstNetworkInterfaces);
    for (auto it = vecpInterfaces.rbegin(); it != vecpInterfaces.rend(); ++it)
    {
        RemoveLocalAddress(*it);
    }
    // Covers the case where nothing was listening and no answer will come. If the loop already
    // completed the shutdown, the cleared user keeps it from being reported again.
    CheckShutdownCompleted();
}

void CSipNetworkInterfaceList::CheckShutdownCompleted()
{
    if (m_bShuttingDown && m_vecpPending.empty() && m_vecpstNetworkInterfaces.empty() && m_pShutdownUser != nullptr)
    {
        ISipTransportUser* pUser = m_pShutdownUser;
        // Cleared before the call, so a callback that leads back here finds no user and each
        // ShutdownA is reported at most once.
        m_pShutdownUser = nullptr;
        pUser->EvCommandResult(0, m_pShutdownOpaque);
    }
}
