/*
 * Keeps the connection state machine that decides when the SIP side may use the network. Reports
 * from the SIP controller and the reachability observer, and scan requests, are posted as
 * messages; EvMessageServiceMgrAwaken takes them up on the servicing thread and calls the Internal
 * methods. These move the state through ChangeState, which also tells m_pMgr about connects and
 * disconnects. EvConnected, EvTemporarilyBlocked and EvUpdatedConnectedStrength post nothing and
 * act directly on the caller's thread. InitializeA has to succeed first, since it supplies the
 * thread, the settings and the manager.
 */
#include "ZevEngine/ZevEngine/CAccessPointManager.h"

#include <new>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CAccessPointList.h"
#include "ZevEngine/ZevEngine/ZevEngineTrace.h"

#define AP_NODE (&g_stZevAccessPointCAccessPointManager)

// Indexed by EState, so the order must follow the enum exactly. A state added without its name
// here would leave a null pointer for the %s in the traces.
const char* const CAccessPointManager::ms_aszState[eSTATE_COUNT] = {"NOT_CONNECTED",
                                                                    "CONNECTING",
                                                                    "CONNECTED",
                                                                    "TEMPORARILY_BLOCKED",
                                                                    "DISCONNECTING",
                                                                    "DISCONNECTING_AP_ID",
                                                                    "CONNECTING_AP_ID",
                                                                    "DISCONNECTING_WAIT_SIP_TERMINATION",
                                                                    "DISCONNECTING_WAIT_SIP_TERMINATION_RECONNECT",
                                                                    "DISCONNECTING_WAIT_SIP_TERMINATION_CONNECT_GPRS",
                                                                    "DISCONNECTED_WAIT_SIP_TERMINATION",
                                                                    "DISCONNECTED_WAIT_SIP_TERMINATION_RECONNECT",
                                                                    "DISCONNECTED_WAIT_SIP_TERMINATION_CONNECT_GPRS",
                                                                    "CONNECTED_SIP_TERMINATED"};

// A reported state of 2 makes a scan before the first reachability report find nothing, because
// only 0 counts as usable. Two clients is below the limit of 3 in InternalDisconnectAp, and 60000
// ms equals the minimum that MinGreylistMs gives without settings.
CAccessPointManager::CAccessPointManager()
    : m_pMgr(nullptr),
      m_pSettings(nullptr),
      m_pList(nullptr),
      m_uCurrentId(0xFFFFFFFFu),
      m_uSecondId(0xFFFFFFFFu),
      m_eType(0),
      m_eBehaviour(0),
      m_eValidation(0),
      m_eState(eNOT_CONNECTED),
      m_uActiveCalls(0),
      m_uActiveSipComponents(0),
      m_eLastReason(eDISCONNECT_NONE),
      m_nClients(2),
      m_uSignalLevel(0),
      m_uGreylistDurationMs(60000),
      m_bScanRequested(true),
      m_eReportedState(2)
{
}

CAccessPointManager::~CAccessPointManager()
{
    // Only the list is owned; the settings and the manager are borrowed and must outlive their use
    // here.
    delete m_pList;
}

QvResult CAccessPointManager::InitializeA(CZezuzSettings* pSettings, IAccessPointManagerMgr* pMgr,
                                          IEComUnknown* pServicingThread)
{
    if (pSettings == nullptr || pMgr == nullptr || pServicingThread == nullptr)
    {
        QvTrace2(0, AP_NODE, "CAccessPointManager(%p)::InitializeA-Arguments can not be NULL.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // Activation comes before the members are set: posting needs the servicing thread, and a
    // failure leaves the object as it was.
    QvResult res = Activate(pServicingThread);
    if (QV_FAILED(res))
    {
        return res;
    }
    m_pSettings = pSettings;
    // A repeated initialization replaces the old list rather than leaking it. The allocation may
    // yield null without failing the call, so users of m_pList have to test it.
    delete m_pList;
    m_pList = new (std::nothrow) CAccessPointList(pSettings);
    m_pMgr = pMgr;
    EventDrivenPosting::PostReport(*this, eMSG_INITIALIZE);
    return resS_OK;
}

void CAccessPointManager::Finalize()
{
    // Only traces. Timers and state are wound down in ReleasionFirstStep.
    QvTrace4(0, AP_NODE, "CAccessPointManager(%p)::Finalize", static_cast<void*>(this));
}

void CAccessPointManager::ScanForAccessPointsA(bool bDisconnect)
{
    QvTrace4(0, AP_NODE, "CAccessPointManager(%p)::ScanForAccessPointsA(%i)", static_cast<void*>(this),
             bDisconnect ? 1 : 0);
    // The flag travels as a uint32_t because the receiving case extracts that type; both sides
    // have to change together.
    EventDrivenPosting::PostReport(*this, eMSG_SCAN, static_cast<uint32_t>(bDisconnect ? 1 : 0));
}

void CAccessPointManager::EvSipNetworkConnected()
{
    EventDrivenPosting::PostReport(*this, eMSG_SIP_CONNECTED);
}
void CAccessPointManager::EvSipNetworkTerminated(ETerminationReason eReason)
{
    EventDrivenPosting::PostReport(*this, eMSG_SIP_TERMINATED, eReason);
}
void CAccessPointManager::EvShuttingDown()
{
    // Waits: the manager is no more told anything once this returns.
    const QvResult res = PostMessage(true, eMSG_SHUTTING_DOWN, nullptr);
    // A failed post is only traced, as the method has no result to return.
    if (QV_FAILED(res))
    {
        QvTrace2(0, AP_NODE, "CAccessPointManager(%p)::EvShuttingDown-not posted (%x).", static_cast<void*>(this), res);
    }
}
void CAccessPointManager::EvNumberOfActiveCallsChange(unsigned uCount)
{
    EventDrivenPosting::PostReport(*this, eMSG_ACTIVE_CALLS, uCount);
}
void CAccessPointManager::EvNumberOfActiveSipComponentsChange(unsigned uCount)
{
    EventDrivenPosting::PostReport(*this, eMSG_ACTIVE_SIP_COMPONENTS, uCount);
}
void CAccessPointManager::EvUpdateConnectionStateA(EAPConnectionState eState, EAPType eType)
{
    EventDrivenPosting::PostReport(*this, eMSG_CONNECTION_STATE, eState, eType);
}

// Dispatches the posted messages. Each Extract must name the same types in the same order as the
// PostReport that sent them, for example state and then type for eMSG_CONNECTION_STATE. Numbers
// not listed here go to the base class.
void CAccessPointManager::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    using EventDrivenPosting::Extract;
    switch (uMessage)
    {
    case eMSG_INITIALIZE:
    case 1:
    case 2:
    case 9: break;
    case eMSG_DISCONNECT_AP: InternalDisconnectAp(); break;
    case eMSG_SCAN:
    {
        uint32_t uDisconnect = 0;
        Extract(pParameters, uDisconnect);
        InternalScanForAccessPointsA(uDisconnect != 0);
        break;
    }
    case eMSG_SIP_CONNECTED:
        if (m_pList != nullptr)
        {
            m_pList->UpdateAccessPointStatus(m_uCurrentId, CZezuzSettings::eNOT_LISTED);
        }
        break;
    case eMSG_SIP_TERMINATED:
    {
        ETerminationReason eReason{};
        Extract(pParameters, eReason);
        InternalEvSipNetworkTerminated(eReason);
        break;
    }
    // The count is only stored. It matters at the next reachability report, where running calls
    // delay the disconnect.
    case eMSG_ACTIVE_CALLS: Extract(pParameters, m_uActiveCalls); break;
    case eMSG_ACTIVE_SIP_COMPONENTS: Extract(pParameters, m_uActiveSipComponents); break;
    // From here on the state still changes but nobody is told, which is why every use of m_pMgr
    // tests for null.
    case eMSG_SHUTTING_DOWN: m_pMgr = nullptr; break;
    case eMSG_CONNECTION_STATE:
    {
        EAPConnectionState eState{};
        EAPType eType{};
        Extract(pParameters, eState, eType);
        InternalEvUpdateConnectionStateA(eState, eType);
        break;
    }
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

void CAccessPointManager::InternalDisconnectAp()
{
    // With three or more clients the access point is kept and the request is only traced. The
    // starting value 2 and the value 1 set on a usable report both let it through.
    if (m_nClients < 3)
    {
        DisconnectCurrentAccessPoint(3);
    }
    else
    {
        QvTrace4(0, AP_NODE, "CAccessPointManager(%p)::InternalDisconnectApA-m_nClients=%i", static_cast<void*>(this),
                 m_nClients);
    }
}

void CAccessPointManager::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    // A stopped timer has not expired, so it must not trigger the action of an expiry.
    if (bStopped)
    {
        return;
    }
    switch (uTimerId)
    {
    case uTIMER_DISCONNECT:
        // This timer is not started with ePERIODICITY_ONCE, so it is stopped by hand to act a
        // single time.
        StopTimer(uTIMER_DISCONNECT);
        // Zero strength in eDISCONNECTING drops the signal level and reports connection state 2,
        // but the state itself stays until a SIP termination or a new reachability report moves
        // it.
        EvUpdatedConnectedStrength(0, 0);
        break;
    case uTIMER_SCAN: StopTimer(uTIMER_SCAN); break;
    // The greylist time is over. Since the state was not eCONNECTED, ChangeState sends
    // EvAPConnected once more, which gives the SIP side a new start on the same access point.
    case uTIMER_GREYLIST: ChangeState(eCONNECTED); break;
    default: CEventDriven::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque); break;
    }
}

// Tells the manager and then stores the state. EvAPConnected is sent only on entering eCONNECTED,
// while the connection state 0 is sent each time eCONNECTED is asked for. Asking for
// eNOT_CONNECTED sends m_eLastReason even if that is already the state, so callers set the reason
// first. Other states are silent here.
void CAccessPointManager::ChangeState(EState eNew)
{
    QvTrace4(0, AP_NODE, "CAccessPointManager(%p)::ChangeState-Changing state from %s to %s", static_cast<void*>(this),
             ms_aszState[m_eState], ms_aszState[eNew]);
    if (m_pMgr != nullptr)
    {
        if (eNew == eCONNECTED)
        {
            if (m_eState != eCONNECTED)
            {
                m_pMgr->EvAPConnected(0);
            }
            m_pMgr->EvUpdateConnectionState(0, m_eType, m_eBehaviour, m_eValidation);
        }
        else if (eNew == eNOT_CONNECTED)
        {
            m_pMgr->EvAPDisconnected(m_eLastReason);
        }
    }
    // Stored last because the trace and the test for a fresh connect need the old value. A manager
    // that calls GetState from within its callback still sees the old state.
    m_eState = eNew;
}

uint64_t CAccessPointManager::MinGreylistMs() const
{
    // The settings count in seconds and the timers in milliseconds: the fallback of 60 gives
    // 60000. The ull suffix makes the product 64 bits wide.
    return (m_pSettings != nullptr ? m_pSettings->GetGreyListingMinDurationS() : 60) * 1000ull;
}

uint64_t CAccessPointManager::MaxGreylistMs() const
{
    // Without settings the ceiling is 900 s, that is 900000 ms.
    return (m_pSettings != nullptr ? m_pSettings->GetGreyListingMaxDurationS() : 900) * 1000ull;
}

// In any state but eNOT_CONNECTED this changes nothing unless bDisconnect is set. An access point
// in eCONNECTED then goes to eDISCONNECTING_WAIT_SIP_TERMINATION, and the manager is told
// connection state 3.
void CAccessPointManager::InternalScanForAccessPointsA(bool bDisconnect)
{
    m_bScanRequested = true;
    if (m_eState != eNOT_CONNECTED)
    {
        if (bDisconnect)
        {
            DisconnectCurrentAccessPoint(3);
        }
        return;
    }
    // No radio to scan here: the network the reachability last reported is what is found.
    if (m_eReportedState == 0)
    {
        // Replaying the stored report runs from eNOT_CONNECTED through eCONNECTING to eCONNECTED
        // within this one call.
        InternalEvUpdateConnectionStateA(0, m_eType);
    }
}

// Takes 0 as a usable network and other values as a loss. The report is stored before anything
// else, whatever the state, so that a later scan can replay it.
void CAccessPointManager::InternalEvUpdateConnectionStateA(EAPConnectionState eState, EAPType eType)
{
    m_eReportedState = eState;
    m_eType = eType;
    m_eBehaviour = 1;
    if (eState == 0)
    {
        switch (m_eState)
        {
        case eNOT_CONNECTED:
        case eDISCONNECTING:
            // A disconnect timer left running would later report zero strength and tear down the
            // new connection.
            StopTimer(uTIMER_DISCONNECT);
            ChangeState(eCONNECTING);
            // Any non-zero strength completes the connect: the call finds eCONNECTING and moves on
            // to eCONNECTED.
            EvUpdatedConnectedStrength(42, 1);
            break;
        // The network is back while the SIP side is still closing. The wish to reconnect is kept
        // in the state, and InternalEvSipNetworkTerminated acts on it once the closing is done.
        case eDISCONNECTING_WAIT_SIP_TERMINATION: ChangeState(eDISCONNECTING_WAIT_SIP_TERMINATION_RECONNECT); break;
        case eDISCONNECTED_WAIT_SIP_TERMINATION: ChangeState(eDISCONNECTED_WAIT_SIP_TERMINATION_RECONNECT); break;
        case eCONNECTED_SIP_TERMINATED:
            // A fresh report during greylisting replaces what is left of the wait with 15 s, and
            // the next greylisting starts again from the minimum.
            StopTimer(uTIMER_GREYLIST);
            m_uGreylistDurationMs = MinGreylistMs();
            if (QV_FAILED(StartTimer(uTIMER_GREYLIST, 15000, nullptr, ITimerService::ePERIODICITY_ONCE)))
            {
                QvTrace2(0, AP_NODE,
                         "CAccessPointManager(%p)::InternalEvUpdateConnectionStateA-Timer uTIMER_GREYLIST not started.",
                         static_cast<const void*>(this));
            }
            break;
        default: break;
        }
        return;
    }
    // With calls running, a report of 1 does not cut the connection: the state waits for the SIP
    // side to end, and the manager hears nothing yet. A report of 0 in the meantime turns this
    // into the reconnect variant.
    if (eState == 1 && m_uActiveCalls != 0)
    {
        ChangeState(eDISCONNECTING_WAIT_SIP_TERMINATION);
        return;
    }
    switch (m_eState)
    {
    case eNOT_CONNECTED:
        // The state does not change, but going through ChangeState passes the new reason to the
        // manager.
        m_eLastReason = eDISCONNECT_NO_AP_REACHABILITY_LOST;
        ChangeState(eNOT_CONNECTED);
        break;
    case eCONNECTING:
        m_eLastReason = eDISCONNECT_AP_LOST;
        ChangeState(eNOT_CONNECTED);
        break;
    case eCONNECTED:
        m_eLastReason = eDISCONNECT_AP_LOST;
        // The state moves before the strength drops to zero. In the other order
        // DisconnectCurrentAccessPoint would still find eCONNECTED and choose
        // eDISCONNECTING_WAIT_SIP_TERMINATION; this way it only reports connection state 2.
        ChangeState(eDISCONNECTED_WAIT_SIP_TERMINATION);
        EvUpdatedConnectedStrength(0, 0);
        break;
    case eCONNECTED_SIP_TERMINATED:
        // Without this the greylist timer would later declare a lost network connected. The reason
        // sent is still the server failure that began the greylisting.
        StopTimer(uTIMER_GREYLIST);
        m_uGreylistDurationMs = MinGreylistMs();
        ChangeState(eNOT_CONNECTED);
        break;
    default: break;
    }
}

// Reduces the strength to a level of 7 or 0 and reports it only on a change: 42 gives 7, another
// 42 gives nothing, and 0 gives 0. The state decides whether a zero disconnects or a non-zero
// value connects.
void CAccessPointManager::EvUpdatedConnectedStrength(int nStrength, int nClients)
{
    m_nClients = nClients;
    const unsigned uLevel = nStrength != 0 ? 7 : 0;
    if (uLevel != m_uSignalLevel)
    {
        m_uSignalLevel = uLevel;
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvSignalStrengthUpdate(uLevel);
        }
    }
    if (nStrength == 0)
    {
        switch (m_eState)
        {
        case eCONNECTING:
        case eCONNECTED:
        case eDISCONNECTING:
        case eDISCONNECTING_AP_ID:
        case eDISCONNECTING_WAIT_SIP_TERMINATION:
        case eDISCONNECTED_WAIT_SIP_TERMINATION:
            QvTrace4(0, AP_NODE, "CAccessPointManager(%p)::EvUpdatedConnectedStrength-Should disconnect",
                     static_cast<void*>(this));
            DisconnectCurrentAccessPoint(2);
            break;
        default: break;
        }
        return;
    }
    bool bConnect = false;
    switch (m_eState)
    {
    case eDISCONNECTING_AP_ID:
        QvTrace4(0, AP_NODE, "CAccessPointManager(%p)::EvUpdatedConnectedStrength-Should disconnect",
                 static_cast<void*>(this));
        break;
    case eCONNECTING: bConnect = true; break;
    case eDISCONNECTING:
    case eDISCONNECTING_WAIT_SIP_TERMINATION:
        // A disconnect under way is taken back only for type 1, and only if the access point had
        // been lost or at least three clients use it. Otherwise the disconnect runs its course.
        if ((m_eLastReason == eDISCONNECT_AP_LOST || m_nClients >= 3) && m_eType == 1)
        {
            if (m_eState == eDISCONNECTING)
            {
                StopTimer(uTIMER_DISCONNECT);
            }
            bConnect = true;
        }
        break;
    default: break;
    }
    if (bConnect)
    {
        // Cleared so that the reason of an earlier loss cannot influence a later decision in the
        // disconnecting states.
        m_eLastReason = eDISCONNECT_NONE;
        m_uSecondId = 0xFFFFFFFFu;
        ChangeState(eCONNECTED);
    }
}

void CAccessPointManager::EvConnected()
{
    // Only lifts a temporary block. A first connection is made through EvUpdatedConnectedStrength
    // instead.
    if (m_eState == eTEMPORARILY_BLOCKED)
    {
        ChangeState(eCONNECTED);
    }
}

void CAccessPointManager::EvTemporarilyBlocked()
{
    if (m_eState == eCONNECTED)
    {
        ChangeState(eTEMPORARILY_BLOCKED);
        if (m_pMgr != nullptr)
        {
            // ChangeState says nothing for eTEMPORARILY_BLOCKED, so connection state 4 is sent
            // from here.
            m_pMgr->EvUpdateConnectionState(4, m_eType, m_eBehaviour, m_eValidation);
        }
    }
}

// Reports eState to the manager first, even in states that have no transition below. A connected
// access point then waits for the SIP side to terminate, while one still connecting has no such
// wait and gets a 2 s timer.
void CAccessPointManager::DisconnectCurrentAccessPoint(EAPConnectionState eState)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvUpdateConnectionState(eState, m_eType, m_eBehaviour, m_eValidation);
    }
    switch (m_eState)
    {
    case eCONNECTING:
        if (QV_FAILED(StartTimer(uTIMER_DISCONNECT, 2000, nullptr, ITimerService::ePERIODICITY_FROM_NOW)))
        {
            QvTrace2(0, AP_NODE,
                     "CAccessPointManager(%p)::DisconnectCurrentAccessPoint-Timer uTIMER_DISCONNECT not started.",
                     static_cast<const void*>(this));
        }
        ChangeState(eDISCONNECTING);
        break;
    case eCONNECTED:
    case eTEMPORARILY_BLOCKED: ChangeState(eDISCONNECTING_WAIT_SIP_TERMINATION); break;
    case eDISCONNECTING_AP_ID:
        if (QV_FAILED(StartTimer(uTIMER_DISCONNECT, 2000, nullptr, ITimerService::ePERIODICITY_FROM_NOW)))
        {
            QvTrace2(0, AP_NODE,
                     "CAccessPointManager(%p)::DisconnectCurrentAccessPoint-Timer uTIMER_DISCONNECT not started.",
                     static_cast<const void*>(this));
        }
        ChangeState(eCONNECTING_AP_ID);
        break;
    default: break;
    }
}

// The reason is stored before the switch because ChangeState hands it on when it reaches
// eNOT_CONNECTED.
void CAccessPointManager::InternalEvSipNetworkTerminated(ETerminationReason eReason)
{
    m_eLastReason = eReason;
    switch (m_eState)
    {
    case eCONNECTED:
        // The server did not answer although the network is there, so the access point is kept and
        // only rested for the greylist time. Other reasons fall through to a full disconnect.
        if (eReason == eDISCONNECT_REGISTER_NO_RESPONSE || eReason == eDISCONNECT_SERVER_FAILED)
        {
            ChangeState(eCONNECTED_SIP_TERMINATED);
            if (QV_FAILED(
                    StartTimer(uTIMER_GREYLIST, m_uGreylistDurationMs, nullptr, ITimerService::ePERIODICITY_ONCE)))
            {
                QvTrace2(0, AP_NODE,
                         "CAccessPointManager(%p)::InternalEvSipNetworkTerminated-Timer uTIMER_GREYLIST not started.",
                         static_cast<const void*>(this));
            }
            const uint64_t uMax = MaxGreylistMs();
            if (m_uGreylistDurationMs < uMax)
            {
                // The timer above already runs with the old value; this prepares the next one.
                // From 60 s with a ceiling of 900 s the waits are 60, 120, 240, 480 and then 900
                // s, since doubling 480 to 960 would pass the ceiling.
                m_uGreylistDurationMs = m_uGreylistDurationMs * 2 < uMax ? m_uGreylistDurationMs * 2 : uMax;
            }
            break;
        }
        [[fallthrough]];
    case eCONNECTING:
    case eTEMPORARILY_BLOCKED:
    case eDISCONNECTING:
    case eDISCONNECTING_WAIT_SIP_TERMINATION:
    case eCONNECTED_SIP_TERMINATED:
        QvTrace4(0, AP_NODE, "CAccessPointManager(%p)::InternalEvSipNetworkTerminated-Disconnecting from %u",
                 static_cast<void*>(this), m_uCurrentId);
        ChangeState(eNOT_CONNECTED);
        break;
    case eDISCONNECTED_WAIT_SIP_TERMINATION:
    case eDISCONNECTED_WAIT_SIP_TERMINATION_CONNECT_GPRS: ChangeState(eNOT_CONNECTED); break;
    case eDISCONNECTING_WAIT_SIP_TERMINATION_RECONNECT:
    case eDISCONNECTED_WAIT_SIP_TERMINATION_RECONNECT:
        // The network came back during the closing, so the state goes straight to eCONNECTED. The
        // manager gets EvAPConnected without an EvAPDisconnected before it.
        StopTimer(uTIMER_DISCONNECT);
        ChangeState(eCONNECTING);
        EvUpdatedConnectedStrength(42, 1);
        break;
    case eDISCONNECTING_WAIT_SIP_TERMINATION_CONNECT_GPRS: ChangeState(eDISCONNECTING_AP_ID); break;
    // Reached in eNOT_CONNECTED, eDISCONNECTING_AP_ID and eCONNECTING_AP_ID; only the stored
    // reason changes.
    default:
        QvTrace4(0, AP_NODE, "CAccessPointManager(%p)::InternalEvSipNetworkTerminated-Unhandled state %s",
                 static_cast<void*>(this), ms_aszState[m_eState]);
        break;
    }
}

void CAccessPointManager::ReleasionFirstStep()
{
    // Timers stop first so that none is left to restart the state machine. The termination then
    // runs while the object is whole, and the base class goes last.
    StopAllTimers();
    InternalEvSipNetworkTerminated(eDISCONNECT_FINALIZE);
    CEventDriven::ReleasionFirstStep();
}
