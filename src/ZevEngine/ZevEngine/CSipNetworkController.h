// Keeps the phone's SIP user reachable: finds the local address and DNS servers, opens the
// local SIP interface (a UDP port, or a persistent TCP or TLS connection to the registrar or
// proxy), creates and drives the registration, follows the access point's reports and tells
// its listeners of the network and registration state. Runs on the "SCE Core Thread"; other
// threads post to it.
#pragma once

#include <stdint.h>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CList.h"
#include "Framework/Cap/CString.h"
#include "Framework/Kernel/CSemaphore.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Sce/SceCoreComponents/ISceUserAuthentication.h"
#include "Sce/SceUaSsp/IUaSspRegistrationMgr.h"
#include "SipStack/SipCore/ISipCoreUser.h"
#include "SipStack/SipCoreSvc/ISipPersistentConnectionMgr.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CSipTransportTools.h"
#include "ZevEngine/ZevEngine/CKeepAlive.h"
#include "ZevEngine/ZevCall/CZezuzSceBase.h"
#include "ZevEngine/ZevCall/ISipNetworkControllerMgr.h"
#include "ZevEngine/ZevCall/IZezuzDualModeCallManagerNetworkControllerMgr.h"

class CSipPersistentConnectionList;
class CZezuzAccountSettings;
class IActivationService;
class ISceUserConfig;
class ISipCoreConfig;
class IUaSspRegistration;

class CSipNetworkController : public CZezuzSceBase,
                              public IAccessPointManagerMgr,
                              public IZezuzDualModeCallManagerNetworkControllerMgr,
                              public ISipComponentInstanceMgr,
                              public ISipCoreUser,
                              public ISipPersistentConnectionMgr,
                              public ISceUserAuthenticationMgr,
                              public IUaSspRegistrationMgr,
                              public CEventDriven
{
public:
    enum EState
    {
        eSIP_DISCONNECTED = 0,
        eSIP_VERIFY_CONNECTION,
        eSIP_SIP_PROVISIONING,
        eSIP_NOT_REGISTERED,
        eSIP_NOT_REGISTERED_RESET_REGISTRATION,
        eSIP_REGISTERING,
        eSIP_REGISTERING_RESET_REGISTRATION,
        eSIP_REGISTERED,
        eSIP_REGISTERED_WAIT_END_OF_NETWORK_TRANSACTION,
        eSIP_UNREGISTERED_WAIT_END_OF_NETWORK_TRANSACTION,
        eSIP_UNREGISTERING,
        eSIP_WAIT_NETWORK_INTERFACE_TERMINATION,
        eSIP_STATE_COUNT
    };
    static const char* const ms_aszState[eSIP_STATE_COUNT];

    enum ETimer
    {
        eTIMER_REGISTER_RETRY = 0,
        eTIMER_VERIFY_CONNECTION = 1,
        eTIMER_RESET = 2,
        eTIMER_PORT_RETRY = 3
    };
    // Messages to the controller's own thread.
    enum EMessage : unsigned
    {
        eMSG_INITIALIZE = 0,
        eMSG_FINALIZE = 1,
        eMSG_COMMAND_RESULT = 2,
        eMSG_ADD_MGR = 3,
        eMSG_REMOVE_MGR = 4,
        eMSG_RESET_REGISTRATION = 5,
        eMSG_REFRESH_REGISTRATION = 6,
        eMSG_UNREGISTER = 7,
        eMSG_CONNECTION_STATE = 8,
        eMSG_AP_CONNECTING = 9,
        eMSG_AP_CONNECTED = 10,
        eMSG_AP_DISCONNECTED = 11,
        eMSG_AP_GREYLISTED = 12,
        eMSG_AP_SCANNING_STOPPED = 13,
        eMSG_SIGNAL_STRENGTH = 14,
        eMSG_CHECK_ACCOUNT = 15
    };

    static const uint64_t uREGISTER_RETRY_MS = 30000;
    static const uint64_t uVERIFY_RETRY_MS = 2000;
    static const uint64_t uRESET_MS = 5000;

    explicit CSipNetworkController(CZezuzSettings* pSettings);

    QvResult Initialize(ESipTransport eTransport, IActivationService* pSceCoreThread, ISceUserConfig* pUserConfig,
                        ISipNetworkControllerAPMgr* pApMgr, ISipNetworkControllerCallMgr* pCallMgr,
                        IZezuzNetworkControllerMgr* pNetworkMgr, const CString& rstrDataDirectory);
    QvResult Finalize();
    QvResult AddNetworkControllerMgr(ISipNetworkControllerMgr* pMgr);
    QvResult RemoveNetworkControllerMgr(ISipNetworkControllerMgr* pMgr);
    void RefreshRegistrationA();
    // Settings no request could carry fail the registration at the engine's start, without
    // waiting for a network (a registrar name no lookup can answer would never bring one).
    void CheckAccountA();
    void ResetRegistrationA();
    void UnregisterA(bool bFinal);

    // The local port chosen after uLast within [uStart, uEnd].
    static uint16_t SelectPort(uint16_t uLast, uint16_t uStart, uint16_t uEnd, ESipTransport eTransport);
    // The port the file names (its first two bytes, little-endian), or uDefault when the file
    // cannot be read or 4 bytes could not be read from it.
    static uint16_t ReadPortFile(const char* pszPath, uint16_t uDefault);
    static void WritePortFile(const char* pszPath, uint16_t uPort);
    // The registration's Contact, From, registrar and preloaded route texts of an account.
    static CString BuildContact(CZezuzAccountSettings& rAccount, ESipTransport eTransport, const CSocketAddr& rLocal);
    static CString BuildFrom(CZezuzAccountSettings& rAccount, ESipTransport eTransport, const CHostPort& rRegistrar);
    static CString BuildRoute(CZezuzAccountSettings& rAccount, ESipTransport eTransport);
    static ERegistrationStatus StatusOfCode(unsigned uCode);
    // Whether a disconnection for eReason keeps a UDP listening port open for the next
    // registration: only when the server failed while the network itself stays connected, so
    // that requests reaching the port are answered while the server is waited for.
    static bool KeepsListeningPort(ETerminationReason eReason, EAPConnectionState eConnectionState,
                                   ESipTransport eTransport);

    EState GetState() const { return m_eState; }
    ETerminationReason GetDisconnectReason() const { return m_eDisconnectReason; }
    uint16_t GetLocalSipPort() const { return m_uLocalSipPort; }

    // IAccessPointManagerMgr: each posts to the controller's thread.
    void EvUpdateConnectionState(EAPConnectionState eState, EAPType eType, EAPBehaviour eBehaviour,
                                 EAPValidation eValidation) override;
    void EvAPConnecting() override;
    void EvAPConnected(unsigned uId) override;
    void EvAPDisconnected(ETerminationReason eReason) override;
    void EvAPGreylisted(unsigned uId, ETerminationReason eReason) override;
    void EvAPScanningStopped(ETerminationReason eReason) override;
    void EvSignalStrengthUpdate(unsigned uStrength) override;

    void EvNumberOfActiveCallsChange(unsigned uCount) override;

    void EvSipComponentCreated(bool bIsCall) override;
    void EvSipComponentReleased(bool bIsCall) override;

    void EvOnPacketReceived(const CSipPacket&) override {}
    void EvShutdownCompleted() override {}
    void EvCommandResult(int nResult, void* pOpaque) override;

    void EvConnectionEstablished(void* opqConnection, const CSocketAddr& rLocal, const CSocketAddr& rPeer) override;
    void EvConnectionTerminated(void* opqConnection) override;
    void EvErrorOnConnection(void* opqConnection, int nResult) override;
    void EvSipErrorOnConnection(void*, const CSipPacket&, int) override {}

    void EvChallenged(ISceUserAuthentication* pAuthentication, const CString& rstrRealm,
                      const CString& rstrService) override;
    using CZezuzSceBase::EvChallenged;

    void EvRegistrationStatus(IUaSspRegistration* pRegistration, EStatus eStatus) override;
    void EvInternalSubscriberCreated(IUaSspRegistration* pRegistration, ISceSubscriber* pSubscriber) override;

    void EvProvisioningCompleted(ETerminationReason eReason);

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

protected:
    ~CSipNetworkController() override;
    void ReleasionFirstStep() override;

private:
    void InternalEvAPConnecting();
    void ChangeState(EState eNew);
    void UpdateActiveAccountSettings();
    void VerifyConnection();
    void SetupNetworkInterface();
    // The account's settings cannot make a registration: reported as its failure.
    void RefuseAccountSettings();
    void InternalCheckAccount();
    void ListenACompletedHelper(int nResult);
    void StopListenACompleteHelper();
    void SipDisconnect(bool bAllowReuse);
    // The server failed: the registration ends but the listening port stays, with the next
    // registration ready and not started, in NOT_REGISTERED until the access point is reported
    // connected again.
    void KeepListeningPort();
    // The access point is connected again: starts the ready registration from the kept port, or
    // opens the interface anew when the local address toward the server has changed meanwhile.
    void RegisterFromKeptPort();
    // The local address that reaches the registrar or proxy when it is numeric, else the device's.
    CSocketAddr LocalAddressTowardServer();
    bool ReuseConnection(bool bToRegistered);
    void UnregisterHelper();
    void CheckSipActivityStatusHelper();
    void CompleteRelease();
    // Without bRegister the registration is made ready (requests to the user are answered) but
    // its REGISTER waits.
    [[nodiscard]] QvResult CreateUaSspRegistrationComponentHelper(bool bRegister = true);
    // The steps of the registration's set-up: false (with the status to report) when the account's
    // Contact or From cannot be used.
    bool SetRegistrationIdentity(CZezuzAccountSettings& rAccount, ERegistrationStatus& reFailure);
    void SetRegistrar(CZezuzAccountSettings& rAccount);
    void SetPreloadedRoute(CZezuzAccountSettings& rAccount);
    QvResult StartRegistrationComponent(bool bRegister);
    void TerminateRegistration();
    bool KeepConnectionTest(CZezuzAccountSettings& rAccount);

    void InternalInitialize();
    void InternalFinalize();
    void InternalEvCommandResult(int nResult, void* pOpaque);
    QvResult InternalAddNetworkControllerMgr(ISipNetworkControllerMgr* pMgr);
    QvResult InternalRemoveNetworkControllerMgr(ISipNetworkControllerMgr* pMgr);
    typedef QvResult (CSipNetworkController::*PFNInternalMgrChange)(ISipNetworkControllerMgr* pMgr);
    // Runs pfnInternal at once on the servicing thread (or without one), else posts eMessage
    // there and waits for its result.
    QvResult ChangeNetworkControllerMgr(ISipNetworkControllerMgr* pMgr, EMessage eMessage,
                                        PFNInternalMgrChange pfnInternal);
    void InternalResetRegistrationA();
    void InternalRefreshRegistrationA();
    void InternalUnregisterA(bool bFinal);
    void InternalEvUpdateConnectionState(EAPConnectionState eState, EAPType eType, EAPBehaviour eBehaviour,
                                         EAPValidation eValidation);

    template <typename F>
    void ForEachListener(F&& fn);
    bool IsListener(const ISipNetworkControllerMgr* pMgr) const;

    // While the controller exists, SIP sockets keep their path open.
    CKeepAlive m_keepAlive;
    ESipTransport m_eTransport;
    void* m_opqLocalAddress;
    void* m_opqListen;
    CSipPersistentConnectionList* m_pPerConList;
    void* m_opqConnection;
    CSharedPtr<ISceUserConfig> m_pUserConfig;
    CSharedPtr<ISipCoreConfig> m_pCoreConfig;
    CSharedPtr<IUaSspRegistration> m_pRegistration;
    ISipNetworkControllerAPMgr* m_pApMgr;
    ISipNetworkControllerCallMgr* m_pCallMgr;
    IZezuzNetworkControllerMgr* m_pNetworkMgr;
    CList<ISipNetworkControllerMgr*> m_lstListeners;
    EState m_eState;
    ETerminationReason m_eDisconnectReason;
    CSocketAddr m_localIp;
    CSocketAddr m_localSipAddress;
    CHostPort m_registrar;
    unsigned m_uRegistrationRetries;
    unsigned m_uVerifyRetries;
    unsigned m_uPortRetries;
    unsigned m_uActiveSipComponentsCount;
    bool m_bReleasePending;
    // The release waits for the local interface's closing: the stack still holds the controller.
    bool m_bReleaseWaitsForInterface;
    bool m_bTerminateRequested;
    // In NOT_REGISTERED: the listening port was kept after a server failure; the registration, if
    // any, is not started.
    bool m_bPortKept;
    // The active account's settings were refused since the last change of account.
    bool m_bAccountRefused;
    EAPConnectionState m_eConnectionState;
    EAPType m_eApType;
    EAPBehaviour m_eApBehaviour;
    EAPValidation m_eApValidation;
    uint16_t m_uLocalSipPort;
    CString m_strPortFilePath;
    CSemaphore m_semTermination;
};
