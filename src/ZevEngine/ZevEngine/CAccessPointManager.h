// Turns reachability reports into a connection state for the SIP network controller: tells it
// when a usable access point comes or goes, and greylists the access point for a growing time
// when the SIP server could not be reached through it. Runs on the facade's servicing thread.
#pragma once

#include <stdint.h>

#include <atomic>

#include "Framework/ServicingThread/CEventDriven.h"
#include "ZevEngine/ZevCall/ISipNetworkControllerMgr.h"

class CAccessPointList;
class CZezuzSettings;

class CAccessPointManager : public ISipNetworkControllerAPMgr, public IIPhoneReachabilityMgr, public CEventDriven
{
public:
    enum EState
    {
        eNOT_CONNECTED = 0,
        eCONNECTING,
        eCONNECTED,
        eTEMPORARILY_BLOCKED,
        eDISCONNECTING,
        eDISCONNECTING_AP_ID,
        eCONNECTING_AP_ID,
        eDISCONNECTING_WAIT_SIP_TERMINATION,
        eDISCONNECTING_WAIT_SIP_TERMINATION_RECONNECT,
        eDISCONNECTING_WAIT_SIP_TERMINATION_CONNECT_GPRS,
        eDISCONNECTED_WAIT_SIP_TERMINATION,
        eDISCONNECTED_WAIT_SIP_TERMINATION_RECONNECT,
        eDISCONNECTED_WAIT_SIP_TERMINATION_CONNECT_GPRS,
        eCONNECTED_SIP_TERMINATED,
        eSTATE_COUNT
    };
    static const char* const ms_aszState[eSTATE_COUNT];
    static const unsigned uTIMER_DISCONNECT = 0;
    static const unsigned uTIMER_SCAN = 1;
    static const unsigned uTIMER_GREYLIST = 2;
    // Messages to the manager's own thread (1, 2 and 9 are taken and do nothing).
    enum EMessage : unsigned
    {
        eMSG_INITIALIZE = 0,
        eMSG_DISCONNECT_AP = 3,
        eMSG_SCAN = 4,
        eMSG_SIP_CONNECTED = 5,
        eMSG_SIP_TERMINATED = 6,
        eMSG_ACTIVE_CALLS = 7,
        eMSG_ACTIVE_SIP_COMPONENTS = 8,
        eMSG_SHUTTING_DOWN = 10,
        eMSG_CONNECTION_STATE = 11
    };

    CAccessPointManager();

    QvResult InitializeA(CZezuzSettings* pSettings, IAccessPointManagerMgr* pMgr, IEComUnknown* pServicingThread);
    void Finalize();
    // Looks for a usable network again: the last reachability report is taken anew when no
    // access point is in use (so a registration refused for its settings starts over once they
    // change); with bDisconnect the one in use is left.
    void ScanForAccessPointsA(bool bDisconnect);

    // ISipNetworkControllerAPMgr
    void EvSipNetworkConnected() override;
    void EvSipNetworkTerminated(ETerminationReason eReason) override;
    void EvShuttingDown() override;
    void EvNumberOfActiveCallsChange(unsigned uCount) override;
    void EvNumberOfActiveSipComponentsChange(unsigned uCount) override;
    // IIPhoneReachabilityMgr
    void EvUpdateConnectionStateA(EAPConnectionState eState, EAPType eType) override;
    // The Wi-Fi observer's reports, on the caller's thread.
    void EvConnected();
    void EvDisconnected() {}
    void EvTemporarilyBlocked();
    void EvUpdatedConnectedStrength(int nStrength, int nClients);

    EState GetState() const { return m_eState.load(std::memory_order_acquire); }
    uint64_t GetGreylistDurationMs() const { return m_uGreylistDurationMs; }

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

protected:
    ~CAccessPointManager() override;
    void ReleasionFirstStep() override;

private:
    void InternalDisconnectAp();
    void ChangeState(EState eNew);
    void DisconnectCurrentAccessPoint(EAPConnectionState eState);
    void InternalEvSipNetworkTerminated(ETerminationReason eReason);
    void InternalEvUpdateConnectionStateA(EAPConnectionState eState, EAPType eType);
    void InternalScanForAccessPointsA(bool bDisconnect);
    uint64_t MinGreylistMs() const;
    uint64_t MaxGreylistMs() const;

    IAccessPointManagerMgr* m_pMgr;
    CZezuzSettings* m_pSettings;
    CAccessPointList* m_pList;
    unsigned m_uCurrentId;
    unsigned m_uSecondId;
    EAPType m_eType;
    EAPBehaviour m_eBehaviour;
    EAPValidation m_eValidation;
    // Written on the manager's thread; GetState may read it from any thread.
    std::atomic<EState> m_eState;
    unsigned m_uActiveCalls;
    unsigned m_uActiveSipComponents;
    ETerminationReason m_eLastReason;
    int m_nClients;
    unsigned m_uSignalLevel;
    uint64_t m_uGreylistDurationMs;
    bool m_bScanRequested;
    // The last reachability report: what a scan finds.
    EAPConnectionState m_eReportedState;
};
