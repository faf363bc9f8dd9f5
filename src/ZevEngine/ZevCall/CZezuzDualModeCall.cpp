/*
 * Runs one phone call over either a SIP call object or the cellular call object, with a separate
 * state for each, and tells a manager interface what becomes of it. After construction, an
 * Initialize or AttachGsmCall links the network object, and then commands such as MakeCall, Answer
 * and Terminate act on it. SIP events arrive as direct calls, while cellular events are posted as
 * messages and handled on the servicing thread in EvMessageServiceMgrAwaken. Finalize starts the
 * object's release only when both states are idle, so an end handler sets its state to idle first.
 * A log record is filled along the way, and the destructor hands it to the session log.
 */
#include "ZevEngine/ZevCall/CZezuzDualModeCall.h"

#include <ctype.h>
#include <string.h>

#include <atomic>
#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ECom/EComShared.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Framework/Time/CTime.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceUaSsp/IUaSspRegistrationConfig.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevCall/CGsmCall.h"
#include "ZevEngine/ZevCall/CSessionLog.h"
#include "ZevEngine/ZevCall/CZezuzSipCall.h"
#include "ZevEngine/ZevCall/ICallAudioControl.h"
#include "ZevEngine/ZevCall/ISipNetworkControllerMgr.h"
#include "ZevEngine/ZevCall/IZezuzDualModeCallManager.h"
#include "ZevEngine/ZevCall/IZezuzDualModeCallMgr.h"
#include "ZevEngine/ZevCall/ZevCallTrace.h"

// StateName uses the state's value as the index, so the order has to follow the state enum, and a
// new state needs a text here and a higher bound there.
const char* const CZezuzDualModeCall::ms_aszCallState[6] = {"IDLE",    "RINGING", "ANSWERING",
                                                            "CALLING", "ACTIVE",  "TERMINATING"};
const char* const CZezuzDualModeCall::ms_aszNetworkMode[3] = {"UNKNOWN", "SIP", "GSM"};
// Doubles as a marker: BuildRemotePartyText starts with this text and compares against it later to
// see whether a bare user name was chosen.
const char* const CZezuzDualModeCall::ms_szUNKNOWN_URI = "Unknown URI";
// One pointer shared by all calls. It may stay null, and both report methods check for that.
ISipComponentInstanceMgr* CZezuzDualModeCall::ms_pSipComponentMgr = nullptr;

namespace
{
// The ports SIP uses when a URI names none, 5060 for sip and 5061 for sips. BuildRemotePartyText
// needs them to see that an unset port and a written default port mean the same.
const uint16_t uSIP_PORT = 5060;
const uint16_t uSIPS_PORT = 5061;

// Takes the raw number so that a value outside the table gives "?" in a trace instead of a read
// past the array's end.
const char* StateName(int32_t eState)
{
    return (eState >= 0 && eState < 6) ? CZezuzDualModeCall::ms_aszCallState[eState] : "?";
}

const char* ModeName(int32_t eMode)
{
    return (eMode >= 0 && eMode < 3) ? CZezuzDualModeCall::ms_aszNetworkMode[eMode] : "?";
}

// Leaves rAddress reset on failure, so BuildTargetAddress can try several texts in turn with the
// same object.
bool ParseNameAddr(const CString& rstrText, CNameAddr& rAddress)
{
    rAddress.Reset();
    const char* pcPos = rstrText.CStr();
    const char* const pcEnd = pcPos + rstrText.GetSize();
    // A text that parses but yields no SIP URI is a failure too, so callers can count on a URI
    // after true.
    if (QV_FAILED(rAddress.Parse(pcPos, pcEnd, CNameAddr::eANGLE_BRACKETS_OPTIONAL)) ||
        rAddress.InternalGetSipUri() == nullptr)
    {
        rAddress.Reset();
        return false;
    }
    return true;
}

// Handles count up from 1 and are never handed out twice (calls are made on any thread).
void* NewCallHandle()
{
    static std::atomic<uintptr_t> s_uLastHandle{0};
    // fetch_add returns the value before the addition: the first call gets 0 + 1 = 1, so a handle
    // is not null. Relaxed order is enough because only the uniqueness of the number matters and
    // no other data depends on it.
    return reinterpret_cast<void*>(s_uLastHandle.fetch_add(1, std::memory_order_relaxed) + 1);
}

// Tells an unset port, held as CHostPort's marker value, from a port that was really given, such
// as a written 5060.
bool IsDefaultPort(uint16_t uPort)
{
    return uPort == CHostPort::ms_uUSE_SIP_DEFAULT_DONT_OUTPUT_PORT;
}

// The first registrar of the user's registration, or null when it has none.
// The registrar lives in rspConfig: it is read while rspConfig holds the configuration.
const CHostPort* FirstRegistrar(ISceUserConfig* pUserConfig, CSharedPtr<IUaSspRegistrationConfig>& rspConfig)
{
    rspConfig = QueryShared<IUaSspRegistrationConfig>(pUserConfig, IID_IUaSspRegistrationConfig);
    if (rspConfig == nullptr)
    {
        return nullptr;
    }
    CVector<CHostPort*>* pvecRegistrars = rspConfig->GetRegistrarList();
    if (pvecRegistrars == nullptr || pvecRegistrars->GetSize() == 0)
    {
        return nullptr;
    }
    return (*pvecRegistrars)[0];
}

// The packet of the SIP call's current event, held (empty without).
CReleaseRefHold<const CSipPacket> HoldCurrentEventPacket(const CZezuzSipCall* pSipCall)
{
    const CSipPacket* pPacket = nullptr;
    if (pSipCall != nullptr)
    {
        pSipCall->GetCurrentEventPacket(pPacket);
    }
    // The hold takes over the pointer filled in above and releases it when it goes out of scope.
    // Without a SIP call or a current packet it is empty, so users check it for null.
    return AdoptShared<SRefReleasePolicy>(pPacket);
}
}  // namespace

// The session log, the settings and the activation service may each be null: the call then keeps
// no record, works without an account, or has no thread for messages and timers.
CZezuzDualModeCall::CZezuzDualModeCall(IZezuzDualModeCallManager* pCallManager, IZezuzDualModeCallMgr* pMgr,
                                       ICallAudioControl* pAudioControl, ISceUserConfig* pUserConfig,
                                       IActivationService* pActivation, CSessionLog* pSessionLog,
                                       ENetworkMode eNetworkMode, CZezuzSettings* pSettings)
    : m_spUserConfig(pUserConfig),
      m_pSettings(pSettings),
      m_pSipCall(nullptr),
      m_pRetiredSipCall(nullptr),
      m_eSipCallState(eIDLE),
      m_pGsmCall(nullptr),
      m_eGsmCallState(eIDLE),
      m_bConnectionDtmfPending(false),
      m_eNetworkMode(eNetworkMode),
      m_pCallManager(pCallManager),
      m_pMgr(pMgr),
      m_pAudioControl(pAudioControl),
      m_pSessionLog(pSessionLog),
      m_pLogEvent(nullptr),
      m_uLogStartMs(0),
      m_uActiveSipComponentsCount(0),
      m_bTerminationRequested(false),
      m_bEstablishmentPending(false),
      m_bNetworkLost(false),
      m_bNetworkLossReported(false),
      m_pvHandle(NewCallHandle()),
      m_pEndWatcher(nullptr)
{
    // A control call has no servicing thread of its own and is released at once.
    if (pActivation != nullptr)
    {
        const QvResult resTemp = Activate(pActivation);
        QvAssert(((int32_t)resTemp >= 0));
    }
    if (m_pSessionLog != nullptr)
    {
        // Without memory the call goes on unlogged, since each use of m_pLogEvent checks for null
        // first.
        m_pLogEvent = new (std::nothrow) ISessionLogEntryHandler::SLogEvent();
    }
}

CZezuzDualModeCall::~CZezuzDualModeCall()
{
    if (m_pEndWatcher != nullptr)
    {
        // Told first, while the members of this call are still intact.
        m_pEndWatcher->EvCallGoneA(this);
    }
    if (m_pSipCall != nullptr)
    {
        // Pairs with the report made in CreateSipCall. The retired call below needs none, because
        // ReleaseSipCall already made it when it retired the call.
        ReportEvSipComponentReleased();
        delete m_pSipCall;
        m_pSipCall = nullptr;
    }
    delete m_pRetiredSipCall;
    m_pRetiredSipCall = nullptr;
    if (m_pLogEvent != nullptr)
    {
        // A type of 0 means InitCallLogEvent never took effect, so there is nothing to record and
        // the event is freed here instead of being handed over.
        if (m_pLogEvent->uType != 0 && m_pSessionLog != nullptr)
        {
            // Whole seconds since InitCallLogEvent last took effect, cut off rather than rounded:
            // 65400 ms gives 65. An answered call counts from the answer, a placed SIP call from
            // its INVITE.
            m_pLogEvent->uDuration = static_cast<uint32_t>((CTimer::GetSystemUpTimeMs() - m_uLogStartMs) / 1000);
            m_pSessionLog->Add(m_pLogEvent);
        }
        else
        {
            delete m_pLogEvent;
        }
        m_pLogEvent = nullptr;
    }
    m_spUserConfig.Reset(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Set-up

QvResult CZezuzDualModeCall::Initialize(IUaSspCall* pCall)
{
    // Serves SIP mode only, where pCall is passed on to the new SIP call object. A wrong mode is
    // refused without touching the object.
    if (m_eNetworkMode != eSIP_NETWORK)
    {
        return resFE_INVALID_STATE;
    }
    const QvResult res = CreateSipCall(pCall);
    if (QV_FAILED(res))
    {
        // A failed creation also starts the release of this object, so the caller must not go on
        // using it after the error.
        LeaveNetworksAndRelease();
    }
    return res;
}

// Prepares the call for its network mode. In cellular mode it returns success even when no
// cellular instance exists; MakeCall then fails with resFE_INVALID_STATE. An empty rstrRemote
// leaves the remote party as it was.
QvResult CZezuzDualModeCall::Initialize(bool bObserve, const CString& rstrRemote)
{
    if (rstrRemote.GetSize() != 0)
    {
        m_strRemoteParty = rstrRemote;
    }
    if (m_eNetworkMode == eSIP_NETWORK)
    {
        const QvResult res = CreateSipCall(nullptr);
        if (QV_FAILED(res))
        {
            Finalize();
        }
        return res;
    }
    if (m_eNetworkMode == eGSM_NETWORK && m_pGsmCall == nullptr)
    {
        // A shared instance that this object does not own: it only sets and clears itself as
        // observer, and the destructor does not delete it.
        m_pGsmCall = CGsmCall::Instance();
        if (bObserve && m_pGsmCall != nullptr)
        {
            m_pGsmCall->SetObserver(this);
        }
    }
    return resS_OK;
}

// Makes this call the observer whatever its network mode is, and fetches the instance first when
// Initialize did not, as for a call that is not in cellular mode.
void CZezuzDualModeCall::AttachGsmCall()
{
    if (m_pGsmCall == nullptr)
    {
        m_pGsmCall = CGsmCall::Instance();
    }
    if (m_pGsmCall != nullptr)
    {
        m_pGsmCall->SetObserver(this);
    }
}

// Creates the one SIP call object this call may have at a time. A null pCall asks for a fresh
// call, as for dialling. ReleaseSipCall clears the pointer, after which another could be created.
QvResult CZezuzDualModeCall::CreateSipCall(IUaSspCall* pCall)
{
    if (m_pSipCall != nullptr)
    {
        QvTrace4(0, &g_stZevCall, "CZezuzDualModeCall()::CreateSipCall-Call Already created.");
        return resFE_INVALID_STATE;
    }
    QvAssert(m_eSipCallState == eIDLE);
    CSharedPtr<CZezuzAccountSettings> spAccount = GetActiveAccount();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    // SRTP is settled here, from the account active at this moment, and it is off when there is no
    // account.
    const bool bSrtp = pAccount != nullptr && pAccount->GetSrtpMode() == CZezuzAccountSettings::eSRTP_ON;
    m_pSipCall = new (std::nothrow)
        CZezuzSipCall(this, m_spUserConfig.Get(), bSrtp ? CZezuzSipCall::eSRTP_ENABLED : CZezuzSipCall::eSRTP_NONE,
                      pCall, m_pSettings);
    if (m_pSipCall == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // Reported only after the creation worked, so that each created report can be matched by one
    // released report.
    ReportEvSipComponentCreated();
    return resS_OK;
}

// The pointer is static and so applies to calls that already exist. Null stops the reports, while
// each call still keeps its own count.
void CZezuzDualModeCall::SetSipComponentInstanceManager(ISipComponentInstanceMgr* pMgr)
{
    ms_pSipComponentMgr = pMgr;
}

// ---------------------------------------------------------------------------------------------
// Dialled text and addresses

bool CZezuzDualModeCall::IsSipUri(const CString& rstrText)
{
    // One '@' or one letter is enough: "bob" and "12@pbx" count as URIs, "+49 (30) 12" does not.
    // An empty text gives false.
    for (const char* pc = rstrText.CStr(); *pc != '\0'; ++pc)
    {
        // The cast matters for bytes above 127: a negative char passed to isalpha is undefined
        // behaviour.
        if (*pc == '@' || isalpha(static_cast<unsigned char>(*pc)))
        {
            return true;
        }
    }
    return false;
}

// Turns typed text into a dialable number in a fixed order. With "49" to remove, "00" for the plus
// and "9" to prepend, "+49 (30) 12" is filtered to "+493012", loses the plus and then the prefix
// ("3012"), and becomes "003012" and finally "9003012". Anything that looks like a URI comes back
// unchanged.
CString CZezuzDualModeCall::TransformPhoneNumber(const CString& rstrNumber, bool bApplyDialRules,
                                                 CZezuzAccountSettings* pAccountSettings)
{
    QvAssert(bApplyDialRules == false || pAccountSettings != __null);
    if (IsSipUri(rstrNumber))
    {
        return rstrNumber;
    }
    CString strResult;
    for (const char* pc = rstrNumber.CStr(); *pc != '\0'; ++pc)
    {
        const char c = *pc;
        if ((c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || (c >= 'A' && c <= 'D'))
        {
            strResult = strResult + c;
        }
    }
    // The account is tested again beside the assertion, so that a build without assertions returns
    // the filtered number instead of using a null pointer.
    if (!bApplyDialRules || pAccountSettings == nullptr)
    {
        return strResult;
    }
    bool bPlus = false;
    // The plus is taken off before the prefix is compared, so the prefix to remove is matched
    // against what follows it.
    if (strResult.GetSize() != 0 && strResult.CStr()[0] == '+')
    {
        bPlus = true;
        strResult.Erase(0, 1);
    }
    const CString strRemove = pAccountSettings->GetDialPrefixToRemove();
    // The size test comes first so that only a complete prefix is removed. A number equal to the
    // prefix becomes empty here.
    if (strRemove.GetSize() != 0 && strResult.GetSize() >= strRemove.GetSize() &&
        strncmp(strResult.CStr(), strRemove.CStr(), strRemove.GetSize()) == 0)
    {
        strResult.Erase(0, strRemove.GetSize());
    }
    const CString strPlusAs = pAccountSettings->GetDialPlusAs();
    // When the account has no replacement text the plus stays removed, and "+4930" ends up as
    // "4930".
    if (bPlus && strPlusAs.GetSize() != 0)
    {
        strResult = strPlusAs + strResult;
    }
    const CString strPrepend = pAccountSettings->GetDialPrefixToPrepend();
    // Added last so that it stands in front of the plus replacement too.
    if (strPrepend.GetSize() != 0)
    {
        strResult = strPrepend + strResult;
    }
    return strResult;
}

// Tries three readings in turn: the text as a full address, the text with "sip:" in front if it
// holds an '@', and last a bare user at the first registrar. For "123", host "pbx", port 5070 and
// TCP shown in the contact, the third gives "<sip:123@pbx:5070;transport=tcp>".
QvResult CZezuzDualModeCall::BuildTargetAddress(const CString& rstrTarget, ISceUserConfig* pUserConfig,
                                                CZezuzAccountSettings* pAccount, CNameAddr& rAddress)
{
    if (ParseNameAddr(rstrTarget, rAddress))
    {
        return resS_OK;
    }
    if (strchr(rstrTarget.CStr(), '@') != nullptr && ParseNameAddr("sip:" + rstrTarget, rAddress))
    {
        return resS_OK;
    }
    CSharedPtr<IUaSspRegistrationConfig> spRegConfig;
    const CHostPort* pRegistrar = FirstRegistrar(pUserConfig, spRegConfig);
    // Without a registrar there is no domain to send a bare number to: an invalid target.
    if (pRegistrar == nullptr || pAccount == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    const char* pszScheme = "sip";
    const char* pszTransport = "";
    // TLS is asked for in one of two ways: by the sips scheme, or by the transport parameter when
    // the account insists on sip. Other transports than TLS and TCP add nothing.
    switch (pAccount->GetSipTransport())
    {
    case CZezuzAccountSettings::eTLS:
        if (pAccount->IsSipSchemeForced())
        {
            pszTransport = ";transport=tls";
        }
        else
        {
            pszScheme = "sips";
        }
        break;
    case CZezuzAccountSettings::eTCP:
        if (pAccount->IsTransportTcpAddedToContact())
        {
            pszTransport = ";transport=tcp";
        }
        break;
    default: break;
    }
    CString strPort;
    const uint16_t uPort = pRegistrar->GetPort();
    // Port 5060 is the default for sip and 0 is no usable port, so neither is written. Others are,
    // for instance ":5061".
    if (uPort != uSIP_PORT && uPort != 0)
    {
        strPort.Format(0, ":%u", static_cast<unsigned>(uPort));
    }
    CString strText;
    // The angle brackets keep ";transport=" a parameter of the URI. Without them a SIP parser
    // takes what follows the semicolon as a parameter of the header.
    strText.Format(0, "<%s:%s@%s%s%s>", pszScheme, rstrTarget.CStr(), pRegistrar->GetHost().CStr(), strPort.CStr(),
                   pszTransport);
    // pRegistrar points into this configuration, so it may be let go only now that host and port
    // are copied into strText.
    spRegConfig.Reset(nullptr);
    // A '#' may not stand unescaped in a SIP URI, so "*21#" becomes "*21%23". The search goes on 3
    // characters further, behind the inserted text, and ends when the returned position is not
    // inside the text.
    for (unsigned uPos = strText.FindSubstring(0, "#"); uPos < strText.GetSize();
         uPos = strText.FindSubstring(uPos + 3, "#"))
    {
        strText.Erase(uPos, 1);
        strText.Insert(uPos, 1, "%23", 3);
    }
    return ParseNameAddr(strText, rAddress) ? resS_OK : resFE_INVALID_ARGUMENT;
}

// Gives the text shown for a peer: just the user name if the address belongs to the registrar's
// own domain, otherwise scheme, user and host. An address without a SIP URI gives the unknown
// text.
CString CZezuzDualModeCall::BuildRemotePartyText(const CNameAddr& rAddress, ISceUserConfig* pUserConfig)
{
    CString strText = ms_szUNKNOWN_URI;
    const CSipUri* pUri = rAddress.InternalGetSipUri();
    if (pUri == nullptr)
    {
        return strText;
    }
    const CHostPort& rUriHostPort = pUri->GetHostPort();
    CSharedPtr<IUaSspRegistrationConfig> spRegConfig;
    const CHostPort* pRegistrar = FirstRegistrar(pUserConfig, spRegConfig);
    // Host names are compared without regard to case, as DNS names are.
    if (pRegistrar != nullptr && pRegistrar->GetHost().CaseInsCmp(rUriHostPort.GetHost().CStr()) == 0)
    {
        const uint16_t uUriPort = rUriHostPort.GetPort();
        const uint16_t uRegPort = pRegistrar->GetPort();
        const bool bSips = pUri->IsSecure();
        // Treats an unset port as the default of its scheme. A sip URI without port matches
        // registrar port 5060 but not 5061, while a sips URI without port matches 5061. A
        // registrar without port matches 5060 and 5061, but not 5070.
        const bool bSameDomain = uUriPort == uRegPort || (!bSips && IsDefaultPort(uUriPort) && uRegPort == uSIP_PORT) ||
                                 (IsDefaultPort(uRegPort) && uUriPort == uSIP_PORT) ||
                                 (bSips && IsDefaultPort(uUriPort) && uRegPort == uSIPS_PORT) ||
                                 (IsDefaultPort(uRegPort) && uUriPort == uSIPS_PORT);
        if (bSameDomain)
        {
            strText = pUri->GetUser();
        }
    }
    // Released only after the last use of pRegistrar, which lives in this configuration.
    spRegConfig.Reset(nullptr);
    // Still the starting text means no user name was taken, so the peer is outside the registrar's
    // domain or there is no registrar.
    if (strText == ms_szUNKNOWN_URI)
    {
        // The port is printed only when the URI really has one: "sip:123@pbx" against
        // "sip:123@pbx:5070".
        if (IsDefaultPort(rUriHostPort.GetPort()))
        {
            strText.Format(0, "%s:%s@%s", pUri->GetScheme(), pUri->GetUser().CStr(), rUriHostPort.GetHost().CStr());
        }
        else
        {
            strText.Format(0, "%s:%s@%s:%u", pUri->GetScheme(), pUri->GetUser().CStr(), rUriHostPort.GetHost().CStr(),
                           static_cast<unsigned>(rUriHostPort.GetPort()));
        }
    }
    return strText;
}

// Returns a shared pointer, which callers keep for as long as they use the raw pointer taken from
// it. It is empty without settings, and callers treat that as having no account.
CSharedPtr<CZezuzAccountSettings> CZezuzDualModeCall::GetActiveAccount() const
{
    return m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
}

// ---------------------------------------------------------------------------------------------
// Commands

QvResult CZezuzDualModeCall::MakeCall(const CString& rstrNumber, const CString& rstrName, bool bReserved)
{
    // Places the call on the network chosen by the mode. Whatever fails on the way, the tail of
    // the method clears both states and starts the release, so a failed result means the call is
    // over.
    QvAssert(IsCurrentExecutionContext());
    QvTrace4(0, &g_stZevCall, "CZezuzDualModeCall(%p)::MakeCall-%s (%s) reserved=%i", static_cast<void*>(this),
             rstrNumber.CStr(), rstrName.CStr(), bReserved ? 1 : 0);
    m_strRemoteParty = rstrNumber;
    QvResult res = resS_OK;
    if (m_eNetworkMode == eSIP_NETWORK)
    {
        CSharedPtr<CZezuzAccountSettings> spAccount = GetActiveAccount();
        CZezuzAccountSettings* pAccount = spAccount.Get();
        CNameAddr target;
        if (m_pSipCall == nullptr || pAccount == nullptr)
        {
            res = resFE_INVALID_STATE;
        }
        else if (QV_SUCCEEDED(BuildTargetAddress(TransformPhoneNumber(rstrNumber, true, pAccount), m_spUserConfig.Get(),
                                                 pAccount, target)))
        {
            // Set before Invite so that an event coming in early finds the calling state.
            // ChangeSipCallState notes a pending establishment only on the step from eCALLING to
            // eACTIVE.
            ChangeSipCallState(eCALLING);
            res = m_pSipCall->Invite(target);
            // Type 0x21 lacks the bit 0x04, so InitCallLogEvent lets no later type replace it.
            InitCallLogEvent(0x21);
        }
        else
        {
            QvTrace4(0, &g_stZevCall, "CZezuzDualModeCall(%p)::MakeCall-Invalid To Address.", static_cast<void*>(this));
            // Clears m_pSipCall, so the failure branch at the end of the method does not release
            // it a second time.
            ReleaseSipCall();
            res = resFE_INVALID_ARGUMENT;
        }
    }
    else if (m_eNetworkMode == eGSM_NETWORK)
    {
        ChangeGsmCallState(eCALLING);
        res = m_pGsmCall != nullptr ? m_pGsmCall->MakeCall(rstrNumber, CString()) : resFE_INVALID_STATE;
    }
    if (m_pLogEvent != nullptr)
    {
        // The log keeps the number as it was entered, not the one changed by the dial rules.
        m_pLogEvent->strNumber = rstrNumber;
        m_pLogEvent->strName = rstrName;
    }
    if (QV_FAILED(res))
    {
        if (m_pSipCall != nullptr)
        {
            ReleaseSipCall();
        }
        // Both states are idle before the release starts, so nothing later takes the call for one
        // still under way.
        m_eSipCallState = eIDLE;
        m_eGsmCallState = eIDLE;
        LeaveNetworksAndRelease();
    }
    return res;
}

QvResult CZezuzDualModeCall::MakeDirectGsmCall(const CString& rstrNumber)
{
    // A call built without an activation service has no thread of its own, so the thread check is
    // waived for it.
    QvAssert(IsCurrentExecutionContext() || m_pActivationService == nullptr);
    if (m_pGsmCall == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    QvAssert(m_eGsmCallState == eIDLE);
    ChangeGsmCallState(eCALLING);
    return m_pGsmCall->MakeCall(rstrNumber, CString());
}

// Answers the side that is ringing and looks at SIP first. If neither rings, only the timer is
// stopped.
void CZezuzDualModeCall::Answer()
{
    QvAssert(IsCurrentExecutionContext());
    // Stopped before the state changes, because the timer's handler expects the cellular call to
    // be still ringing.
    StopTimer(eRINGING_TIMEOUT_TIMER);
    if (m_pSipCall != nullptr && m_eSipCallState == eRINGING)
    {
        ChangeSipCallState(eANSWERING);
        m_pSipCall->Answer();
        // Replaces the 0x24 set when the call came in and restarts the clock, so the logged
        // duration leaves out the ringing.
        InitCallLogEvent(0x22);
    }
    else if (m_pGsmCall != nullptr && m_eGsmCallState == eRINGING)
    {
        ChangeGsmCallState(eANSWERING);
        m_pGsmCall->AnswerIncomingCall();
        InitCallLogEvent(0x12);
    }
}

// Does nothing and still reports success unless an active SIP call exists, so the result does not
// tell whether a hold was asked for. Resume works the same way.
QvResult CZezuzDualModeCall::Hold()
{
    if (m_eNetworkMode == eSIP_NETWORK && m_pSipCall != nullptr && m_eSipCallState == eACTIVE)
    {
        return m_pSipCall->Hold();
    }
    return resS_OK;
}

QvResult CZezuzDualModeCall::Resume()
{
    if (m_eNetworkMode == eSIP_NETWORK && m_pSipCall != nullptr && m_eSipCallState == eACTIVE)
    {
        return m_pSipCall->Resume();
    }
    return resS_OK;
}

void CZezuzDualModeCall::SendDtmf(const CString& rstrDigits)
{
    QvAssert(IsCurrentExecutionContext());
    QvTrace4(0, &g_stZevCall, "CZezuzDualModeCall(%p)::SendDtmf-Will send %s", static_cast<void*>(this),
             rstrDigits.CStr());
    if (m_pSipCall != nullptr)
    {
        CSharedPtr<CZezuzAccountSettings> spAccount = GetActiveAccount();
        CZezuzAccountSettings* pAccount = spAccount.Get();
        // Without an account the digits go as RTP telephone events.
        const int32_t eMethod =
            pAccount != nullptr ? pAccount->GetDtmfTransportMethod() : CZezuzAccountSettings::eRTP_NTE;
        m_pSipCall->SendDtmf(static_cast<IEndpointAudioConfig::EEventTransport>(eMethod), rstrDigits);
    }
    else if (m_pGsmCall != nullptr)
    {
        m_pGsmCall->SendDTMFTones(rstrDigits);
    }
}

// Tells the manager of the end once the caller has set its state. Callers pass a local copy of the
// remote party, so the text stays valid even if the manager's callback leads to a change of the
// member.
void CZezuzDualModeCall::ReportCallTermination(const char* pszPeer, ECallTerminatedReason eReason)
{
    if (m_pMgr != nullptr)
    {
        if (m_bNetworkLost)
        {
            // A call lost with the network ends as a failure the user is told about.
            m_bNetworkLossReported = true;
            m_pMgr->EvFailedA(this, pszPeer, 1005, nullptr);
        }
        else
        {
            m_pMgr->EvTerminatedA(this, pszPeer, eReason);
        }
    }
    // From here on a late media event can no longer tell the audio control that media is
    // established.
    m_pAudioControl = nullptr;
}

// Ends the call by the step it has reached: refuse at once for two special reasons, release if
// nothing is under way, reject while ringing, hang up otherwise. Except in the idle case the
// object stays until an end event leads to Finalize.
void CZezuzDualModeCall::Terminate(bool bDetach, ECallTerminatedReason eReason)
{
    QvAssert(IsCurrentExecutionContext());
    // EvFailed reads this flag to report a wanted end as a normal termination rather than a
    // failure.
    m_bTerminationRequested = true;
    if (bDetach)
    {
        m_pMgr = nullptr;
    }
    // For these two reasons the manager hears of the end before the refusal is sent. The reply is
    // 486 (Busy Here) if another call is in progress and 603 (Decline) without audio input.
    if (eReason == eCALL_TERMINATED_NO_AUDIO_INPUT || eReason == eCALL_TERMINATED_CALL_IN_PROGRESS)
    {
        ChangeSipCallState(eTERMINATING);
        const CString strRemote = m_strRemoteParty;
        ReportCallTermination(strRemote.CStr(), eReason);
        m_pCallManager = nullptr;
        if (m_pSipCall != nullptr)
        {
            m_pSipCall->Reject(eReason == eCALL_TERMINATED_CALL_IN_PROGRESS ? 486 : 603, nullptr);
        }
        return;
    }
    // No network event will come for a call that never started, so the release has to begin here.
    if (m_eSipCallState == eIDLE && m_eGsmCallState == eIDLE)
    {
        if (eReason == eCALL_TERMINATED_REPLACED && m_pSipCall != nullptr)
        {
            ReleaseSipCall();
        }
        Finalize();
        return;
    }
    // No report is made in this branch: the SIP call's end event does that after the refusal.
    if (m_eSipCallState == eRINGING)
    {
        ChangeSipCallState(eTERMINATING);
        if (m_pSipCall != nullptr)
        {
            m_pSipCall->Reject(eReason == eCALL_TERMINATED_BUSY ? 486 : 603, nullptr);
        }
    }
    else if (m_eSipCallState != eIDLE && m_eSipCallState != eTERMINATING && m_pMgr != nullptr)
    {
        ChangeSipCallState(eTERMINATING);
        QvTrace4(0, &g_stZevCall, "CZezuzDualModeCall(%p)::Terminate-Terminate SIP call", static_cast<void*>(this));
        if (m_pSipCall != nullptr)
        {
            m_pSipCall->Terminate();
        }
        const CString strRemote = m_strRemoteParty;
        ReportCallTermination(strRemote.CStr(), eReason);
        m_pCallManager = nullptr;
    }
    if (m_pGsmCall != nullptr)
    {
        // Idle and terminating calls are left alone, so a repeated Terminate does not ask the
        // cellular call to end twice.
        if (m_eGsmCallState == eRINGING)
        {
            ChangeGsmCallState(eTERMINATING);
            m_pGsmCall->RejectCall();
        }
        else if (m_eGsmCallState != eIDLE && m_eGsmCallState != eTERMINATING)
        {
            ChangeGsmCallState(eTERMINATING);
            m_pGsmCall->Terminate();
        }
    }
}

void CZezuzDualModeCall::WiFiLost()
{
    QvAssert(IsCurrentExecutionContext());
    if (m_eNetworkMode == eSIP_NETWORK)
    {
        // Has to be set before Terminate, since ReportCallTermination reads it to choose the
        // failure report over the normal one.
        m_bNetworkLost = true;
        Terminate(false, eCALL_TERMINATED_NORMAL);
        // Terminate reports only on some of its paths, for example not for a ringing call. The
        // flag fills that gap without telling the manager twice.
        if (!m_bNetworkLossReported && m_pMgr != nullptr)
        {
            m_bNetworkLossReported = true;
            const CString strRemote = m_strRemoteParty;
            m_pMgr->EvFailedA(this, strRemote.CStr(), 1005, nullptr);
        }
        m_pAudioControl = nullptr;
        // The failure is reported and the BYE sent: its answer, if any comes, changes nothing, so
        // the call and its media end now instead of when the BYE times out (32 s, after the
        // engine's shutdown when the engine stops).
        if (m_pSipCall != nullptr)
        {
            m_pSipCall->EndNow();
        }
    }
    else
    {
        QvTrace4(0, &g_stZevCall, "CZezuzDualModeCall(%p)::WiFiLost-No SIP call", static_cast<void*>(this));
    }
}

void CZezuzDualModeCall::HangUpForStop()
{
    QvAssert(IsCurrentExecutionContext());
    if (m_eNetworkMode != eSIP_NETWORK)
    {
        // Outside SIP mode WiFiLost only writes its trace.
        WiFiLost();
        return;
    }
    // Unlike in WiFiLost the network-lost flag is not set here, so this end reaches the manager as
    // a termination and not as failure 1005.
    Terminate(false, eCALL_TERMINATED_NORMAL);
    m_pAudioControl = nullptr;
    // The BYE or the refusal is sent: nothing its answer brings changes the end, and the engine
    // may be stopping.
    if (m_pSipCall != nullptr)
    {
        m_pSipCall->EndNow();
    }
}

// Blind transfer to typed text. The text skips TransformPhoneNumber, so the dial rules do not
// apply, and a target that cannot be turned into an address ends the request without a report.
void CZezuzDualModeCall::Transfer(const CString& rstrTarget)
{
    if (m_eNetworkMode != eSIP_NETWORK || m_pSipCall == nullptr)
    {
        return;
    }
    CNameAddr target;
    // The temporary account pointer lives until the end of the whole condition, so the account
    // stays held while BuildTargetAddress uses it.
    if (QV_SUCCEEDED(BuildTargetAddress(rstrTarget, m_spUserConfig.Get(), GetActiveAccount().Get(), target)))
    {
        m_pSipCall->Transfer(target);
    }
}

// Joins two existing calls, which needs a SIP call object on both sides. Otherwise nothing
// happens.
void CZezuzDualModeCall::Transfer(CZezuzDualModeCall* pTarget)
{
    if (pTarget != nullptr && m_eNetworkMode == eSIP_NETWORK && pTarget->m_eNetworkMode == eSIP_NETWORK &&
        m_pSipCall != nullptr && pTarget->m_pSipCall != nullptr)
    {
        m_pSipCall->Transfer(pTarget->m_pSipCall);
    }
}

// Only the state of the current network mode counts, so a leftover state of the other network has
// no influence.
bool CZezuzDualModeCall::IsActive() const
{
    return (m_eNetworkMode == eSIP_NETWORK && m_eSipCallState == eACTIVE) ||
           (m_eNetworkMode == eGSM_NETWORK && m_eGsmCallState == eACTIVE);
}

bool CZezuzDualModeCall::IsRinging() const
{
    return (m_eNetworkMode == eSIP_NETWORK && m_eSipCallState == eRINGING) ||
           (m_eNetworkMode == eGSM_NETWORK && m_eGsmCallState == eRINGING);
}

// Not the opposite of IsActive: once LeaveNetworksAndRelease has set the unknown mode this is
// false, although both states may be idle.
bool CZezuzDualModeCall::IsIdle() const
{
    return (m_eNetworkMode == eSIP_NETWORK && m_eSipCallState == eIDLE) ||
           (m_eNetworkMode == eGSM_NETWORK && m_eGsmCallState == eIDLE);
}

void CZezuzDualModeCall::Finalize()
{
    QvTrace4(0, &g_stZevCall,
             "CZezuzDualModeCall(%p)::Finalize-m_eNetworkMode = %i, m_eGsmCallState = %i, m_eSipCallState = %i, "
             "m_pGsmCall = %p",
             static_cast<void*>(this), m_eNetworkMode, m_eGsmCallState, m_eSipCallState,
             static_cast<void*>(m_pGsmCall));
    // A call still up on either network keeps the object alive. The handler that later sets the
    // last state to idle has to call Finalize again.
    if (m_eGsmCallState != eIDLE || m_eSipCallState != eIDLE)
    {
        QvTrace4(0, &g_stZevCall,
                 "CZezuzDualModeCall(%p)::Finalize-Can not Release because the SIP or GSM calls are still active.",
                 static_cast<void*>(this));
        return;
    }
    // Several ends may meet (a failure while terminating): the object is released once.
    if (IsReleaseStarted())
    {
        return;
    }
    LeaveNetworksAndRelease();
}

// Has no guard against a second run; Finalize checks IsReleaseStarted for that. A direct caller
// has to be sure that no release has begun.
void CZezuzDualModeCall::LeaveNetworksAndRelease()
{
    if (m_pGsmCall != nullptr)
    {
        // The cellular instance outlives this call, so it must lose the pointer to it before the
        // release.
        m_pGsmCall->SetObserver(nullptr);
    }
    ChangeNetworkMode(eUNKNOWN_NETWORK);
    Release();
}

void CZezuzDualModeCall::SetNetworkMode(ENetworkMode eMode)
{
    ChangeNetworkMode(eMode);
}

// ---------------------------------------------------------------------------------------------
// Events of the SIP call

void CZezuzDualModeCall::EvCalled(CZezuzSipCall*, const CNameAddr& rFrom, const CNameAddr& rTo)
{
    const CString strPeer = BuildRemotePartyText(rFrom, m_spUserConfig.Get());
    // A remote party already given to Initialize is kept. The log and the report below use the
    // address from the SIP call in any case.
    if (m_strRemoteParty.GetSize() == 0)
    {
        m_strRemoteParty = strPeer;
    }
    const CString strDisplayName = DisplayNameOf(rFrom);
    if (m_pLogEvent != nullptr)
    {
        m_pLogEvent->strNumber = strPeer;
        m_pLogEvent->strName = strDisplayName;
    }
    CString strToName = rTo.GetDisplayName();
    const CSipUri* pToUri = rTo.InternalGetSipUri();
    QvTrace4(0, &g_stZevCall, "CZezuzDualModeCall(%p)::EvCalledA-New call from %s (%s) to %s (%s)",
             static_cast<void*>(this), strDisplayName.CStr(), strPeer.CStr(), strToName.CStr(),
             pToUri != nullptr ? pToUri->GetUser().CStr() : ms_szUNKNOWN_URI);
    // The state stays idle until this message is handled, and only then does the phone ring. If
    // the SIP call object is gone by that time, the message does nothing.
    PostMessage(false, eMSG_RING, nullptr);
    // This type has the bit 0x04, which lets Answer replace it. Unanswered, the record keeps it
    // and so counts as missed.
    InitCallLogEvent(0x24);
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvCalledA(this, strPeer.CStr(), strDisplayName.CStr());
    }
}

// Looks in a repeated INVITE for a P-Asserted-Identity header, which names the party the network
// vouches for, for instance after a transfer on the far side. Only the shown name is reported;
// m_strRemoteParty stays as it is.
void CZezuzDualModeCall::EvReInvited(CZezuzSipCall* pSipCall)
{
    const CReleaseRefHold<const CSipPacket> spPacket = HoldCurrentEventPacket(pSipCall);
    if (spPacket == nullptr)
    {
        return;
    }
    const CSipHeader* pHeader = spPacket->GetHeaderList().Get(eHDR_P_ASSERTED_IDENTITY, nullptr, 0);
    if (pHeader != nullptr && m_pMgr != nullptr)
    {
        CString strName = pHeader->GetInternalNameAddr().GetDisplayName();
        CStringHelper::QuotedStringToString(strName);
        CStringHelper::AdaptForDisplay(strName);
        // An empty name is passed as null, so the manager can tell that there is none to show.
        m_pMgr->EvRemotePartyUpdateA(this, strName.GetSize() != 0 ? strName.CStr() : nullptr);
    }
}

void CZezuzDualModeCall::EvProgress(CZezuzSipCall*, uint16_t uStatusCode, bool bEarlyMedia)
{
    QvTrace4(0, &g_stZevCall, "CZezuzDualModeCall(%p)::EvProgress-Peer=%s state=%s.", static_cast<void*>(this),
             m_strRemoteParty.CStr(), QvGetDefaultReasonPhrase(uStatusCode));
    if (m_pMgr != nullptr)
    {
        const CString strRemote = m_strRemoteParty;
        m_pMgr->EvProgressA(this, strRemote.CStr(), bEarlyMedia);
    }
}

void CZezuzDualModeCall::EvAnswered(CZezuzSipCall* pSipCall)
{
    // Coming from eCALLING this also marks the establishment as pending. The manager hears of it
    // separately, when EvMediaDirectionUpdate brings active media.
    ChangeSipCallState(eACTIVE);
    if (m_pMgr == nullptr)
    {
        return;
    }
    const CString strRemote = m_strRemoteParty;
    m_pMgr->EvAnsweredA(this, strRemote.CStr());
    const CReleaseRefHold<const CSipPacket> spPacket = HoldCurrentEventPacket(pSipCall);
    // Checked again because the callback before it may have detached the manager through
    // Terminate.
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvInviteFinalResponseReceived(spPacket.Get());
    }
}

void CZezuzDualModeCall::EvMediaDirectionUpdate(CZezuzSipCall*, EMediaTransportMode eMode)
{
    const char* pszMode = "Unknow";
    switch (static_cast<uint32_t>(eMode))
    {
    case 0:
    case 1: pszMode = "Inactive"; break;
    case 2: pszMode = "Remotely held"; break;
    case 3: pszMode = "Locally held"; break;
    case 4: pszMode = "Active"; break;
    default: break;
    }
    // Mode 4 counts as established only the first time after ringing or being answered. When a
    // held call is resumed the flag is already clear, so nothing is reported again.
    if (static_cast<uint32_t>(eMode) == 4 && m_eSipCallState != eIDLE && m_bEstablishmentPending)
    {
        m_bEstablishmentPending = false;
        // Taken before the callbacks, which may change the state.
        const bool bWasRinging = m_eSipCallState == eRINGING || m_eSipCallState == eANSWERING;
        if (m_pMgr != nullptr)
        {
            const CString strRemote = m_strRemoteParty;
            m_pMgr->EvCallEstablishedA(this, strRemote.CStr(),
                                       m_eSipCallState != eCALLING && m_eSipCallState != eTERMINATING);
        }
        if (m_pAudioControl != nullptr)
        {
            m_pAudioControl->EvMediaEstablished(
                m_eNetworkMode, m_pCallManager != nullptr ? m_pCallManager->GetCurrentCallCount() : 0, bWasRinging);
        }
    }
    // Any media mode ends the answering state, a held or inactive one too. It comes after the
    // report above, which needs the old state.
    if (m_eSipCallState == eANSWERING)
    {
        ChangeSipCallState(eACTIVE);
    }
    QvTrace4(0, &g_stZevCall, "CZezuzDualModeCall(%p)::EvMediaDirectionUpdateA-Peer=%s State=%s.",
             static_cast<void*>(this), m_strRemoteParty.CStr(), pszMode);
}

void CZezuzDualModeCall::EvFailed(CZezuzSipCall* pSipCall)
{
    // The call has already ended and given up its SIP object, so a late event must not report a
    // second end.
    if (m_eSipCallState == eIDLE && m_pSipCall == nullptr)
    {
        return;
    }
    CReleaseRefHold<const CSipPacket> spPacket = HoldCurrentEventPacket(pSipCall);
    const CSipPacket* pPacket = spPacket.Get();
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvInviteFinalResponseReceived(pPacket);
    }
    // Needed before Finalize, which refuses to release while a state is not idle.
    ChangeSipCallState(eIDLE);
    if (m_eNetworkMode != eGSM_NETWORK)
    {
        if (m_pMgr != nullptr)
        {
            // These values stay, code 0 and an empty reason, when the failure came without a
            // response, such as after a timeout.
            int nCode = 0;
            CString strReason;
            const CSipStatusLine* pStatus = pPacket != nullptr ? pPacket->GetStatusLine() : nullptr;
            if (pStatus != nullptr)
            {
                nCode = pStatus->GetStatusCode();
                strReason = pStatus->GetReasonPhrase();
            }
            const CString strRemote = m_strRemoteParty;
            // A hang-up before the answer also ends in a failure response, typically 487 (Request
            // Terminated). The user asked for it, so it is reported as a normal end.
            if (m_bTerminationRequested)
            {
                m_pMgr->EvTerminatedA(this, strRemote.CStr(), eCALL_TERMINATED_NORMAL);
            }
            else
            {
                m_pMgr->EvFailedA(this, strRemote.CStr(), nCode, strReason.CStr());
            }
        }
        // The packet's reference is given up before the release of this object begins.
        spPacket.Reset(nullptr);
        Finalize();
    }
    spPacket.Reset(nullptr);
    if (m_pSipCall != nullptr)
    {
        ReleaseSipCall();
    }
}

void CZezuzDualModeCall::EvTerminated(CZezuzSipCall* pSipCall)
{
    if (m_eSipCallState == eIDLE && m_pSipCall == nullptr)
    {
        return;
    }
    // A call the user knows of (placed, ringing or up) that ended because the far end's media and
    // ours have no codec in common fails with that reason, so that the user is told why; 488 is
    // the cause the call's BYE gave.
    const bool bIncompatible = m_eSipCallState != eIDLE && pSipCall != nullptr && pSipCall->EndedForIncompatibleMedia();
    // Must follow the line above, which needs the old state, and precede Finalize, which needs the
    // idle one.
    ChangeSipCallState(eIDLE);
    if (m_pMgr != nullptr)
    {
        const CString strRemote = m_strRemoteParty;
        if (bIncompatible)
        {
            m_pMgr->EvFailedA(this, strRemote.CStr(), 488, "Incompatible media");
        }
        else
        {
            m_pMgr->EvTerminatedA(this, strRemote.CStr(), eCALL_TERMINATED_NORMAL);
        }
    }
    if (m_pSipCall != nullptr)
    {
        ReleaseSipCall();
    }
    Finalize();
}

void CZezuzDualModeCall::EvReplaces(IUaSspCall* pReplaced, const CNameAddr& rFrom, const CNameAddr& rTo)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvReplaces(this, pReplaced, rFrom, rTo);
    }
}

void CZezuzDualModeCall::EvRemotePartyUpdate(const CNameAddr& rAddress)
{
    const CString strPeer = BuildRemotePartyText(rAddress, m_spUserConfig.Get());
    // Later reports name the new peer, while the log record keeps the number it was given at the
    // start.
    m_strRemoteParty = strPeer;
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvRemotePartyUpdateA(this, strPeer.CStr());
    }
}

void CZezuzDualModeCall::EvTransfereeTransferResult(ETransferResult eResult)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvTransfereeTransferResult(this, eResult);
    }
}

void CZezuzDualModeCall::EvTransferorTransferResult(ETransferResult eResult, uint16_t uStatusCode)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvTransferorTransferResult(this, eResult, uStatusCode);
    }
}

// ---------------------------------------------------------------------------------------------
// Cellular events

void CZezuzDualModeCall::EvCallStateChange(IGsmCallMgr::ECallState eState)
{
    // Runs in the context of the cellular call and only forwards the event to the servicing
    // thread. After the end no further events are wanted, so the observer is removed at once.
    if (eState == eGSM_ENDED && m_pGsmCall != nullptr)
    {
        m_pGsmCall->SetObserver(nullptr);
    }
    IGsmCall::SGsmCallInfo* pInfo = nullptr;
    if ((eState == eGSM_INCOMING || eState == eGSM_ACTIVE) && m_pGsmCall != nullptr)
    {
        // Copied now because the message is handled later, when the cellular call's information
        // may have changed. If memory is short the event still goes out, with a null pointer.
        pInfo = new (std::nothrow) IGsmCall::SGsmCallInfo(m_pGsmCall->GetCallInfo());
    }
    // On success the message carries the ownership of pInfo and its handler deletes it; on failure
    // it is deleted here.
    if (QV_FAILED(EventDrivenPosting::Post(*this, false, eMSG_GSM_CALL_STATE, static_cast<int32_t>(eState), pInfo)))
    {
        delete pInfo;
    }
}

void CZezuzDualModeCall::EvSendDtmfCompleted(int nResult)
{
    EventDrivenPosting::PostReport(*this, eMSG_GSM_DTMF_COMPLETED, static_cast<int32_t>(nResult));
}

void CZezuzDualModeCall::InternalEvCallStateChange(IGsmCallMgr::ECallState eState, IGsmCall::SGsmCallInfo* pInfo)
{
    if (m_pGsmCall == nullptr)
    {
        return;
    }
    const CString strRemote = m_strRemoteParty;
    switch (eState)
    {
    case eGSM_INCOMING:
        // A repeated incoming event must not put a call that is being answered back to ringing.
        if (m_eNetworkMode == eGSM_NETWORK && m_eGsmCallState != eANSWERING)
        {
            if (m_pLogEvent != nullptr)
            {
                m_pLogEvent->strNumber = m_strRemoteParty;
            }
            ChangeGsmCallState(eRINGING);
            if (m_pMgr != nullptr)
            {
                const char* pszName =
                    (pInfo != nullptr && pInfo->strName.GetSize() != 0) ? pInfo->strName.CStr() : nullptr;
                m_pMgr->EvCalledA(this, strRemote.CStr(), pszName);
            }
            InitCallLogEvent(0x14);
            // Limits the ringing of the cellular call. On expiry EvTimerServiceMgrAwaken reports
            // the end and finalizes, and Answer stops the timer.
            if (QV_FAILED(
                    StartTimer(eRINGING_TIMEOUT_TIMER, uRINGING_TIMEOUT_MS, nullptr, ITimerService::ePERIODICITY_ONCE)))
            {
                QvTrace2(0, &g_stZevCall,
                         "CZezuzDualModeCall(%p)::InternalEvCallStateChange-Timer eRINGING_TIMEOUT_TIMER not started.",
                         static_cast<const void*>(this));
            }
        }
        break;
    case eGSM_ALERTING:
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvProgressA(this, strRemote.CStr(), true);
        }
        break;
    case eGSM_FAILED:
    case eGSM_REJECTED:
        ChangeGsmCallState(eIDLE);
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvFailedA(this, strRemote.CStr(), eState == eGSM_FAILED ? 1003 : 1004, nullptr);
        }
        Finalize();
        break;
    case eGSM_ACTIVE:
    {
        // A late active event does not revive a call that is already being ended.
        if (m_eNetworkMode == eGSM_NETWORK && m_eGsmCallState != eTERMINATING)
        {
            ChangeGsmCallState(eACTIVE);
        }
        const bool bFlag = pInfo != nullptr && pInfo->bFlag2;
        if (m_pMgr != nullptr)
        {
            if (bFlag)
            {
                m_pMgr->EvCallEstablishedA(this, strRemote.CStr(), true);
            }
            else
            {
                m_pMgr->EvAnsweredA(this, strRemote.CStr());
            }
        }
        if (m_pAudioControl != nullptr)
        {
            m_pAudioControl->EvMediaEstablished(
                m_eNetworkMode, m_pCallManager != nullptr ? m_pCallManager->GetCurrentCallCount() : 0, bFlag);
        }
        break;
    }
    case eGSM_ENDED:
        ChangeGsmCallState(eIDLE);
        if (m_eNetworkMode == eGSM_NETWORK)
        {
            // Reported only in cellular mode; for a call in another mode just the cellular state
            // is reset.
            ReportCallTermination(strRemote.CStr(), eCALL_TERMINATED_NORMAL);
            Finalize();
        }
        break;
    default: break;
    }
}

void CZezuzDualModeCall::InternalEvSendDtmfCompleted(int nResult)
{
    // Reports once for each time the flag was set. A negative result leaves it set, so a later
    // success can still be reported.
    if (m_bConnectionDtmfPending && m_eGsmCallState == eACTIVE && nResult >= 0)
    {
        m_bConnectionDtmfPending = false;
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvConnectionDtmfsSent();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Servicing thread

void CZezuzDualModeCall::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eMSG_RING:
        // Guards against the time between posting and handling: the call may have been dropped or
        // moved on meanwhile.
        if (m_pSipCall != nullptr && m_eSipCallState == eIDLE)
        {
            ChangeSipCallState(eRINGING);
            m_bEstablishmentPending = true;
            m_pSipCall->Ring();
            StartNoAnswerTimer();
        }
        break;
    case eMSG_GSM_CALL_STATE:
    {
        int32_t nState = 0;
        IGsmCall::SGsmCallInfo* pInfo = nullptr;
        if (pParameters != nullptr)
        {
            // Read in the order in which EvCallStateChange posted them, state first and then the
            // pointer. The pointer itself travels in the message, so the object is deleted here
            // after use.
            pParameters->Extract(&nState, sizeof(nState));
            pParameters->Extract(&pInfo, sizeof(pInfo));
        }
        InternalEvCallStateChange(static_cast<IGsmCallMgr::ECallState>(nState), pInfo);
        delete pInfo;
        break;
    }
    case eMSG_GSM_DTMF_COMPLETED:
    {
        // As a signed number this is -2147483647, so a message without parameters counts as a
        // failed result.
        int32_t nResult = static_cast<int32_t>(0x80000001u);
        if (pParameters != nullptr)
        {
            pParameters->Extract(&nResult, sizeof(nResult));
        }
        InternalEvSendDtmfCompleted(nResult);
        break;
    }
    case eMSG_DELETE_SIP_CALL:
        // By now the SIP call's own event handler has returned, so it can be deleted. Nothing
        // happens if a later retirement already deleted it and left the pointer null.
        delete m_pRetiredSipCall;
        m_pRetiredSipCall = nullptr;
        break;
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

void CZezuzDualModeCall::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void*)
{
    // A stopped timer also wakes this method, but it has not expired.
    if (bStopped)
    {
        return;
    }
    if (uTimerId == eNO_ANSWER_TIMER)
    {
        EvNoAnswerLimitReached();
        return;
    }
    QvAssert(uTimerId == eRINGING_TIMEOUT_TIMER && m_eGsmCallState == eRINGING);
    // Repeats the assertion as a real check, so a timer that fires after the ringing is over
    // changes nothing.
    if (uTimerId != eRINGING_TIMEOUT_TIMER || m_eGsmCallState != eRINGING)
    {
        return;
    }
    ChangeGsmCallState(eIDLE);
    const CString strRemote = m_strRemoteParty;
    ReportCallTermination(strRemote.CStr(), eCALL_TERMINATED_NORMAL);
    Finalize();
}

// ---------------------------------------------------------------------------------------------
// State, log and components

void CZezuzDualModeCall::ChangeSipCallState(EInternalCallState eNew)
{
    QvTrace4(0, &g_stZevCall, "CZezuzDualModeCall(%p)::ChangeSipCallState-Changing state from %s to %s",
             static_cast<void*>(this), StateName(m_eSipCallState), StateName(eNew));
    // Only a placed call sets the flag here; for an incoming one the ring message sets it.
    if (m_eSipCallState == eCALLING && eNew == eACTIVE)
    {
        m_bEstablishmentPending = true;
    }
    // Each way out of ringing passes here, be it answer, refusal or failure, so callers need not
    // stop the timer themselves.
    if (m_eSipCallState == eRINGING && eNew != eRINGING)
    {
        StopTimer(eNO_ANSWER_TIMER);
    }
    m_eSipCallState = eNew;
}

void CZezuzDualModeCall::StartNoAnswerTimer()
{
    const uint32_t uLimitS =
        m_pSettings != nullptr ? m_pSettings->GetNoAnswerLimitS() : CZezuzSettings::ms_uDEFAULT_NO_ANSWER_LIMIT_S;
    // A limit of 0 means ringing without end. The product is taken in 64 bits, since in 32 bits a
    // limit above 4294967 s would overflow: 30 s gives 30000 ms. A timer that fails to start does
    // not end the call.
    if (uLimitS != 0 &&
        QV_FAILED(StartTimer(eNO_ANSWER_TIMER, uint64_t{uLimitS} * 1000u, nullptr, ITimerService::ePERIODICITY_ONCE)))
    {
        QvTrace2(0, &g_stZevCall, "CZezuzDualModeCall(%p)::StartNoAnswerTimer-No timer; the call rings until it ends.",
                 static_cast<void*>(this));
    }
}

void CZezuzDualModeCall::EvNoAnswerLimitReached()
{
    // The call may have been answered or ended just as the timer fired.
    if (m_eSipCallState != eRINGING || m_pSipCall == nullptr)
    {
        return;
    }
    QvTrace4(0, &g_stZevCall, "CZezuzDualModeCall(%p)::EvNoAnswerLimitReached-Refusing the unanswered call.",
             static_cast<void*>(this));
    // As a decline by the user: the SIP call's end reports it, and the log record keeps the
    // missed type it got when the call began to ring.
    m_bTerminationRequested = true;
    ChangeSipCallState(eTERMINATING);
    // 480 (Temporarily Unavailable) tells the caller that nobody answered, as opposed to the 486
    // or 603 of a refusal in Terminate.
    m_pSipCall->Reject(480, nullptr);
}

void CZezuzDualModeCall::ChangeGsmCallState(EInternalCallState eNew)
{
    QvTrace4(0, &g_stZevCall, "CZezuzDualModeCall(%p)::ChangeGsmCallState-Changing state from %s to %s",
             static_cast<void*>(this), StateName(m_eGsmCallState), StateName(eNew));
    m_eGsmCallState = eNew;
}

void CZezuzDualModeCall::ChangeNetworkMode(ENetworkMode eNew)
{
    QvTrace4(0, &g_stZevCall, "CZezuzDualModeCall(%p)::ChangeNetworkMode-Changing mode from %s to %s",
             static_cast<void*>(this), ModeName(m_eNetworkMode), ModeName(eNew));
    m_eNetworkMode = eNew;
}

void CZezuzDualModeCall::InitCallLogEvent(unsigned uType)
{
    // A type may be set when there is none yet or when the present one has the bit 0x04. So 0x24
    // can become 0x22 on answering, but 0x21 and 0x22 stay, since 0x22 & 0x04 is 0.
    if (m_pLogEvent == nullptr || (m_pLogEvent->uType != 0 && (m_pLogEvent->uType & 0x04) == 0))
    {
        return;
    }
    m_uLogStartMs = CTimer::GetSystemUpTimeMs();
    StampLogEvent(*m_pLogEvent);
    m_pLogEvent->uType = uType;
}

void CZezuzDualModeCall::StampLogEvent(ISessionLogEntryHandler::SLogEvent& rEvent)
{
    CTime now;
    unsigned short uYear = 0, uMonth = 0, uDay = 0, uHour = 0, uMinute = 0, uSecond = 0, uMs = 0;
    now.GetDateAndTime(uYear, uMonth, uDay, uHour, uMinute, uSecond, uMs, false);
    // A year up to 2009 is taken as a clock not set yet. This is only traced, and the record still
    // gets that date.
    if (uYear <= 2009)
    {
        QvTrace4(0, &g_stZevCall, "CZezuzDualModeCall()::InitCallLogEvent-CTime has not been initiated");
    }
    rEvent.uYear = uYear;
    rEvent.uMonth = uMonth;
    rEvent.uDay = uDay;
    rEvent.uHour = uHour;
    rEvent.uMinute = uMinute;
    rEvent.uSecond = uSecond;
}

// Works on a copy of the name, so the address itself keeps its quoted form.
CString CZezuzDualModeCall::DisplayNameOf(const CNameAddr& rAddress)
{
    CString strDisplayName = rAddress.GetDisplayName();
    CStringHelper::AdaptForDisplay(strDisplayName);
    CStringHelper::QuotedStringToString(strDisplayName);
    return strDisplayName;
}

void CZezuzDualModeCall::ReportEvSipComponentCreated()
{
    ++m_uActiveSipComponentsCount;
    if (ms_pSipComponentMgr != nullptr)
    {
        ms_pSipComponentMgr->EvSipComponentCreated(true);
    }
}

void CZezuzDualModeCall::ReportEvSipComponentReleased()
{
    QvAssert(m_uActiveSipComponentsCount > 0);
    // Keeps the reports paired: no release is announced without a creation before it.
    if (m_uActiveSipComponentsCount == 0)
    {
        return;
    }
    --m_uActiveSipComponentsCount;
    if (ms_pSipComponentMgr != nullptr)
    {
        ms_pSipComponentMgr->EvSipComponentReleased(true);
    }
}

// Sets the SIP call object aside instead of deleting it, because EvFailed and EvTerminated come
// here from within that object's own call. Deleting it there would destroy an object whose method
// is still running; the posted message does it later.
void CZezuzDualModeCall::ReleaseSipCall()
{
    QvAssert(m_pSipCall != __null);
    if (m_pSipCall == nullptr)
    {
        return;
    }
    ReportEvSipComponentReleased();
    // There is room for one retired call only, so an older one still waiting is deleted first. Its
    // message then finds the newer one or null.
    delete m_pRetiredSipCall;
    m_pRetiredSipCall = m_pSipCall;
    m_pSipCall = nullptr;
    if (m_pActivationService == nullptr || QV_FAILED(PostMessage(false, eMSG_DELETE_SIP_CALL, nullptr)))
    {
        // No thread to come back on: the destructor deletes it.
        return;
    }
}
