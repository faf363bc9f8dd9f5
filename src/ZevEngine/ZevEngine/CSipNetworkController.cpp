/*
 * Drives one SIP registration over one local interface as an event-driven state machine. Most
 * outside calls are posted as messages; their handlers, the timers and the stack's callbacks then
 * move m_eState through ChangeState, which also informs the listeners and the access-point
 * manager. A usable network leads from VerifyConnection through SetupNetworkInterface,
 * ListenACompletedHelper and CreateUaSspRegistrationComponentHelper to EvRegistrationStatus.
 * Leaving goes through UnregisterHelper and SipDisconnect, and StopListenACompleteHelper tidies up
 * once the interface is closed. m_eDisconnectReason must be set before SipDisconnect, because it
 * picks both the path taken and what is reported.
 */
#include "ZevEngine/ZevEngine/CSipNetworkController.h"

#include "ZevEngine/ZevCall/CZezuzDualModeCall.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComShared.h"
#include "Framework/Network/NetworkTools.h"
#include "Framework/Resolver/CUdpTracing.h"
#include "Framework/Resolver/NetworkTools.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionControl.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceSipTypes/CSceSipCapabilities.h"
#include "Sce/SceUaSsp/IUaSspMwiConfig.h"
#include "Sce/SceUaSsp/IUaSspRegistration.h"
#include "Sce/SceUaSsp/IUaSspRegistrationConfig.h"
#include "SipStack/SipCore/ISipCoreConfig.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevServerCommManager.h"
#include "ZevEngine/ZevEngine/ZevEngineTrace.h"
#include "platform/dnsservers/CDnsServers.h"

#define NC_NODE (&g_stZevNetworkCSipNetworkController)

// ChangeState indexes this table with the state value for its trace, so the entries must follow
// the order of the enumeration. The array size fixes only their number, not their order.
const char* const CSipNetworkController::ms_aszState[eSIP_STATE_COUNT] = {
    "DISCONNECTED",
    "VERIFY_CONNECTION",
    "SIP_PROVISIONING",
    "NOT_REGISTERED",
    "NOT_REGISTERED_RESET_REGISTRATION",
    "REGISTERING",
    "REGISTERING_RESET_REGISTRATION",
    "REGISTERED",
    "REGISTERED_WAIT_END_OF_NETWORK_TRANSACTION",
    "UNREGISTERED_WAIT_END_OF_NETWORK_TRANSACTION",
    "UNREGISTERING",
    "WAIT_NETWORK_INTERFACE_TERMINATION"};

namespace
{
// A header of the given type parsed from its value text; null when it does not parse.
CSipHeader* ParseHeader(ESipHeaderType eType, const CString& rstrValue)
{
    CSipHeader* pHeader = new (std::nothrow) CSipHeader(eType);
    if (pHeader == nullptr)
    {
        return nullptr;
    }
    // The text goes in as raw data, the header takes the raw header over, and only then is it
    // parsed. A failure at any of the three steps deletes the header here, so the caller gets
    // either a fully parsed one or null.
    CRawHeader raw;
    const char* pc = rstrValue.CStr();
    if (QV_FAILED(raw.AppendRawData(pc)) || QV_FAILED(pHeader->TakeRawHeader(raw)) || QV_FAILED(pHeader->Parse(0)))
    {
        delete pHeader;
        return nullptr;
    }
    return pHeader;
}

// The two parts of a SIP URI that state the transport. The parameter brings its own leading
// semicolon or is empty, so the builders below can append it without a test.
struct SScheme
{
    const char* pszScheme;
    const char* pszParameter;
};

// With the sips scheme TLS needs no parameter; when the account forces the sip scheme, the
// parameter has to name TLS instead. TCP is named only if the account asks for it, and UDP gets
// plain sip with no parameter.
SScheme SchemeOf(CZezuzAccountSettings& rAccount, ESipTransport eTransport)
{
    if (eTransport == eTLS)
    {
        return rAccount.IsSipSchemeForced() ? SScheme{"sip", ";transport=tls"} : SScheme{"sips", ""};
    }
    if (eTransport == eTCP && rAccount.IsTransportTcpAddedToContact())
    {
        return SScheme{"sip", ";transport=tcp"};
    }
    return SScheme{"sip", ""};
}

// The attribute needs a declaration of its own, as GCC does not accept it at this place in a
// definition. It lets the compiler check the arguments of each call against the format.
CString Format(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
CString Format(const char* pszFormat, ...)
{
    char szText[1024];
    va_list args;
    va_start(args, pszFormat);
    // vsnprintf stays within the buffer and terminates it, so a longer result is cut at 1023
    // characters.
    vsnprintf(szText, sizeof(szText), pszFormat, args);
    va_end(args);
    return CString(szText);
}
}  // namespace

// The start values matter to later tests: port 0xFFFF tells SelectPort that no port was used yet,
// and connection state 2 keeps ReuseConnection and KeepsListeningPort from answering yes until the
// access-point side has reported state 0.
CSipNetworkController::CSipNetworkController(CZezuzSettings* pSettings)
    : CZezuzSceBase(pSettings),
      m_eTransport(eUDP),
      m_opqLocalAddress(nullptr),
      m_opqListen(nullptr),
      m_pPerConList(nullptr),
      m_opqConnection(nullptr),
      m_pApMgr(nullptr),
      m_pCallMgr(nullptr),
      m_pNetworkMgr(nullptr),
      m_eState(eSIP_DISCONNECTED),
      m_eDisconnectReason(eDISCONNECT_NONE),
      m_uRegistrationRetries(0),
      m_uVerifyRetries(0),
      m_uPortRetries(0),
      m_uActiveSipComponentsCount(0),
      m_bReleasePending(false),
      m_bReleaseWaitsForInterface(false),
      m_bTerminateRequested(false),
      m_bPortKept(false),
      m_bAccountRefused(false),
      m_eConnectionState(2),
      m_eApType(0),
      m_eApBehaviour(0),
      m_eApValidation(0),
      m_uLocalSipPort(0xFFFF),
      m_semTermination(0, 1, true)
{
}

CSipNetworkController::~CSipNetworkController()
{
    m_pCoreConfig.Reset(nullptr);
    m_pUserConfig.Reset(nullptr);
}

namespace
{
// Starts one of the controller's single-shot timers. One that cannot start is traced; the retry or
// reset it stands for then does not come.
void StartOnceTimer(const CSipNetworkController& rController, unsigned uTimerId, uint64_t uDelayMs,
                    const char* pszWhere)
{
    const QvResult res = rController.StartTimer(uTimerId, uDelayMs, nullptr, ITimerService::ePERIODICITY_ONCE);
    if (QV_FAILED(res))
    {
        QvTrace2(0, NC_NODE, "CSipNetworkController(%p)::%s-Timer %u not started (%x).",
                 static_cast<const void*>(&rController), pszWhere, uTimerId, res);
    }
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Public operations

QvResult CSipNetworkController::Initialize(ESipTransport eTransport, IActivationService* pSceCoreThread,
                                           ISceUserConfig* pUserConfig, ISipNetworkControllerAPMgr* pApMgr,
                                           ISipNetworkControllerCallMgr* pCallMgr,
                                           IZezuzNetworkControllerMgr* pNetworkMgr, const CString& rstrDataDirectory)
{
    // All five pointers are checked before anything is stored, so a refused call leaves the
    // controller as it was.
    if (pSceCoreThread == nullptr || pUserConfig == nullptr || pApMgr == nullptr || pCallMgr == nullptr ||
        pNetworkMgr == nullptr)
    {
        QvTrace2(0, NC_NODE, "CSipNetworkController(%p)::Initialize-Arguments can not be NULL.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_eTransport = eTransport;
    m_pUserConfig.Reset(pUserConfig);
    m_pApMgr = pApMgr;
    m_pCallMgr = pCallMgr;
    m_pNetworkMgr = pNetworkMgr;
    m_strPortFilePath = rstrDataDirectory + "/last_used_port.dat";
    // The members are filled before the activation and the post, because from then on handlers may
    // run on the servicing thread and read them.
    QvResult res = Activate(pSceCoreThread);
    QvAssert(QV_SUCCEEDED(res));
    if (QV_FAILED(res))
    {
        return res;
    }
    // InternalInitialize creates the core configuration. If the post fails that object stays null,
    // and SetupNetworkInterface would refuse to open an interface, so the failure is returned to
    // the caller.
    res = PostMessage(true, eMSG_INITIALIZE, nullptr);
    if (QV_FAILED(res))
    {
        QvTrace2(0, NC_NODE, "CSipNetworkController(%p)::Initialize-Not posted (%x).", static_cast<void*>(this), res);
    }
    return res;
}

QvResult CSipNetworkController::Finalize()
{
    const QvResult res = PostMessage(true, eMSG_FINALIZE, nullptr);
    if (QV_FAILED(res))
    {
        QvTrace2(0, NC_NODE, "CSipNetworkController(%p)::Finalize-Not posted (%x).", static_cast<void*>(this), res);
    }
    return res;
}

QvResult CSipNetworkController::AddNetworkControllerMgr(ISipNetworkControllerMgr* pMgr)
{
    return ChangeNetworkControllerMgr(pMgr, eMSG_ADD_MGR, &CSipNetworkController::InternalAddNetworkControllerMgr);
}

QvResult CSipNetworkController::RemoveNetworkControllerMgr(ISipNetworkControllerMgr* pMgr)
{
    return ChangeNetworkControllerMgr(pMgr, eMSG_REMOVE_MGR,
                                      &CSipNetworkController::InternalRemoveNetworkControllerMgr);
}

// Shared body of adding and removing a listener. eMessage and pfnInternal must name the same
// operation: the first is used when the change is posted, the second when it runs directly. The
// listener list has no lock of its own, which is why changes go to the servicing thread once there
// is one.
QvResult CSipNetworkController::ChangeNetworkControllerMgr(ISipNetworkControllerMgr* pMgr, EMessage eMessage,
                                                           PFNInternalMgrChange pfnInternal)
{
    // Without a servicing thread there is nothing to post to.
    const bool bDirect = IsCurrentExecutionContext() || AdoptShared(GetIEComUnknown()) == nullptr;
    return EventDrivenPosting::RunOrPost(
        *this, bDirect, eMessage, [&] { return (this->*pfnInternal)(pMgr); }, pMgr);
}

void CSipNetworkController::RefreshRegistrationA()
{
    EventDrivenPosting::PostReport(*this, eMSG_REFRESH_REGISTRATION);
}

void CSipNetworkController::CheckAccountA()
{
    EventDrivenPosting::PostReport(*this, eMSG_CHECK_ACCOUNT);
}

void CSipNetworkController::ResetRegistrationA()
{
    EventDrivenPosting::PostReport(*this, eMSG_RESET_REGISTRATION);
}

void CSipNetworkController::UnregisterA(bool bFinal)
{
    EventDrivenPosting::PostReport(*this, eMSG_UNREGISTER, static_cast<uint32_t>(bFinal ? 1 : 0));
    // The wait ends early when ChangeState enters eSIP_WAIT_NETWORK_INTERFACE_TERMINATION and
    // signals the semaphore. Its result is ignored, so a return from here does not prove that the
    // registration is gone.
    m_semTermination.Wait(100);
}

// ---------------------------------------------------------------------------------------------
// Access-point reports

void CSipNetworkController::EvUpdateConnectionState(EAPConnectionState eState, EAPType eType, EAPBehaviour eBehaviour,
                                                    EAPValidation eValidation)
{
    // The values are read back by position in EvMessageServiceMgrAwaken, so a change of order or
    // type here needs the same change in its Extract call. The same holds for the other reports
    // below.
    EventDrivenPosting::PostReport(*this, eMSG_CONNECTION_STATE, eState, eType, eBehaviour, eValidation);
}
void CSipNetworkController::EvAPConnecting()
{
    EventDrivenPosting::PostReport(*this, eMSG_AP_CONNECTING);
}
void CSipNetworkController::EvAPConnected(unsigned uId)
{
    EventDrivenPosting::PostReport(*this, eMSG_AP_CONNECTED, uId);
}
void CSipNetworkController::EvAPDisconnected(ETerminationReason eReason)
{
    EventDrivenPosting::PostReport(*this, eMSG_AP_DISCONNECTED, eReason);
}
void CSipNetworkController::EvAPGreylisted(unsigned uId, ETerminationReason eReason)
{
    EventDrivenPosting::PostReport(*this, eMSG_AP_GREYLISTED, uId, eReason);
}
void CSipNetworkController::EvAPScanningStopped(ETerminationReason eReason)
{
    EventDrivenPosting::PostReport(*this, eMSG_AP_SCANNING_STOPPED, eReason);
}
void CSipNetworkController::EvSignalStrengthUpdate(unsigned uStrength)
{
    EventDrivenPosting::PostReport(*this, eMSG_SIGNAL_STRENGTH, uStrength);
}

void CSipNetworkController::EvNumberOfActiveCallsChange(unsigned uCount)
{
    // Unlike the reports above this one is not posted: the access-point manager and the listeners
    // are told on the calling thread, before the method returns.
    if (m_pApMgr != nullptr)
    {
        m_pApMgr->EvNumberOfActiveCallsChange(uCount);
    }
    ForEachListener([&](ISipNetworkControllerMgr* p) { p->EvNumberOfActiveCallsChange(uCount); });
}

template <typename F>
void CSipNetworkController::ForEachListener(F&& fn)
{
    // A copy: a listener may remove itself or another while being told. One removed meanwhile
    // is skipped: whoever removed it may already have freed it.
    CList<ISipNetworkControllerMgr*> lstCopy;
    // A listener added while the round is running is not in the copy and hears only the next
    // report.
    for (unsigned i = 0; i < m_lstListeners.GetSize(); ++i)
    {
        lstCopy.Append(m_lstListeners[i]);
    }
    for (unsigned i = 0; i < lstCopy.GetSize(); ++i)
    {
        if (IsListener(lstCopy[i]))
        {
            fn(lstCopy[i]);
        }
    }
}

// Compares addresses only and does not touch the object, so it can be asked about a listener that
// has already been freed.
bool CSipNetworkController::IsListener(const ISipNetworkControllerMgr* pMgr) const
{
    for (unsigned i = 0; i < m_lstListeners.GetSize(); ++i)
    {
        if (m_lstListeners[i] == pMgr)
        {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Messages and timers

void CSipNetworkController::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    using EventDrivenPosting::Extract;
    // Each case must extract the types in the order in which the matching post wrote them.
    switch (uMessage)
    {
    case eMSG_INITIALIZE: InternalInitialize(); break;
    case eMSG_CHECK_ACCOUNT: InternalCheckAccount(); break;
    case eMSG_FINALIZE: InternalFinalize(); break;
    case eMSG_COMMAND_RESULT:
    {
        int nResult = 0;
        void* pOpaque = nullptr;
        Extract(pParameters, nResult, pOpaque);
        InternalEvCommandResult(nResult, pOpaque);
        break;
    }
    case eMSG_ADD_MGR:
        // RunWaited pairs with RunOrPost in ChangeNetworkControllerMgr: the handler's result
        // travels back to the thread that posted the change, so that a duplicate listener is
        // refused there as well.
        EventDrivenPosting::RunWaited<ISipNetworkControllerMgr*>(
            pParameters, [this](ISipNetworkControllerMgr* pMgr) { return InternalAddNetworkControllerMgr(pMgr); });
        break;
    case eMSG_REMOVE_MGR:
        EventDrivenPosting::RunWaited<ISipNetworkControllerMgr*>(
            pParameters, [this](ISipNetworkControllerMgr* pMgr) { return InternalRemoveNetworkControllerMgr(pMgr); });
        break;
    case eMSG_RESET_REGISTRATION: InternalResetRegistrationA(); break;
    case eMSG_REFRESH_REGISTRATION: InternalRefreshRegistrationA(); break;
    case eMSG_UNREGISTER:
    {
        // The flag was posted as a 32-bit number, so it has to be read as one and not as a bool.
        uint32_t uFinal = 0;
        Extract(pParameters, uFinal);
        InternalUnregisterA(uFinal != 0);
        break;
    }
    case eMSG_CONNECTION_STATE:
    {
        EAPConnectionState eState{};
        EAPType eType{};
        EAPBehaviour eBehaviour{};
        EAPValidation eValidation{};
        Extract(pParameters, eState, eType, eBehaviour, eValidation);
        InternalEvUpdateConnectionState(eState, eType, eBehaviour, eValidation);
        break;
    }
    case eMSG_AP_CONNECTING: InternalEvAPConnecting(); break;
    case eMSG_AP_CONNECTED:
    {
        unsigned uId = 0;
        Extract(pParameters, uId);
        ForEachListener([&](ISipNetworkControllerMgr* p) { p->EvAccessPointConnected(uId); });
        break;
    }
    case eMSG_AP_DISCONNECTED:
    {
        ETerminationReason eReason{};
        Extract(pParameters, eReason);
        ForEachListener([&](ISipNetworkControllerMgr* p) { p->EvAccessPointDisconnected(eReason); });
        break;
    }
    case eMSG_AP_GREYLISTED:
    {
        unsigned uId = 0;
        ETerminationReason eReason{};
        Extract(pParameters, uId, eReason);
        ForEachListener([&](ISipNetworkControllerMgr* p) { p->EvAPGreylisted(uId, eReason); });
        break;
    }
    case eMSG_AP_SCANNING_STOPPED:
    {
        ETerminationReason eReason{};
        Extract(pParameters, eReason);
        ForEachListener([&](ISipNetworkControllerMgr* p) { p->EvAPScanningStopped(eReason); });
        break;
    }
    case eMSG_SIGNAL_STRENGTH:
    {
        unsigned uStrength = 0;
        Extract(pParameters, uStrength);
        ForEachListener([&](ISipNetworkControllerMgr* p) { p->EvSignalStrengthUpdate(uStrength); });
        break;
    }
    // Messages not known here belong to the base class and must still reach it.
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

void CSipNetworkController::InternalEvAPConnecting()
{
    // InternalFinalize clears m_pCallMgr, while access-point reports may still arrive afterwards,
    // hence the test.
    if (m_pCallMgr != nullptr)
    {
        m_pCallMgr->EvSipNetworkAttempt();
    }
}

void CSipNetworkController::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    // A timer that was stopped can also call here, with bStopped set. Only one that ran out may
    // act; otherwise StopTimer would set off the very step it is meant to prevent.
    if (bStopped)
    {
        return;
    }
    switch (uTimerId)
    {
    case eTIMER_REGISTER_RETRY:
        // A reset overrides the waiting retry. Entering eSIP_DISCONNECTED with eDISCONNECT_RESET
        // as the reason makes ChangeState reload the account and verify the connection afresh.
        if (m_eState == eSIP_NOT_REGISTERED_RESET_REGISTRATION)
        {
            ChangeState(eSIP_DISCONNECTED);
        }
        else
        {
            QvAssert(m_pRegistration != nullptr);
            if (m_pRegistration != nullptr)
            {
                // The state is set before the request goes out, because EvRegistrationStatus
                // judges a success or a failure by the state it finds.
                ChangeState(eSIP_REGISTERING);
                m_pRegistration->Register();
            }
        }
        break;
    case eTIMER_VERIFY_CONNECTION: VerifyConnection(); break;
    case eTIMER_RESET:
        // Guards a reset started by InternalResetRegistrationA. If the controller has by now
        // neither disconnected nor got back to registering or registered, the old registration is
        // taken to hang and is terminated by force.
        if (m_eState != eSIP_DISCONNECTED && m_eState != eSIP_REGISTERING && m_eState != eSIP_REGISTERED &&
            m_pRegistration != nullptr)
        {
            // Set before the call so that the eREG_TERMINATED report finds it whenever it comes.
            // That report goes on to disconnect only in eSIP_UNREGISTERING or with this flag.
            m_bTerminateRequested = true;
            TerminateRegistration();
        }
        break;
    case eTIMER_PORT_RETRY:
        // Counted when the retry runs, not when it is planned, so a retry cancelled by a new
        // network report does not use one up. VerifyConnection then leads to
        // SetupNetworkInterface, where SelectPort moves on to the next port.
        ++m_uPortRetries;
        VerifyConnection();
        break;
    default: CEventDriven::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque); break;
    }
}

// ---------------------------------------------------------------------------------------------
// State

void CSipNetworkController::ChangeState(EState eNew)
{
    // Reports hang on a real change, so setting the state the controller already has tells nobody.
    // The restart after a reset at the end of the method is outside this test and runs in either
    // case.
    if (eNew != m_eState)
    {
        const EState eOld = m_eState;
        QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::ChangeState-Changing state from %s to %s",
                 static_cast<void*>(this), ms_aszState[eOld], ms_aszState[eNew]);
        // Stored before anybody is told, so that a listener or manager that calls back meets the
        // new state.
        m_eState = eNew;
        if (eNew == eSIP_WAIT_NETWORK_INTERFACE_TERMINATION)
        {
            // Wakes the thread that may be waiting in UnregisterA.
            m_semTermination.Signal();
        }
        // The branches exclude each other: a step out of eSIP_REGISTERED reports only that the
        // network is not ready, whatever state comes next.
        if (eOld == eSIP_REGISTERED)
        {
            ForEachListener([](ISipNetworkControllerMgr* p) { p->EvSipNetworkNotReady(); });
        }
        else if (eNew == eSIP_REGISTERED)
        {
            ForEachListener(
                [&](ISipNetworkControllerMgr* p) { p->EvSipNetworkReady(m_eApType, m_eApBehaviour, m_eApValidation); });
        }
        else if (eNew == eSIP_DISCONNECTED && m_eDisconnectReason != eDISCONNECT_RESET)
        {
            if (m_pApMgr != nullptr)
            {
                // A reset is left out above because the controller connects again by itself; the
                // access-point manager need not plan a new attempt. For other reasons the manager
                // gets the reason, which is then cleared so that the next disconnect has to set
                // its own.
                m_pApMgr->EvSipNetworkTerminated(m_eDisconnectReason);
            }
            m_eDisconnectReason = eDISCONNECT_NONE;
        }
    }
    // Tests m_eState and not eNew, since a callback above may have moved the state on.
    if (m_eState == eSIP_DISCONNECTED && m_eDisconnectReason == eDISCONNECT_RESET)
    {
        // Cleared first, because VerifyConnection below causes further state changes that must not
        // see the old reset and restart once more.
        m_eDisconnectReason = eDISCONNECT_NONE;
        UpdateActiveAccountSettings();
        // Once the release has begun no new interface may be opened, or the object would have to
        // wait for that one too.
        if (!IsReleaseStarted())
        {
            VerifyConnection();
        }
    }
}

void CSipNetworkController::InternalInitialize()
{
    // From here on calls report their creation and release to this controller, which is how
    // m_uActiveSipComponentsCount is kept. CompleteRelease takes the registration back.
    CZezuzDualModeCall::SetSipComponentInstanceManager(this);
    QvAssert(m_pCoreConfig == nullptr);
    QvResult res = CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig, m_pCoreConfig.Receive());
    QvAssert(QV_SUCCEEDED(res) && m_pCoreConfig != nullptr);
}

void CSipNetworkController::InternalFinalize()
{
    // Cleared first, so the shutdown below no longer reports to the call manager: the EndCalls
    // step in UnregisterHelper then does nothing. Without a registration that is all that happens
    // here, and the interface is closed by ReleasionFirstStep.
    m_pCallMgr = nullptr;
    if (m_pRegistration != nullptr)
    {
        m_eDisconnectReason = eDISCONNECT_FINALIZE;
        UnregisterHelper();
    }
}

QvResult CSipNetworkController::InternalAddNetworkControllerMgr(ISipNetworkControllerMgr* pMgr)
{
    for (unsigned i = 0; i < m_lstListeners.GetSize(); ++i)
    {
        if (m_lstListeners[i] == pMgr)
        {
            // A second entry is refused, so a listener hears a report once and removing it needs
            // to erase only one entry.
            return resFE_FAIL;
        }
    }
    return m_lstListeners.Append(pMgr);
}

QvResult CSipNetworkController::InternalRemoveNetworkControllerMgr(ISipNetworkControllerMgr* pMgr)
{
    for (unsigned i = 0; i < m_lstListeners.GetSize(); ++i)
    {
        if (m_lstListeners[i] == pMgr)
        {
            // Erasing moves the later entries down, so the loop must not go on with its index. A
            // round running in ForEachListener is not disturbed, as it walks a copy.
            m_lstListeners.Erase(i, 1);
            return resS_OK;
        }
    }
    return resFE_FAIL;
}

void CSipNetworkController::UpdateActiveAccountSettings()
{
    // The shared pointer keeps the account alive for the whole method, even if another account
    // becomes the active one meanwhile.
    CSharedPtr<CZezuzAccountSettings> spAccount =
        m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    if (pAccount == nullptr)
    {
        return;
    }
    m_eTransport = static_cast<ESipTransport>(pAccount->GetSipTransport());
    // Newly loaded settings deserve a new check: with the flag cleared InternalCheckAccount may
    // refuse and report them again.
    m_bAccountRefused = false;
    if (m_pCoreConfig != nullptr)
    {
        m_pCoreConfig->SetSupportedSipTransport(m_eTransport);
        m_pCoreConfig->AddViaRportParam(pAccount->IsRportEnabled());
    }
    const CSharedPtr<ISceUserAuthentication> spAuth =
        QueryShared<ISceUserAuthentication>(m_pUserConfig.Get(), IID_ISceUserAuthentication);
    ISceUserAuthentication* const pAuth = spAuth.Get();
    if (pAuth != nullptr)
    {
        // Drops what was added for the previous account. EvChallenged supplies the credentials of
        // the account that is active when the server next asks.
        pAuth->ResetCredentials();
    }
}

void CSipNetworkController::VerifyConnection()
{
    // The first attempt comes from eSIP_DISCONNECTED and clears the counter. A repeat by
    // eTIMER_VERIFY_CONNECTION finds eSIP_VERIFY_CONNECTION already set and keeps counting.
    if (m_eState == eSIP_DISCONNECTED)
    {
        ChangeState(eSIP_VERIFY_CONNECTION);
        m_uVerifyRetries = 0;
    }
    QvAssert(m_eState == eSIP_VERIFY_CONNECTION);
    m_localIp = LocalAddressTowardServer();
    QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::VerifyConnection-LocalIpAddress=%s", static_cast<void*>(this),
             m_localIp.GetAddress(false).CStr());
    if (m_localIp.IsValidAddress())
    {
        platform::SDnsServer astServers[platform::CDnsServers::uMAX_SERVERS];
        const unsigned uCount = platform::CDnsServers::Read(astServers, platform::CDnsServers::uMAX_SERVERS);
        CList<CSocketAddr> lstServers;
        for (unsigned i = 0; i < uCount; ++i)
        {
            // The buffer holds the longest IPv6 text and so also an IPv4 one. An entry of another
            // address family leaves it empty, and IsValidAddress below decides what joins the
            // list.
            char szText[INET6_ADDRSTRLEN] = {0};
            const sockaddr* pSa = reinterpret_cast<const sockaddr*>(&astServers[i].m_stAddr);
            if (pSa->sa_family == AF_INET)
            {
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(pSa)->sin_addr, szText, sizeof(szText));
            }
            else if (pSa->sa_family == AF_INET6)
            {
                inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(pSa)->sin6_addr, szText, sizeof(szText));
            }
            CSocketAddr server(szText, 0);
            if (server.IsValidAddress())
            {
                QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::VerifyConnection-DNS Server[%u] = %s ",
                         static_cast<void*>(this), i, szText);
                lstServers.Append(server);
            }
        }
        // The name servers of this network must be in place before SetupNetworkInterface, which
        // may have to reach a proxy or registrar given by name.
        ResolverSetServerList(lstServers);
        // Must come before SetupNetworkInterface: ListenACompletedHelper creates the registration
        // only if it finds eSIP_NOT_REGISTERED. The reason is cleared before it as well, since a
        // failing set-up stores its own.
        ChangeState(eSIP_NOT_REGISTERED);
        m_eDisconnectReason = eDISCONNECT_NONE;
        SetupNetworkInterface();
        CString strSyslog = m_pSettings != nullptr ? m_pSettings->GetTraceSyslogIpAddress() : CString();
        if (strSyslog.GetSize() != 0 && strSyslog != "0.0.0.0")
        {
            CFqdn remote(strSyslog, 514);
            CUdpTracing::Initialize(&remote, nullptr, 30000);
            QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::VerifyConnection-Syslog sent to '%s'.",
                     static_cast<void*>(this), strSyslog.CStr());
        }
        return;
    }
    // The address is looked up four times at most. The counter goes 0, 1, 2, 3 with a wait of
    // uVERIFY_RETRY_MS after each of the first three failures, and the fourth failure finds 3 and
    // gives up.
    if (m_uVerifyRetries < 3)
    {
        ++m_uVerifyRetries;
        StartOnceTimer(*this, eTIMER_VERIFY_CONNECTION, uVERIFY_RETRY_MS, "VerifyConnection");
        return;
    }
    m_eDisconnectReason = eDISCONNECT_NO_LOCAL_ADDRESS;
    SipDisconnect(false);
}

CSocketAddr CSipNetworkController::LocalAddressTowardServer()
{
    // Toward a numeric registrar or proxy the address is the one that reaches it (127.0.0.1 for
    // a server on this machine); otherwise the device's own.
    CSocketAddr peer("0.0.0.0", 0);
    CSharedPtr<CZezuzAccountSettings> spAccount =
        m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    if (pAccount != nullptr)
    {
        // A proxy counts only if it is enabled and has an address, the same rule by which
        // SetupNetworkInterface picks the host to connect to. Otherwise the local address could
        // belong to a route that is not used.
        CString strTarget = pAccount->IsProxyEnabled() && pAccount->GetProxyAddress().GetSize() != 0
                                ? pAccount->GetProxyAddress()
                                : pAccount->GetRegistrarAddress();
        in_addr stAddr;
        if (inet_pton(AF_INET, strTarget.CStr(), &stAddr) == 1)
        {
            peer = CSocketAddr(strTarget.CStr(), 0);
        }
    }
    CSocketAddr local = GetLocalIPAddr(peer);
    // Leaves nothing but the address to count when RegisterFromKeptPort compares a new result with
    // m_localIp, which came from this method too.
    local.SetPort(0);
    return local;
}

void CSipNetworkController::InternalCheckAccount()
{
    CSharedPtr<CZezuzAccountSettings> spAccount =
        m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    // Once a network came the connection's own check has run.
    if (spAccount.Get() != nullptr && m_eState == eSIP_DISCONNECTED && !m_bAccountRefused &&
        !spAccount->FindRegistrationProblem().IsEmpty())
    {
        // m_bAccountRefused keeps the same settings from being reported again; it stays set until
        // UpdateActiveAccountSettings loads the account anew.
        RefuseAccountSettings();
    }
}

void CSipNetworkController::RefuseAccountSettings()
{
    // Set before the listeners are told, so that a check asked for by one of them finds the
    // account already refused. If the controller is disconnected already, ChangeState reports
    // nothing, and the status sent here is what tells the listeners about the refusal.
    m_bAccountRefused = true;
    ForEachListener([](ISipNetworkControllerMgr* p) { p->EvSipRegistrationStatus(eREGISTRATION_REJECTED_ADDRESS); });
    m_eDisconnectReason = eDISCONNECT_REGISTRATION_FAILED;
    ChangeState(eSIP_DISCONNECTED);
}

// Takes the port after the last one used and wraps at the end of the range, so a new interface
// does not have to bind the port just closed. With a range of 5060 to 5070 over UDP, 5062 gives
// 5063, 5070 gives 5060, and an unknown last port (0xFFFF) or one outside the range gives 5060.
uint16_t CSipNetworkController::SelectPort(uint16_t uLast, uint16_t uStart, uint16_t uEnd, ESipTransport eTransport)
{
    if (uLast == 0xFFFF || uLast < uStart || uLast > uEnd)
    {
        return uStart;
    }
    uint32_t uPort = static_cast<uint32_t>(uLast) + 1;
    // 5060 is the usual port for SIP without TLS and 5061 the one for SIP over TLS, so each side
    // steps over the other's: after 5059 TLS takes 5061, and after 5060 UDP takes 5062.
    if (eTransport == eTLS && uPort == 5060)
    {
        uPort = 5061;
    }
    else if (eTransport != eTLS && uPort == 5061)
    {
        uPort = 5062;
    }
    // Checked after the step above, which may itself leave the range. With 5060 to 5061 over UDP,
    // a last port of 5060 becomes 5062 and wraps back to 5060.
    if (uPort > uEnd)
    {
        uPort = uStart;
    }
    return static_cast<uint16_t>(uPort);
}

uint16_t CSipNetworkController::ReadPortFile(const char* pszPath, uint16_t uDefault)
{
    int nFd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
    {
        return uDefault;
    }
    // Only a whole record names the last port: a short file is not trusted.
    unsigned char auBytes[4] = {0, 0, 0, 0};
    const ssize_t nRead = read(nFd, auBytes, sizeof(auBytes));
    close(nFd);
    // The first two bytes hold the port with the low byte first, whatever the byte order of the
    // machine: 0xC6, 0x13 gives 0x13C6, which is 5062. The other two are read only to tell a whole
    // record from a cut one.
    return nRead == 4 ? static_cast<uint16_t>(auBytes[0] | (auBytes[1] << 8)) : uDefault;
}

void CSipNetworkController::WritePortFile(const char* pszPath, uint16_t uPort)
{
    // The record has a fixed length and overwrites the old one in place, so the file need not be
    // truncated. A new file can be read and written by its owner alone.
    int nFd = open(pszPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (nFd < 0)
    {
        return;
    }
    // Same layout as ReadPortFile expects: low byte, high byte and two zero bytes that fill the
    // record to four.
    const unsigned char auBytes[4] = {static_cast<unsigned char>(uPort & 0xFF),
                                      static_cast<unsigned char>((uPort >> 8) & 0xFF), 0, 0};
    if (write(nFd, auBytes, sizeof(auBytes)) != static_cast<ssize_t>(sizeof(auBytes)))
    {
        QvTrace2(0, NC_NODE, "CSipNetworkController(static)::WritePortFile-%s not written", pszPath);
    }
    close(nFd);
}

void CSipNetworkController::SetupNetworkInterface()
{
    CSharedPtr<CZezuzAccountSettings> spAccount =
        m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    QvAssert(pAccount != nullptr);
    // Without an account or a core configuration nothing can be opened, and as no interface exists
    // yet there is nothing to close either. The state can go straight to eSIP_DISCONNECTED.
    if (pAccount == nullptr || m_pCoreConfig == nullptr)
    {
        m_eDisconnectReason = eDISCONNECT_REGISTRATION_FAILED;
        ChangeState(eSIP_DISCONNECTED);
        return;
    }
    // Settings no request could carry are the registration's failure, before anything is sent.
    if (!pAccount->FindRegistrationProblem().IsEmpty())
    {
        RefuseAccountSettings();
        return;
    }
    uint16_t uLast = m_uLocalSipPort;
    if (m_strPortFilePath.GetSize() != 0)
    {
        // The file lets the sequence of ports go on after a restart of the program. When it is
        // missing or short, the port kept in memory is used instead.
        uLast = ReadPortFile(m_strPortFilePath.CStr(), uLast);
    }
    uint16_t uStart = 0;
    uint16_t uEnd = 0;
    pAccount->GetLocalSipPortRange(&uStart, &uEnd);
    // A retry passes through here again, so it tries the next port of the range rather than the
    // one that failed.
    m_uLocalSipPort = SelectPort(uLast, uStart, uEnd, m_eTransport);
    QvTrace4(0, NC_NODE,
             "CSipNetworkController(%p)::SetupNetworkInterface-Last used port: %u, range start: %u, range end: %u, "
             "selected: %u",
             static_cast<void*>(this), uLast, uStart, uEnd, m_uLocalSipPort);
    if (m_strPortFilePath.GetSize() != 0)
    {
        // Written before the port is bound, so that a port which turns out to be taken is also
        // passed over next time.
        WritePortFile(m_strPortFilePath.CStr(), m_uLocalSipPort);
    }
    // The interface address with the chosen port. SetRegistrationIdentity later puts it into the
    // Contact, which is where the server sends requests for this user.
    m_localSipAddress = m_localIp;
    m_localSipAddress.SetPort(m_uLocalSipPort);

    CString strRegistrar = pAccount->GetRegistrarAddress();
    const char* pcPos = strRegistrar.CStr();
    CHostPort registrar;
    // Parse moves pcPos past what it understood, so a position short of the terminator means
    // trailing text. Such a registrar is refused as a whole instead of being used up to the odd
    // character.
    if (strRegistrar.GetSize() == 0 || QV_FAILED(registrar.Parse(CStringHelper::eLWS_NOT_ALLOWED, pcPos)) ||
        *pcPos != '\0')
    {
        QvTrace2(0, NC_NODE, "CSipNetworkController(%p)::SetupNetworkInterface-Invalid registrar %s:%u",
                 static_cast<void*>(this), strRegistrar.CStr(), pAccount->GetRegistrarPort());
        RefuseAccountSettings();
        return;
    }
    m_registrar = registrar;
    // m_registrar gets a port in any case, by default 5061 for TLS and 5060 otherwise. Code that
    // must know whether the account named one asks the account, as BuildFrom and SetRegistrar do.
    m_registrar.SetPort(pAccount->GetRegistrarPort() != 0 ? pAccount->GetRegistrarPort()
                                                          : (m_eTransport == eTLS ? 5061 : 5060));
    // The handle returned in m_opqLocalAddress stands for an open interface: SipDisconnect and
    // ReleasionFirstStep take a null one to mean that there is nothing to wait for.
    QvResult res = m_pCoreConfig->AddLocalAddress(m_localIp, nullptr, nullptr, m_opqLocalAddress);
    QvAssert(QV_SUCCEEDED(res) && m_uLocalSipPort > 0);
    if (m_eTransport == eUDP)
    {
        // The null opaque value marks the result as that of listening when it comes back through
        // EvCommandResult; StopListeningA uses 1.
        res = m_pCoreConfig->ListenA(m_opqLocalAddress, m_uLocalSipPort, m_eTransport, this, nullptr, m_opqListen);
        QvAssert(QV_SUCCEEDED(res));
        if (QV_FAILED(res))
        {
            // A failure at once takes the same way as one reported later, so both end in the same
            // state and the same reports.
            ListenACompletedHelper(static_cast<int>(res));
        }
        return;
    }
    // TCP and TLS open a connection instead of a listening port. It goes to the proxy when one is
    // in use and otherwise to the registrar.
    CString strHost = m_registrar.GetHost();
    uint16_t uPort = m_registrar.GetPort();
    if (pAccount->IsProxyEnabled() && pAccount->GetProxyAddress().GetSize() != 0)
    {
        strHost = pAccount->GetProxyAddress();
        uPort = pAccount->GetProxyPort();
    }
    m_pPerConList = m_pCoreConfig->GetPersistentConnectionList();
    QvAssert(m_pPerConList != nullptr);
    if (m_pPerConList == nullptr)
    {
        ListenACompletedHelper(static_cast<int>(resFE_FAIL));
        return;
    }
    // The list is told not to retry. Retries are timed here by eTIMER_PORT_RETRY, because each one
    // has to pass through SetupNetworkInterface again to get another local port.
    res = m_pPerConList->Establish(m_eTransport, m_opqLocalAddress, m_uLocalSipPort, strHost, uPort, this,
                                   m_opqConnection, CSipPersistentConnectionList::eRETRY_NONE, 0);
    QvAssert(QV_SUCCEEDED(res));
    if (QV_FAILED(res))
    {
        ListenACompletedHelper(static_cast<int>(res));
    }
}

void CSipNetworkController::EvCommandResult(int nResult, void* pOpaque)
{
    // Posted and not handled on the spot, so the handler does not run inside the ListenA or
    // StopListeningA call that led to it, while its handles are still being set.
    EventDrivenPosting::PostReport(*this, eMSG_COMMAND_RESULT, nResult, pOpaque);
}

void CSipNetworkController::InternalEvCommandResult(int nResult, void* pOpaque)
{
    const char* pszWhat = pOpaque == nullptr ? "Listening" : "StopListening";
    if (nResult < 0)
    {
        QvTrace2(0, NC_NODE, "CSipNetworkController(%p)::InternalEvCommandResult-%s Failed! (%x)",
                 static_cast<void*>(this), pszWhat, static_cast<unsigned>(nResult));
    }
    else
    {
        QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::InternalEvCommandResult-%s Succeeded!",
                 static_cast<void*>(this), pszWhat);
    }
    // The opaque value tells the two commands apart: null comes from ListenA in
    // SetupNetworkInterface and 1 from StopListeningA in SipDisconnect.
    if (pOpaque == nullptr)
    {
        if (nResult < 0)
        {
            // Cleared before the helper runs: SipDisconnect would otherwise ask the stack to stop
            // a listener that never started and wait for the answer.
            m_opqListen = nullptr;
        }
        ListenACompletedHelper(nResult);
    }
    else if (pOpaque == reinterpret_cast<void*>(1))
    {
        // The port counts as closed even if stopping it failed. Waiting for a success instead
        // could leave the state in eSIP_WAIT_NETWORK_INTERFACE_TERMINATION for good.
        m_opqListen = nullptr;
        StopListenACompleteHelper();
    }
    else
    {
        QvAssert(false);
    }
}

void CSipNetworkController::ListenACompletedHelper(int nResult)
{
    const QvResult res = static_cast<QvResult>(nResult);
    if (nResult >= 0)
    {
        // A reset that came while the interface was opening could not act then. It is carried out
        // now, by closing the new interface again instead of registering on it.
        if (m_eState == eSIP_NOT_REGISTERED_RESET_REGISTRATION)
        {
            SipDisconnect(false);
        }
        else if (m_eState == eSIP_NOT_REGISTERED)
        {
            static_cast<void>(CreateUaSspRegistrationComponentHelper());  // reports and disconnects itself
        }
        return;
    }
    // The same waiting reset ends a failed opening too; the failure is not reported, since the
    // settings it happened with are already replaced.
    if (m_eState == eSIP_NOT_REGISTERED_RESET_REGISTRATION)
    {
        SipDisconnect(false);
        return;
    }
    QvAssert(m_eState == eSIP_REGISTERING || m_eState == eSIP_NOT_REGISTERED);
    // Kept aside because SipDisconnect changes the state before the retry is decided below.
    const bool bWasNotRegistered = m_eState == eSIP_NOT_REGISTERED;
    m_eDisconnectReason = eDISCONNECT_INTERFACE_FAILED;
    if (bWasNotRegistered)
    {
        // A refused connection or a taken local port on TCP or TLS stays unreported while
        // m_uPortRetries is 0 or 1, as a retry is still to come. UDP failures and other errors are
        // reported the first time.
        const bool bQuiet = m_eTransport != eUDP &&
                            (res == resFE_TARVOFW_NET_SOCK_CONNREFUSED || res == resFE_TARVOFW_NET_SOCK_ACCES) &&
                            m_uPortRetries <= 1;
        if (!bQuiet)
        {
            QvTrace4(0, NC_NODE,
                     "CSipNetworkController(%p)::ListenACompletedHelper-Failed to establish connection with server.",
                     static_cast<void*>(this));
            const ERegistrationStatus eStatus = res == resFE_TARVOFW_NET_SOCK_CONNREFUSED
                                                    ? eREGISTRATION_CONNECTION_REFUSED
                                                    : eREGISTRATION_INTERFACE_FAILED;
            ForEachListener([&](ISipNetworkControllerMgr* p) { p->EvSipRegistrationStatus(eStatus); });
        }
    }
    SipDisconnect(false);
    if (bWasNotRegistered && res == resFE_TARVOFW_NET_SOCK_CONNREFUSED)
    {
        // A refused connection is retried twice. With the counter at 0 the next try comes after
        // 10,000 ms and with 1 after 20,000 ms; the third refusal finds 2, has been reported above
        // and clears the counter for a later start.
        if (m_uPortRetries > 1)
        {
            m_uPortRetries = 0;
        }
        else
        {
            StartOnceTimer(*this, eTIMER_PORT_RETRY, (m_uPortRetries + 1) * 10000ull, "ListenACompletedHelper");
        }
    }
}

void CSipNetworkController::EvConnectionEstablished(void* /*opqConnection*/, const CSocketAddr& /*rLocal*/,
                                                    const CSocketAddr& /*rPeer*/)
{
    // A connection that came up ends the series, so a later failure begins again with the shortest
    // wait.
    m_uPortRetries = 0;
    ListenACompletedHelper(0);
}

void CSipNetworkController::EvConnectionTerminated(void* /*opqConnection*/)
{
    // The connection is gone already, so the handle is cleared before the clean-up; nothing may
    // ask the list to terminate it again.
    m_opqConnection = nullptr;
    StopListenACompleteHelper();
}

void CSipNetworkController::EvErrorOnConnection(void* /*opqConnection*/, int nResult)
{
    QvResult res = static_cast<QvResult>(nResult);
    // This error is handled as a local port that is taken, which another port can cure, so the
    // range of the account sets the number of tries.
    if (res == resFE_TARVOFW_NET_SOCK_ACCES)
    {
        uint16_t uStart = 0;
        uint16_t uEnd = 0;
        CSharedPtr<CZezuzAccountSettings> spAccount =
            m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
        CZezuzAccountSettings* pAccount = spAccount.Get();
        if (pAccount != nullptr)
        {
            pAccount->GetLocalSipPortRange(&uStart, &uEnd);
        }
        // The limit is the number of further ports in the range: 5060 to 5070 allows ten retries,
        // with the counter at 0 to 9. An empty range, one with a single port or a missing account
        // gives 0, and so no retry.
        if (m_uPortRetries < static_cast<unsigned>(uEnd > uStart ? uEnd - uStart : 0))
        {
            QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::EvErrorOnConnection-Address in use retries: %u",
                     static_cast<void*>(this), m_uPortRetries);
            StartOnceTimer(*this, eTIMER_PORT_RETRY, 1000, "EvErrorOnConnection");
        }
        else
        {
            QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::EvErrorOnConnection-No more retries",
                     static_cast<void*>(this));
            // Replaced by a general failure so that ListenACompletedHelper no longer keeps quiet
            // about it and the listeners learn that the attempts are over.
            res = resFE_FAIL;
        }
    }
    else if (res != resFE_TARVOFW_NET_SOCK_CONNREFUSED)
    {
        // Any other error breaks the series of retries. The counter is left alone for a refused
        // connection, because ListenACompletedHelper derives its delay and its limit from it.
        m_uPortRetries = 0;
    }
    ListenACompletedHelper(static_cast<int>(res));
}

void CSipNetworkController::StopListenACompleteHelper()
{
    // The common end of closing, reached after a UDP port has stopped, after a connection has
    // ended, or directly when neither was open.
    if (m_pCoreConfig != nullptr && m_opqLocalAddress != nullptr)
    {
        m_pCoreConfig->RemoveLocalAddress(m_opqLocalAddress);
    }
    // The handle, the kept-port flag and the syslog tracing are all cleared before ChangeState.
    // After a reset ChangeState may open the next interface within the call, and clearing them
    // later would wipe out what that one has just set.
    m_opqLocalAddress = nullptr;
    m_bPortKept = false;
    CUdpTracing::Finalize();
    ChangeState(eSIP_DISCONNECTED);
    // ReleasionFirstStep left the release to this point. If calls are still alive it is put off
    // once more, and CheckSipActivityStatusHelper completes it when the last one goes.
    if (m_bReleaseWaitsForInterface)
    {
        m_bReleaseWaitsForInterface = false;
        if (m_uActiveSipComponentsCount != 0)
        {
            m_bReleasePending = true;
            return;
        }
        CompleteRelease();
    }
}

void CSipNetworkController::CompleteRelease()
{
    // Calls ending during the release still counted down to here.
    CZezuzDualModeCall::SetSipComponentInstanceManager(nullptr);
    if (m_pNetworkMgr != nullptr)
    {
        m_pNetworkMgr->EvTerminated();
    }
    // The base class's own step is held back until here, when the interface is closed and no SIP
    // component is left that could still report to this object. Nothing may use the controller
    // after it.
    CEventDriven::ReleasionFirstStep();
}

void CSipNetworkController::TerminateRegistration()
{
    if (m_pRegistration != nullptr)
    {
        // Moved out before Terminate, so that m_pRegistration is already null when the termination
        // is reported; the eREG_TERMINATED case lets the report through on that ground. The local
        // pointer keeps the object alive until the call returns.
        const CSharedPtr<IUaSspRegistration> spRegistration = std::move(m_pRegistration);
        spRegistration->Terminate(false);
    }
}

// Closes for the reason in m_eDisconnectReason, which the caller must have set. It tries the
// mildest way first: keep the whole connection if bAllowReuse permits it and the network is back,
// else keep just the UDP port if only the server failed, else close everything.
void CSipNetworkController::SipDisconnect(bool bAllowReuse)
{
    QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::SipDisconnect-m_eDisconnectReason=%i", static_cast<void*>(this),
             static_cast<int>(m_eDisconnectReason));
    QvAssert(m_eDisconnectReason != eDISCONNECT_NONE);
    if (bAllowReuse &&
        ReuseConnection(m_eState == eSIP_REGISTERED || m_eState == eSIP_REGISTERED_WAIT_END_OF_NETWORK_TRANSACTION))
    {
        return;
    }
    if (m_pRegistration != nullptr)
    {
        // A retry that ran out later would look for the registration dropped on the next line.
        StopTimer(eTIMER_REGISTER_RETRY);
        TerminateRegistration();
    }
    // Needs a port that is really listening, and is ruled out during the release, which has to end
    // with the interface closed.
    if (m_opqListen != nullptr && !IsReleaseStarted() &&
        KeepsListeningPort(m_eDisconnectReason, m_eConnectionState, m_eTransport))
    {
        KeepListeningPort();
        return;
    }
    m_bPortKept = false;
    if (m_eDisconnectReason == eDISCONNECT_NO_LOCAL_ADDRESS)
    {
        ChangeState(eSIP_DISCONNECTED);
    }
    else if (m_eDisconnectReason == eDISCONNECT_FINALIZE)
    {
        // Finalizing moves to eSIP_DISCONNECTED at once although the interface is only closed
        // below. The release waits on m_opqLocalAddress and not on the state, so it still sees the
        // closing through.
        if (m_pApMgr != nullptr)
        {
            m_pApMgr->EvShuttingDown();
        }
        ChangeState(eSIP_DISCONNECTED);
    }
    else
    {
        // The waiting state is left only by a closing report. Without a local address none would
        // come, so the state then goes straight to eSIP_DISCONNECTED.
        ChangeState(m_opqLocalAddress != nullptr ? eSIP_WAIT_NETWORK_INTERFACE_TERMINATION : eSIP_DISCONNECTED);
    }
    if (m_opqLocalAddress != nullptr)
    {
        // A UDP port reports its end through EvCommandResult with the opaque value 1, and a
        // connection through EvConnectionTerminated. With neither handle set no report is to come,
        // so the clean-up runs at once.
        if (m_opqListen != nullptr && m_pCoreConfig != nullptr)
        {
            m_pCoreConfig->StopListeningA(m_opqListen, this, reinterpret_cast<void*>(1));
        }
        else if (m_opqConnection != nullptr && m_pPerConList != nullptr)
        {
            m_pPerConList->Terminate(m_opqConnection);
        }
        else
        {
            StopListenACompleteHelper();
        }
        ResolverSetServerList(CList<CSocketAddr>());
    }
}

// True only over UDP, with the access point still in state 0, and when it was the server that
// failed or did not answer. The case of access-point state 2 closes the port even though its
// reason is eDISCONNECT_SERVER_FAILED, because the new connection state is stored before
// SipDisconnect is called.
bool CSipNetworkController::KeepsListeningPort(ETerminationReason eReason, EAPConnectionState eConnectionState,
                                               ESipTransport eTransport)
{
    // A port closed here stays closed for the whole wait the access-point manager puts on a failed
    // server (a minute, doubling): every call to it meanwhile would be lost.
    return eTransport == eUDP && eConnectionState == 0 &&
           (eReason == eDISCONNECT_REGISTER_NO_RESPONSE || eReason == eDISCONNECT_SERVER_FAILED);
}

void CSipNetworkController::KeepListeningPort()
{
    QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::KeepListeningPort-port %u kept until the server is tried again",
             static_cast<void*>(this), static_cast<unsigned>(m_uLocalSipPort));
    // Saved for the access-point manager and then cleared: the controller is not disconnecting,
    // and setting up the idle registration below may store a reason of its own.
    const ETerminationReason eReason = m_eDisconnectReason;
    m_eDisconnectReason = eDISCONNECT_NONE;
    // Together with eSIP_NOT_REGISTERED this marks an open port with no listening result to come.
    // InternalEvUpdateConnectionState and InternalResetRegistrationA both tell it by the flag from
    // an interface that is still opening.
    m_bPortKept = true;
    ChangeState(eSIP_NOT_REGISTERED);
    // The access-point manager times the next attempt as after any server failure.
    if (m_pApMgr != nullptr)
    {
        m_pApMgr->EvSipNetworkTerminated(eReason);
    }
    // The user's requests are matched by a registration: a ready one answers them meanwhile.
    static_cast<void>(CreateUaSspRegistrationComponentHelper(false));  // reports and disconnects itself
}

void CSipNetworkController::RegisterFromKeptPort()
{
    m_bPortKept = false;
    // The kept port is bound to the address found when it was opened, and the Contact names that
    // address. If the device would now reach the server from another one, both are stale.
    if (!(LocalAddressTowardServer() == m_localIp))
    {
        // Another network: the interface is opened anew where it now is.
        m_eDisconnectReason = eDISCONNECT_RESET;
        // With this reason KeepsListeningPort says no, so the port really closes, and ChangeState
        // starts VerifyConnection once eSIP_DISCONNECTED is reached.
        SipDisconnect(false);
        return;
    }
    m_eDisconnectReason = eDISCONNECT_NONE;
    if (m_pRegistration == nullptr)
    {
        static_cast<void>(CreateUaSspRegistrationComponentHelper());  // reports and disconnects itself
        return;
    }
    // KeepListeningPort left a configured registration that has sent nothing yet. The state is set
    // before Register because a success is taken up only in eSIP_REGISTERING.
    ChangeState(eSIP_REGISTERING);
    m_pRegistration->Register();
}

// Calls off a disconnect when the network that was lost is back in state 0. On true the state has
// already been changed and the reason cleared, so the caller must stop there. bToRegistered tells
// whether the registration is taken as still standing; if not, a new REGISTER is sent.
bool CSipNetworkController::ReuseConnection(bool bToRegistered)
{
    if (m_eConnectionState != 0 || m_eDisconnectReason != eDISCONNECT_AP_LOST)
    {
        return false;
    }
    m_eDisconnectReason = eDISCONNECT_NONE;
    if (bToRegistered)
    {
        ChangeState(eSIP_REGISTERED);
    }
    else
    {
        ChangeState(eSIP_REGISTERING);
        QvAssert(m_pRegistration != nullptr);
        if (m_pRegistration != nullptr)
        {
            m_pRegistration->Register();
        }
    }
    return true;
}

void CSipNetworkController::UnregisterHelper()
{
    // Copied because the steps below may clear m_eDisconnectReason, while the choice between
    // Terminate and Unregister still depends on it.
    const ETerminationReason eReason = m_eDisconnectReason;
    const bool bFinal = eReason == eDISCONNECT_FINALIZE || eReason == eDISCONNECT_UNREGISTER;
    // Leaving on purpose hangs the calls up; only a lost network fails them.
    const auto EndCalls = [this, bFinal] {
        if (m_pCallMgr != nullptr)
        {
            bFinal ? m_pCallMgr->EvSipNetworkStopped() : m_pCallMgr->EvSipNetworkLost(true);
        }
    };
    // Handled in two passes so that running calls can finish. The first tells the call manager and
    // parks in eSIP_REGISTERED_WAIT_END_OF_NETWORK_TRANSACTION; the second, from
    // CheckSipActivityStatusHelper when the last component is gone, finds that state and
    // unregisters. A final reason skips the waiting.
    if (!bFinal && (m_uActiveSipComponentsCount != 0 || m_eState == eSIP_REGISTERED_WAIT_END_OF_NETWORK_TRANSACTION))
    {
        // The network may have come back since the first pass, in which case the registration
        // simply goes on.
        if (ReuseConnection(m_eState == eSIP_REGISTERED || m_eState == eSIP_REGISTERED_WAIT_END_OF_NETWORK_TRANSACTION))
        {
            return;
        }
        if (m_eState == eSIP_REGISTERED_WAIT_END_OF_NETWORK_TRANSACTION)
        {
            if (m_pCallMgr != nullptr)
            {
                m_pCallMgr->EvSipNetworkLost(true);
            }
            ChangeState(eSIP_UNREGISTERING);
            if (m_pRegistration != nullptr)
            {
                m_pRegistration->Unregister();
            }
        }
        else
        {
            if (m_pCallMgr != nullptr)
            {
                m_pCallMgr->EvSipNetworkLost(false);
            }
            ChangeState(eSIP_REGISTERED_WAIT_END_OF_NETWORK_TRANSACTION);
        }
        return;
    }
    if (m_eState == eSIP_REGISTERED || (bFinal && m_eState == eSIP_REGISTERED_WAIT_END_OF_NETWORK_TRANSACTION))
    {
        EndCalls();
        // The disconnect is not done here: it follows when EvRegistrationStatus gets
        // eREG_TERMINATED and finds eSIP_UNREGISTERING.
        ChangeState(eSIP_UNREGISTERING);
        if (m_pRegistration != nullptr)
        {
            if (eReason == eDISCONNECT_FINALIZE)
            {
                m_pRegistration->Terminate(false);
            }
            else
            {
                m_pRegistration->Unregister();
            }
        }
        return;
    }
    // In the remaining states there is no completed registration to take back, so the interface
    // can be closed without waiting for a report.
    EndCalls();
    SipDisconnect(false);
}

void CSipNetworkController::InternalEvUpdateConnectionState(EAPConnectionState eState, EAPType eType,
                                                            EAPBehaviour eBehaviour, EAPValidation eValidation)
{
    // Stored before any decision, as ChangeState passes these values on to the listeners and
    // ReuseConnection reads the connection state.
    m_eApType = eType;
    m_eApBehaviour = eBehaviour;
    m_eApValidation = eValidation;
    const EAPConnectionState ePrevious = m_eConnectionState;
    m_eConnectionState = eState;
    // Any new report about the network replaces a planned port retry. One that still ran out could
    // call VerifyConnection in a state it does not expect.
    StopTimer(eTIMER_PORT_RETRY);
    // State 0 is the only one in which the controller connects or stays connected.
    if (eState == 0)
    {
        // State 4 told the calls that the network was lost but left registration and interface
        // alone, so on the way back the calls are all that need to hear of it.
        if (ePrevious == 4)
        {
            if (m_pCallMgr != nullptr)
            {
                m_pCallMgr->EvSipNetworkFound(eType, eBehaviour);
            }
        }
        else if (m_eState == eSIP_DISCONNECTED)
        {
            if (!IsReleaseStarted())
            {
                VerifyConnection();
            }
        }
        else if (m_eState == eSIP_NOT_REGISTERED && m_bPortKept)
        {
            if (!IsReleaseStarted())
            {
                RegisterFromKeptPort();
            }
        }
        else if (m_eDisconnectReason == eDISCONNECT_AP_LOST &&
                 m_eState == eSIP_REGISTERED_WAIT_END_OF_NETWORK_TRANSACTION)
        {
            // The network came back while calls kept the registration waiting. Nothing was
            // unregistered, so the state returns to registered without a new REGISTER.
            ChangeState(eSIP_REGISTERED);
            if (m_pCallMgr != nullptr)
            {
                m_pCallMgr->EvSipNetworkFound(eType, eBehaviour);
            }
            if (m_pApMgr != nullptr)
            {
                m_pApMgr->EvSipNetworkConnected();
            }
            m_uRegistrationRetries = 0;
        }
        else if (m_eState != eSIP_NOT_REGISTERED && m_eState != eSIP_UNREGISTERING)
        {
            QvTrace2(0, NC_NODE, "CSipNetworkController(%p)::InternalEvUpdateConnectionState-Invalid State",
                     static_cast<void*>(this));
        }
        return;
    }
    if (m_eState == eSIP_VERIFY_CONNECTION || m_eState == eSIP_SIP_PROVISIONING)
    {
        // No interface is open yet at this stage, so it is enough to stop the pending check and
        // fall back to eSIP_DISCONNECTED.
        StopTimer(eTIMER_VERIFY_CONNECTION);
        ChangeState(eSIP_DISCONNECTED);
        if (m_pCallMgr != nullptr)
        {
            m_pCallMgr->EvSipNetworkLost(eState == 2);
        }
        return;
    }
    // A passing interruption: only the calls are told, and only where a registration had been
    // reached. No reason is set and nothing is closed, which is what lets the step from 4 back to
    // 0 above be so short.
    if (eState == 4)
    {
        if (m_eState == eSIP_REGISTERED || m_eState == eSIP_REGISTERED_WAIT_END_OF_NETWORK_TRANSACTION ||
            m_eState == eSIP_UNREGISTERING)
        {
            if (m_pCallMgr != nullptr)
            {
                m_pCallMgr->EvSipNetworkLost(true);
            }
        }
        return;
    }
    // The port is not kept here, since m_eConnectionState is already 2 and KeepsListeningPort asks
    // for 0.
    if (eState == 2 && m_eState == eSIP_NOT_REGISTERED)
    {
        m_eDisconnectReason = eDISCONNECT_SERVER_FAILED;
        SipDisconnect(false);
    }
    else if (eState == 3)
    {
        m_eDisconnectReason = eDISCONNECT_REQUESTED;
        // With no registration under way no later report would carry the disconnect on, so it has
        // to be done now. In the registered states the steps further down see to it.
        if (m_eState == eSIP_NOT_REGISTERED)
        {
            SipDisconnect(false);
        }
    }
    else
    {
        m_eDisconnectReason = eState == 5 ? eDISCONNECT_CONNECTION_STATE_5 : eDISCONNECT_AP_LOST;
        if (m_eState == eSIP_NOT_REGISTERED && m_bPortKept)
        {
            // The network went: the port kept for the server goes with it.
            SipDisconnect(false);
        }
    }
    // A retry must not send a REGISTER after the network has gone, and the next network starts
    // with the full number of retries.
    StopTimer(eTIMER_REGISTER_RETRY);
    m_uRegistrationRetries = 0;
    if (m_pRegistration != nullptr && (m_eState == eSIP_REGISTERING || m_eState == eSIP_REGISTERED))
    {
        // Active calls or other components hold the registration. CheckSipActivityStatusHelper
        // goes on with the reason stored above once their count reaches zero.
        if (m_uActiveSipComponentsCount != 0)
        {
            ChangeState(eSIP_REGISTERED_WAIT_END_OF_NETWORK_TRANSACTION);
        }
        else if (eState == 2)
        {
            // In state 2 the interface is closed without an unregister request; the other states
            // still send one and disconnect when its end is reported.
            SipDisconnect(false);
        }
        else
        {
            ChangeState(eSIP_UNREGISTERING);
            m_pRegistration->Unregister();
        }
    }
    if (m_pCallMgr != nullptr)
    {
        m_pCallMgr->EvSipNetworkLost(eState == 2);
    }
}

// ---------------------------------------------------------------------------------------------
// SIP components

void CSipNetworkController::EvSipComponentCreated(bool bIsCall)
{
    // The count has no lock, so both component reports must come on the servicing thread.
    QvAssert(IsCurrentExecutionContext());
    ++m_uActiveSipComponentsCount;
    if (m_pApMgr != nullptr)
    {
        m_pApMgr->EvNumberOfActiveSipComponentsChange(m_uActiveSipComponentsCount);
    }
    if (bIsCall)
    {
        ForEachListener([](ISipNetworkControllerMgr* p) { p->EvSipCallActive(); });
    }
    QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::EvSipComponentCreated-Active SIP Components count: %u",
             static_cast<void*>(this), m_uActiveSipComponentsCount);
}

void CSipNetworkController::EvSipComponentReleased(bool bIsCall)
{
    QvAssert(IsCurrentExecutionContext());
    QvAssert(m_uActiveSipComponentsCount > 0);
    // Without this test an unmatched report would wrap the unsigned count to its highest value,
    // and the steps that wait for zero would never run.
    if (m_uActiveSipComponentsCount > 0)
    {
        --m_uActiveSipComponentsCount;
    }
    if (m_pApMgr != nullptr)
    {
        m_pApMgr->EvNumberOfActiveSipComponentsChange(m_uActiveSipComponentsCount);
    }
    if (bIsCall)
    {
        ForEachListener([](ISipNetworkControllerMgr* p) { p->EvSipCallTerminated(); });
    }
    QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::EvSipComponentReleased-Active SIP Components count: %u",
             static_cast<void*>(this), m_uActiveSipComponentsCount);
    // Has to stay last: with the final component gone it may complete the release of the
    // controller itself.
    CheckSipActivityStatusHelper();
}

void CSipNetworkController::CheckSipActivityStatusHelper()
{
    if (m_uActiveSipComponentsCount != 0)
    {
        return;
    }
    if (m_eState == eSIP_REGISTERED_WAIT_END_OF_NETWORK_TRANSACTION)
    {
        // The second pass of UnregisterHelper: the components it waited for are gone, so it now
        // either reuses the connection or unregisters.
        UnregisterHelper();
    }
    else if (m_eState == eSIP_UNREGISTERED_WAIT_END_OF_NETWORK_TRANSACTION)
    {
        // The registration failed while calls were still running. Reuse is allowed, and since this
        // state is not a registered one, ReuseConnection then sends a new REGISTER.
        SipDisconnect(true);
    }
    else if (m_eDisconnectReason == eDISCONNECT_FINALIZE && m_bReleasePending && !m_bReleaseWaitsForInterface)
    {
        // Cleared before the call, so that the release is completed only once.
        m_bReleasePending = false;
        CompleteRelease();
    }
}

void CSipNetworkController::EvProvisioningCompleted(ETerminationReason eReason)
{
    // The result doubles as the disconnect reason: eDISCONNECT_NONE means success, and any other
    // value can be handed to SipDisconnect as it is.
    m_eDisconnectReason = eReason;
    if (eReason != eDISCONNECT_NONE)
    {
        SipDisconnect(false);
    }
    else
    {
        ChangeState(eSIP_NOT_REGISTERED);
        SetupNetworkInterface();
    }
}

void CSipNetworkController::ReleasionFirstStep()
{
    StopTimer(eTIMER_REGISTER_RETRY);
    TerminateRegistration();
    m_pUserConfig.Reset(nullptr);
    m_eDisconnectReason = eDISCONNECT_FINALIZE;
    // Must run while m_pApMgr is still set, because for this reason it reports EvShuttingDown.
    // With neither a port nor a connection open the interface is closed before it returns, and the
    // test of m_opqLocalAddress below then does not wait.
    SipDisconnect(false);
    m_pApMgr = nullptr;
    if (m_opqLocalAddress != nullptr)
    {
        // The stack reports the closing to the controller: it must outlive that report.
        m_bReleaseWaitsForInterface = true;
        return;
    }
    if (m_uActiveSipComponentsCount != 0)
    {
        // CheckSipActivityStatusHelper picks this up when the last SIP component is released.
        m_bReleasePending = true;
        return;
    }
    CompleteRelease();
}

// ---------------------------------------------------------------------------------------------
// Registration

CString CSipNetworkController::BuildContact(CZezuzAccountSettings& rAccount, ESipTransport eTransport,
                                            const CSocketAddr& rLocal)
{
    // Over TLS with the sips scheme, user 100 on port 5062 gives sips:100@ followed by the local
    // address and :5062. The port is written out in each case, as the chosen one need not be the
    // default.
    const SScheme stScheme = SchemeOf(rAccount, eTransport);
    return Format("<%s:%s@%s:%u%s>", stScheme.pszScheme, rAccount.GetUsername().CStr(), rLocal.GetAddress(false).CStr(),
                  static_cast<unsigned>(rLocal.GetPort()), stScheme.pszParameter);
}

CString CSipNetworkController::BuildFrom(CZezuzAccountSettings& rAccount, ESipTransport eTransport,
                                         const CHostPort& rRegistrar)
{
    const SScheme stScheme = SchemeOf(rAccount, eTransport);
    CString strDisplay = rAccount.GetDisplayName();
    // An account without a display name shows its user name instead, so the quoted part of the
    // From is not left blank for it.
    if (strDisplay.GetSize() == 0)
    {
        strDisplay = rAccount.GetUsername();
    }
    // Tests the port of the account and not that of rRegistrar, which SetupNetworkInterface has
    // already filled with a default. A default port therefore stays out of the From.
    if (rAccount.GetRegistrarPort() != 0)
    {
        return Format("\"%s\" <%s:%s@%s:%u%s>", strDisplay.CStr(), stScheme.pszScheme, rAccount.GetUsername().CStr(),
                      rRegistrar.GetHost().CStr(), static_cast<unsigned>(rRegistrar.GetPort()), stScheme.pszParameter);
    }
    return Format("\"%s\" <%s:%s@%s%s>", strDisplay.CStr(), stScheme.pszScheme, rAccount.GetUsername().CStr(),
                  rRegistrar.GetHost().CStr(), stScheme.pszParameter);
}

CString CSipNetworkController::BuildRoute(CZezuzAccountSettings& rAccount, ESipTransport eTransport)
{
    // An empty result means no route: either no proxy is in use, or the account's setting asked
    // here leaves it out of the request. SetPreloadedRoute turns it into a null header.
    if (!rAccount.IsProxyEnabled() || rAccount.GetProxyAddress().GetSize() == 0 ||
        rAccount.DoesProxyUseSendThroughDomain())
    {
        return CString();
    }
    const SScheme stScheme = SchemeOf(rAccount, eTransport);
    if (rAccount.GetProxyPort() != 0)
    {
        // The lr parameter marks the proxy as a loose router, so the request keeps the registrar
        // as its own target and merely passes through the proxy.
        return Format("<%s:%s:%u;lr%s>", stScheme.pszScheme, rAccount.GetProxyAddress().CStr(),
                      static_cast<unsigned>(rAccount.GetProxyPort()), stScheme.pszParameter);
    }
    return Format("<%s:%s;lr%s>", stScheme.pszScheme, rAccount.GetProxyAddress().CStr(), stScheme.pszParameter);
}

// The result also steers the retries in EvRegistrationStatus. eREGISTRATION_FAILED and
// eREGISTRATION_SERVICE_UNAVAILABLE are tried again, while the others end the attempt, so giving a
// code its own status here changes how it is handled. Code 0, for a packet without a status line,
// falls under the default.
ERegistrationStatus CSipNetworkController::StatusOfCode(unsigned uCode)
{
    switch (uCode)
    {
    case 401:
    case 404:
    case 407: return eREGISTRATION_REJECTED_AUTH;
    case 403: return eREGISTRATION_REJECTED_FORBIDDEN;
    case 405:
    case 414:
    case 416:
    case 484: return eREGISTRATION_REJECTED_ADDRESS;
    case 423: return eREGISTRATION_REJECTED_INTERVAL;
    case 503: return eREGISTRATION_SERVICE_UNAVAILABLE;
    default: return eREGISTRATION_FAILED;
    }
}

QvResult CSipNetworkController::CreateUaSspRegistrationComponentHelper(bool bRegister)
{
    CSharedPtr<CZezuzAccountSettings> spAccount =
        m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    QvAssert(pAccount != nullptr);
    // Holds for an account or component that is missing or does not start. SetRegistrationIdentity
    // replaces it when the Contact or From cannot be parsed.
    ERegistrationStatus eFailure = eREGISTRATION_COMPONENT_FAILED;
    QvResult res = resFE_FAIL;
    // The order matters: the identity, registrar and route all go into m_pUserConfig, and
    // StartRegistrationComponent then hands that configuration to the component.
    if (pAccount != nullptr && m_pUserConfig != nullptr && SetRegistrationIdentity(*pAccount, eFailure))
    {
        SetRegistrar(*pAccount);
        SetPreloadedRoute(*pAccount);
        res = StartRegistrationComponent(bRegister);
    }
    else if (m_pUserConfig != nullptr)
    {
        // Removes the route of an earlier set-up, so that it does not outlive the settings it was
        // made from.
        m_pUserConfig->SetPreLoadedRoute(nullptr);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, NC_NODE,
                 "CSipNetworkController(%p)::CreateUaSspRegistrationComponentHelper-Failed to Initialize SIP "
                 "Registration.",
                 static_cast<void*>(this));
        // The failure is dealt with completely here, which is why callers may ignore the result.
        // The listeners get the exact status first; the disconnect reason is the same for all of
        // these failures.
        ForEachListener([&](ISipNetworkControllerMgr* p) { p->EvSipRegistrationStatus(eFailure); });
        m_eDisconnectReason = eDISCONNECT_REGISTRATION_FAILED;
        SipDisconnect(false);
    }
    return res;
}

bool CSipNetworkController::SetRegistrationIdentity(CZezuzAccountSettings& rAccount, ERegistrationStatus& reFailure)
{
    const CString strContact = BuildContact(rAccount, m_eTransport, m_localSipAddress);
    QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::CreateUaSspRegistrationComponentHelper-Set Contact as %s.",
             static_cast<void*>(this), strContact.CStr());
    CSipHeader* pContact = ParseHeader(eHDR_CONTACT, strContact);
    if (pContact == nullptr)
    {
        QvTrace2(0, NC_NODE,
                 "CSipNetworkController(%p)::CreateUaSspRegistrationComponentHelper-Failed to setup the contact "
                 "header.",
                 static_cast<void*>(this));
        // Listeners see a Contact that cannot be built as an authentication problem and a From
        // that does not parse as an address problem. Neither reaches the server.
        reFailure = eREGISTRATION_REJECTED_AUTH;
        return false;
    }
    m_pUserConfig->SetForcedContact(pContact);
    const CSharedPtr<ISceUserAuthentication> spAuth =
        QueryShared<ISceUserAuthentication>(m_pUserConfig.Get(), IID_ISceUserAuthentication);
    ISceUserAuthentication* const pAuth = spAuth.Get();
    QvAssert(pAuth != nullptr);
    if (pAuth != nullptr)
    {
        // Only once per configuration: a second set-up keeps the manager it has.
        pAuth->SetManager(this);
    }
    const CString strFrom = BuildFrom(rAccount, m_eTransport, m_registrar);
    QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::CreateUaSspRegistrationComponentHelper-Set From to %s",
             static_cast<void*>(this), strFrom.CStr());
    CNameAddr from;
    const char* pc = strFrom.CStr();
    const bool bParsed = QV_SUCCEEDED(from.Parse(pc, CNameAddr::eANGLE_BRACKETS_OPTIONAL));
    // Set even when it did not parse, as the configuration had it before.
    m_pUserConfig->SetUserAddress(from);
    if (!bParsed)
    {
        reFailure = eREGISTRATION_REJECTED_ADDRESS;
    }
    return bParsed;
}

void CSipNetworkController::SetRegistrar(CZezuzAccountSettings& rAccount)
{
    const bool bWithPort = rAccount.GetRegistrarPort() != 0;
    CSipUri registrarUri;
    // Port 0 stands for no port given by the account; the default kept in m_registrar is
    // deliberately not written into the URI.
    registrarUri.Set(m_registrar.GetHost(), bWithPort ? m_registrar.GetPort() : 0, rAccount.GetUsername(),
                     CSipUri::eUNSECURE);
    QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::CreateUaSspRegistrationComponentHelper-Set Registrar to %s:%u",
             static_cast<void*>(this), m_registrar.GetHost().CStr(),
             static_cast<unsigned>(bWithPort ? m_registrar.GetPort() : 0));
    const CSharedPtr<IUaSspRegistrationConfig> spRegConfig =
        QueryShared<IUaSspRegistrationConfig>(m_pUserConfig.Get(), IID_IUaSspRegistrationConfig);
    IUaSspRegistrationConfig* const pRegConfig = spRegConfig.Get();
    QvAssert(pRegConfig != nullptr);
    if (pRegConfig != nullptr)
    {
        // Either allocation can fail. The unique pointers then free the one that succeeded and no
        // new list is set; otherwise release() gives the entry to the vector and the vector to the
        // configuration.
        std::unique_ptr<CVector<CHostPort*>> pvecRegistrars(new (std::nothrow) CVector<CHostPort*>());
        std::unique_ptr<CHostPort> pHostPort(new (std::nothrow) CHostPort(registrarUri.GetHostPort()));
        if (pvecRegistrars != nullptr && pHostPort != nullptr)
        {
            pvecRegistrars->Append(pHostPort.release());
            pRegConfig->SetRegistrarList(pvecRegistrars.release());
        }
        pRegConfig->SetRegistrationExpirationTime(rAccount.GetRegistrationTimerS());
        pRegConfig->SetRegistrationExpiringThreshold(30);
        pRegConfig->SetRegistrationRetryDelay(30000);
        pRegConfig->SetRegistrationStateMonitoringMode(IUaSspRegistrationConfig::eMONITORING_OFF);
    }
    const CSharedPtr<IUaSspMwiConfig> spMwiConfig =
        QueryShared<IUaSspMwiConfig>(m_pUserConfig.Get(), IID_IUaSspMwiConfig);
    IUaSspMwiConfig* const pMwiConfig = spMwiConfig.Get();
    QvAssert(pMwiConfig != nullptr);
    if (pMwiConfig != nullptr)
    {
        // The message-summary subscription goes to the registrar.
        CSipUri* pMwiServer = new (std::nothrow) CSipUri(registrarUri);
        if (pMwiServer != nullptr)
        {
            pMwiConfig->SetMwiServerAddress(pMwiServer);
        }
    }
}

void CSipNetworkController::SetPreloadedRoute(CZezuzAccountSettings& rAccount)
{
    const CString strRoute = BuildRoute(rAccount, m_eTransport);
    CSipHeader* pRoute = strRoute.GetSize() != 0 ? ParseHeader(eHDR_ROUTE, strRoute) : nullptr;
    // A null header is set on purpose when there is no route or it does not parse, because it
    // replaces the route of the previous settings. Registration goes on without one; a route that
    // did not parse is only traced.
    m_pUserConfig->SetPreLoadedRoute(pRoute);
    if (pRoute != nullptr)
    {
        QvTrace4(0, NC_NODE,
                 "CSipNetworkController(%p)::CreateUaSspRegistrationComponentHelper-Set Preloaded Route to %s",
                 static_cast<void*>(this), strRoute.CStr());
    }
    else if (strRoute.GetSize() != 0)
    {
        QvTrace2(0, NC_NODE,
                 "CSipNetworkController(%p)::CreateUaSspRegistrationComponentHelper-Error parsing Preloaded "
                 "Route %s",
                 static_cast<void*>(this), strRoute.CStr());
    }
}

QvResult CSipNetworkController::StartRegistrationComponent(bool bRegister)
{
    // Only one registration is held at a time. A late eREG_TERMINATED from the old one is ignored,
    // as m_pRegistration by then points to its successor.
    TerminateRegistration();
    IUaSspRegistration* pRegistration = nullptr;
    QvResult res = CreateEComInstance(&CLSID_CUaSspRegistration, nullptr, &IID_IUaSspRegistration,
                                      reinterpret_cast<void**>(&pRegistration));
    QvAssert(QV_SUCCEEDED(res) && pRegistration != nullptr);
    if (QV_FAILED(res) || pRegistration == nullptr)
    {
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    m_pRegistration = AdoptShared(pRegistration);
    res = m_pRegistration->SetManager(this);
    const CSharedPtr<ISceBasicExtensionControl> spControl =
        QueryShared<ISceBasicExtensionControl>(m_pRegistration.Get(), IID_ISceBasicExtensionControl);
    ISceBasicExtensionControl* const pControl = spControl.Get();
    QvAssert(pControl != nullptr);
    if (pControl != nullptr)
    {
        pControl->SetBasicExtensionManager(static_cast<CZezuzSceBase*>(this));
        CSceSipCapabilities* pCapabilities = pControl->GetSceSipCapabilities();
        if (pCapabilities != nullptr)
        {
            pCapabilities->m_uMethods = 0x48D7;
            pCapabilities->m_uExtensions = 0x1;
            pCapabilities->m_uPayloads = 0x4001000;
            pCapabilities->m_uEvents = 0x80;
        }
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    res = m_pRegistration->SetConfiguration(m_pUserConfig.Get());
    // Without bRegister the component is left configured but silent. KeepListeningPort uses it so,
    // and RegisterFromKeptPort later only has to call Register.
    if (QV_FAILED(res) || !bRegister)
    {
        return res;
    }
    // Set before Register, since EvRegistrationStatus accepts a success or plans a retry only in
    // this state.
    ChangeState(eSIP_REGISTERING);
    return m_pRegistration->Register();
}

void CSipNetworkController::EvChallenged(ISceUserAuthentication* pAuthentication, const CString& rstrRealm,
                                         const CString& /*rstrService*/)
{
    if (m_pSettings == nullptr)
    {
        QvTrace2(0, NC_NODE, "CSipNetworkController(%p)::EvChallenged()-m_pSettings is NULL.",
                 static_cast<void*>(this));
        return;
    }
    // Read at the time of the challenge, so the answer uses the account that is active now; the
    // shared pointer keeps it alive while its name and password are handed over.
    CSharedPtr<CZezuzAccountSettings> spAccount = m_pSettings->HoldActiveAccount();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    QvAssert(pAccount != nullptr);
    if (pAccount == nullptr || pAuthentication == nullptr)
    {
        return;
    }
    // The credentials themselves are never traced.
    pAuthentication->AddCredentials(rstrRealm, pAccount->GetAuthenticationUsername(true), pAccount->GetPassword(),
                                    CString("ALL"));
}

void CSipNetworkController::EvInternalSubscriberCreated(IUaSspRegistration* pRegistration, ISceSubscriber*)
{
    QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::EvInternalSubscriberCreated(%p)", static_cast<void*>(this),
             static_cast<void*>(pRegistration));
}

void CSipNetworkController::EvRegistrationStatus(IUaSspRegistration* pRegistration, EStatus eStatus)
{
    QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::EvRegistrationStatus(%p, %i)-m_eState(%i)",
             static_cast<void*>(this), static_cast<void*>(pRegistration), static_cast<int>(eStatus),
             static_cast<int>(m_eState));
    // Returns an owning hold on the last packet the component received. It is null if there is no
    // extension control or no packet, as when the server gave no answer, so callers must test it.
    auto LastResponse = [&]() -> CReleaseRefHold<const CSipPacket> {
        const CSipPacket* pPacket = nullptr;
        const CSharedPtr<ISceBasicExtensionControl> spControl =
            QueryShared<ISceBasicExtensionControl>(pRegistration, IID_ISceBasicExtensionControl);
        ISceBasicExtensionControl* const pControl = spControl.Get();
        if (pControl != nullptr)
        {
            pControl->GetLastReceivedPacket(pPacket);
        }
        return AdoptShared<SRefReleasePolicy>(pPacket);
    };
    // Takes the packet over: it is released once reported.
    auto ReportResponse = [&](CReleaseRefHold<const CSipPacket> spPacket) {
        // The hold must not be null, because it is dereferenced below. The packet is released when
        // this returns, so whoever wants it longer needs a reference of their own.
        ForEachListener([&](ISipNetworkControllerMgr* p) { p->EvRegisterResponseReceived(spPacket.Get()); });
        CZevServerCommManager* pComm = CZevServerCommManager::Instance();
        if (pComm != nullptr)
        {
            pComm->RegisterResponseReceived(*spPacket);
        }
    };
    switch (eStatus)
    {
    case eREG_UNREGISTERED:
        // Tells the listeners only. The state moves on when eREG_TERMINATED arrives.
        ForEachListener([](ISipNetworkControllerMgr* p) { p->EvSipRegistrationStatus(eREGISTRATION_LOST); });
        break;
    case eREG_REGISTERING:
        ForEachListener([](ISipNetworkControllerMgr* p) { p->EvSipRegistrationStatus(eREGISTRATION_REGISTERING); });
        break;
    case eREG_REGISTERED:
    {
        ForEachListener([](ISipNetworkControllerMgr* p) { p->EvSipRegistrationStatus(eREGISTRATION_REGISTERED); });
        CReleaseRefHold<const CSipPacket> spPacket = LastResponse();
        if (spPacket != nullptr)
        {
            ReportResponse(std::move(spPacket));
        }
        else
        {
            QvTrace2(0, NC_NODE, "CSipNetworkController(%p)::EvRegistrationStatus-pResponse is NULL",
                     static_cast<void*>(this));
        }
        // A refresh in eSIP_REGISTERED brings the same report, and then no state changes. Only a
        // first success in eSIP_REGISTERING announces the network to the listeners and both
        // managers.
        if (m_eState == eSIP_REGISTERING)
        {
            ChangeState(eSIP_REGISTERED);
            if (m_pCallMgr != nullptr)
            {
                m_pCallMgr->EvSipNetworkFound(m_eApType, m_eApBehaviour);
            }
            if (m_pApMgr != nullptr)
            {
                m_pApMgr->EvSipNetworkConnected();
            }
        }
        else if (m_eState == eSIP_REGISTERING_RESET_REGISTRATION)
        {
            // A reset was asked for while the REGISTER was on its way. Now that it has succeeded
            // it is taken back first, so the old Contact does not stay at the server; the reset
            // goes on when the termination is reported.
            ChangeState(eSIP_UNREGISTERING);
            if (m_pRegistration != nullptr)
            {
                m_pRegistration->Unregister();
            }
        }
        m_uRegistrationRetries = 0;
        break;
    }
    case eREG_FAILED:
    {
        ERegistrationStatus eFailure = eREGISTRATION_FAILED;
        CReleaseRefHold<const CSipPacket> spResp = LastResponse();
        if (spResp != nullptr)
        {
            const unsigned uCode = spResp->GetStatusLine() != nullptr ? spResp->GetStatusLine()->GetStatusCode() : 0;
            QvTrace4(0, NC_NODE, "CSipNetworkController(%p)::EvRegistrationStatus-Code=%u", static_cast<void*>(this),
                     uCode);
            // Without a packet eFailure stays eREGISTRATION_FAILED, so silence from the server and
            // an unlisted code are treated alike from here on.
            eFailure = StatusOfCode(uCode);
            ReportResponse(std::move(spResp));
        }
        ForEachListener([&](ISipNetworkControllerMgr* p) { p->EvSipRegistrationStatus(eFailure); });
        // Compares by the order of the enumeration, so the states before any registration must
        // stay at its start.
        QvAssert(m_eState > eSIP_NOT_REGISTERED);
        if (m_eState == eSIP_REGISTERED_WAIT_END_OF_NETWORK_TRANSACTION)
        {
            // A refresh failed while calls were holding the registration. If the network is back
            // the connection is kept; otherwise the controller waits for the calls to end in a
            // state that remembers that the registration is gone.
            if (!ReuseConnection(true))
            {
                ChangeState(eSIP_UNREGISTERED_WAIT_END_OF_NETWORK_TRANSACTION);
            }
            break;
        }
        bool bToUnregister = false;
        // Covers a server that reports itself unavailable as well as general failures outside
        // eSIP_REGISTERING.
        ETerminationReason eReason = eDISCONNECT_SERVER_FAILED;
        if (eFailure == eREGISTRATION_FAILED)
        {
            if (m_eState == eSIP_REGISTERING)
            {
                eReason = eDISCONNECT_REGISTER_NO_RESPONSE;
            }
            else if (m_eState == eSIP_REGISTERING_RESET_REGISTRATION)
            {
                bToUnregister = true;
            }
        }
        else if (eFailure != eREGISTRATION_SERVICE_UNAVAILABLE)
        {
            eReason = eDISCONNECT_REGISTRATION_FAILED;
            bToUnregister = m_eState == eSIP_REGISTERING_RESET_REGISTRATION;
        }
        // When a reset is waiting, its own reason stays in m_eDisconnectReason, so
        // UnregisterHelper closes on behalf of the reset and not as a failed server.
        if (!bToUnregister)
        {
            m_eDisconnectReason = eReason;
            // Allows three retries, with the counter at 0, 1 and 2; the fourth failure in a row
            // finds 3 and disconnects. A refusal by the server is not retried, as the same request
            // would be refused again, nor is anything sent while the network is away.
            if (m_eState == eSIP_REGISTERING && eReason != eDISCONNECT_REGISTRATION_FAILED &&
                m_uRegistrationRetries <= 2 && m_eConnectionState == 0)
            {
                ++m_uRegistrationRetries;
                // The state stays eSIP_REGISTERING during the wait and nothing is being closed, so
                // the reason just stored must not remain.
                m_eDisconnectReason = eDISCONNECT_NONE;
                StartOnceTimer(*this, eTIMER_REGISTER_RETRY, uREGISTER_RETRY_MS, "EvRegistrationStatus");
                break;
            }
        }
        m_uRegistrationRetries = 0;
        // With no SIP component active this ends in SipDisconnect, which over UDP may keep the
        // port open while the server is down.
        UnregisterHelper();
        break;
    }
    case eREG_TERMINATED:
        // A report from a registration that has already been replaced must not close the
        // connection of the new one. A null m_pRegistration is let through, because
        // TerminateRegistration empties it before the report comes.
        if (pRegistration != m_pRegistration.Get() && m_pRegistration != nullptr)
        {
            break;
        }
        ForEachListener([](ISipNetworkControllerMgr* p) { p->EvSipRegistrationStatus(eREGISTRATION_UNREGISTERED); });
        if (m_eState == eSIP_UNREGISTERING || m_bTerminateRequested)
        {
            if (m_eDisconnectReason == eDISCONNECT_RESET_KEEP_CONNECTION)
            {
                // The open connection still suits the new settings, so closing is skipped: the
                // account is reloaded and a new registration is built on the same connection.
                ChangeState(eSIP_NOT_REGISTERED);
                UpdateActiveAccountSettings();
                static_cast<void>(CreateUaSspRegistrationComponentHelper());  // reports and disconnects itself
            }
            else
            {
                // A reset wants a fresh interface, so for that reason reuse is not even
                // considered.
                SipDisconnect(m_eDisconnectReason != eDISCONNECT_RESET);
            }
            m_bTerminateRequested = false;
        }
        m_uRegistrationRetries = 0;
        break;
    default: break;
    }
}

// Decides whether an open connection can serve the current settings of the account, so that a
// reset need only renew the registration. The transport, the host, the remote port and the local
// port range must all fit. UDP has no connection to keep and gives false.
bool CSipNetworkController::KeepConnectionTest(CZezuzAccountSettings& rAccount)
{
    const ESipTransport eTransport = static_cast<ESipTransport>(rAccount.GetSipTransport());
    if (m_opqConnection == nullptr || m_pPerConList == nullptr || (eTransport != eTCP && eTransport != eTLS))
    {
        return false;
    }
    ESipTransport eConnTransport = eUDP;
    const CSocketAddr* pLocal = nullptr;
    const CSocketAddr* pPeer = nullptr;
    CString strPeerHost;
    if (QV_FAILED(m_pPerConList->GetConnection(m_opqConnection, eConnTransport, pLocal, pPeer, &strPeerHost)) ||
        pLocal == nullptr || pPeer == nullptr || eConnTransport != eTransport)
    {
        return false;
    }
    const bool bProxy = rAccount.IsProxyEnabled();
    const CString strTarget = bProxy ? rAccount.GetProxyAddress() : rAccount.GetRegistrarAddress();
    const uint16_t uTargetPort = bProxy ? rAccount.GetProxyPort() : rAccount.GetRegistrarPort();
    // The settings may name the server by host name or by number, so either the name used for
    // connecting or the address of the peer may match.
    if (strPeerHost != strTarget && pPeer->GetAddress(false) != strTarget)
    {
        return false;
    }
    // With no port in the settings there is nothing to compare with the peer, so the connection is
    // not kept.
    if (uTargetPort == 0 || pPeer->GetPort() != uTargetPort)
    {
        return false;
    }
    uint16_t uStart = 0;
    uint16_t uEnd = 0;
    rAccount.GetLocalSipPortRange(&uStart, &uEnd);
    return pLocal->GetPort() >= uStart && pLocal->GetPort() <= uEnd;
}

void CSipNetworkController::InternalRefreshRegistrationA()
{
    if (m_eState == eSIP_REGISTERED && m_pRegistration != nullptr)
    {
        m_pRegistration->Refresh();
        return;
    }
    // With no finished registration there is nothing to refresh, so the request becomes a complete
    // reset.
    InternalResetRegistrationA();
}

void CSipNetworkController::InternalResetRegistrationA()
{
    // The reset makes its own new start; a retry of the earlier attempt must not run into it.
    StopTimer(eTIMER_PORT_RETRY);
    CSharedPtr<CZezuzAccountSettings> spAccount =
        m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    const bool bKeep = pAccount != nullptr && KeepConnectionTest(*pAccount);
    if (m_eState == eSIP_DISCONNECTED)
    {
        // There is nothing to close, and the reloaded settings are used when the next network
        // report starts a connection.
        UpdateActiveAccountSettings();
        return;
    }
    // Set before the branches, since UnregisterHelper and SipDisconnect act on it and the handlers
    // of the two waiting states find it later.
    m_eDisconnectReason = bKeep ? eDISCONNECT_RESET_KEEP_CONNECTION : eDISCONNECT_RESET;
    if (m_eState == eSIP_NOT_REGISTERED && m_bPortKept)
    {
        // No listening result is to come: the kept port closes now and the interface reopens
        // with the new settings.
        SipDisconnect(false);
    }
    else if (m_eState == eSIP_NOT_REGISTERED)
    {
        // The interface is still opening and its result is on the way, so the state only marks the
        // wish and ListenACompletedHelper carries it out.
        ChangeState(eSIP_NOT_REGISTERED_RESET_REGISTRATION);
    }
    else if (m_eState == eSIP_REGISTERING)
    {
        // A REGISTER is under way. EvRegistrationStatus completes the reset when its success or
        // failure comes in.
        ChangeState(eSIP_REGISTERING_RESET_REGISTRATION);
    }
    else if (m_eState == eSIP_REGISTERED)
    {
        UnregisterHelper();
    }
    // A fallback for the case that one of the expected reports does not come. It is started even
    // if the reset is already through, because the handler looks at the state before it acts.
    StartOnceTimer(*this, eTIMER_RESET, uRESET_MS, "InternalResetRegistrationA");
}

void CSipNetworkController::InternalUnregisterA(bool bFinal)
{
    // In other states there is no registration to take back. A caller in UnregisterA then just
    // waits until its time is up.
    if (m_eState == eSIP_REGISTERED || m_eState == eSIP_REGISTERED_WAIT_END_OF_NETWORK_TRANSACTION)
    {
        // eDISCONNECT_UNREGISTER counts as final in UnregisterHelper: calls are hung up and the
        // registration is taken back at once. With eDISCONNECT_REQUESTED it first waits for active
        // components to finish.
        m_eDisconnectReason = bFinal ? eDISCONNECT_UNREGISTER : eDISCONNECT_REQUESTED;
        UnregisterHelper();
    }
}
