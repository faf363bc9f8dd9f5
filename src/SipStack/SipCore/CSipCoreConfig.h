// The stack's configuration component. It has no instance data: every value is a class static
// here or in the class that uses it, so every instance addresses the one stack of the process.
// Setters of a value owned by a servicing thread post it there and wait; on that very thread
// they run at once.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Framework/Network/ISocket.h"
#include "Framework/ServicingThread/IMessageServiceMgr.h"
#include "Framework/ServicingThread/ITimerServiceMgr.h"
#include "SipStack/SipCore/ISipCoreConfig.h"
#include "SipStack/SipTransport/ISipTlsContextFactorySource.h"
#include "SipStack/SipTransport/ISipTransportUser.h"

class CMarshaler;
class CSipConnectionBlacklist;
class CSipDialogMatcherList;
class CSipPersistentConnectionList;
class CSipDefaultDataLogger;
class CSipEntity;
class CSipTransactionMgr;
class CSipTransportMgr;
struct SSipCoreSvcHooks;

class CSipCoreConfig : public CEComUnknown,
                       public ISipCoreConfig,
                       public ISipTlsContextFactorySource,
                       public IMessageServiceMgr,
                       public ITimerServiceMgr,
                       public ISipTransportUser
{
public:
    enum EMessage
    {
        eMSG_COMMA_SEPARATED_HEADER = 0,
        eMSG_HEADER_FORM,
        eMSG_MULTIPLE_VIAS_CHECK,
        eMSG_IGNORE_TOP_VIA_SENT_BY,
        eMSG_PRINCIPAL_BUFFER_SIZE,
        eMSG_MAX_SEND_BUFFER,
        eMSG_MAX_PAYLOAD,
        eMSG_MAX_RECEIVE_PACKET,
        eMSG_UDP_SIZE_THRESHOLD,
        eMSG_CONNECTION_PARAMETERS,
        eMSG_PACKET_INSPECTOR,
        eMSG_PACKET_MODIFIER,
        eMSG_T1,
        eMSG_T2,
        eMSG_T4,
        eMSG_TIMEOUT_TIMER,
        eMSG_TIMER_B,
        eMSG_TIMER_D,
        eMSG_TIMER_F,
        eMSG_TIMER_H,
        eMSG_TIMER_J,
        eMSG_CORE_USER,
        eMSG_DATA_LOGGER,
        eMSG_SUPPORTED_TRANSPORTS,
        eMSG_SUPPORTED_DNS_QUERIES,
        eMSG_FAILOVER_MODE,
        eMSG_CSEQ_64_BITS,
        eMSG_IP_VERSION,
        eMSG_ADD_LOCAL_ADDRESS,
        eMSG_REMOVE_LOCAL_ADDRESS,
        eMSG_LISTEN,
        eMSG_STOP_LISTENING,
        eMSG_GET_INTERFACE_LIST,
        eMSG_GET_TLS_CONTEXT_FACTORY,
        eMSG_HANDSHAKE_VALIDATOR,
        eMSG_TLS_SESSION_CACHE_SIZE,
        eMSG_SHUTDOWN_COMPLETED,
        eMSG_ENTITY_ID,
        eMSG_SOCKET_CLOSURE_TYPE,
        eMSG_FORCE_VISIBLE_ADDRESS,
        eMSG_DEFAULT_CONTACT_MATCHING_TYPE,
        // The first stage of the shutdown, run where the interface list lives.
        eMSG_SHUTDOWN_START
    };

    static const char* const ms_pszVersion;

    // Registers the class and sets the start values; Finalize gives back every thread
    // reference, the identity texts and the TLS context factory, and unregisters the class.
    static QvResult InitializeCSipCoreConfig();
    static void FinalizeCSipCoreConfig();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);
    // The core services' part of configuration, start-up and shutdown (null: none attached).
    static void SetCoreSvcHooks(const SSipCoreSvcHooks* pHooks) { ms_pSvcHooks = pHooks; }
    static const SSipCoreSvcHooks* GetCoreSvcHooks() { return ms_pSvcHooks; }

    ECOM_OWN_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    [[nodiscard]] QvResult SetCoreThread(IEComUnknown* pThread) override;
    [[nodiscard]] QvResult SetTransportThread(IEComUnknown* pThread) override;
    [[nodiscard]] QvResult SetDnsResolverThread(IEComUnknown* pThread) override;
    [[nodiscard]] QvResult SetApplicationId(const CString& rstrUserAgentId, const CString* pstrServerId) override;
    QvResult AddStackVersionToId(bool bAdd) override;
    QvResult AddUserAgentToRequests(bool bAdd) override;
    QvResult AddServerToResponses(bool bAdd) override;
    [[nodiscard]] QvResult SetMaxForwards(unsigned int uMaxForwards) override;
    [[nodiscard]] QvResult SetMaxSendBufferSize(unsigned int uSize) override;
    [[nodiscard]] QvResult SetMaxPayloadSize(unsigned int uSize) override;
    [[nodiscard]] QvResult SetMaxReceivePacketSize(unsigned int uSize) override;
    [[nodiscard]] QvResult SetConnectionParameters(unsigned int uNumConnectionTarget,
                                                   unsigned int uMaxNumberOfConnections,
                                                   unsigned int uInactivityTimeoutSec) override;
    void SetSipDataLogger(ISipDataLogger* pLogger) override;
    QvResult GetTlsContextFactory(ISipTlsContextFactory*& rpFactory) override;
    [[nodiscard]] QvResult SetT1(unsigned int uMs) override;
    [[nodiscard]] QvResult SetT2(unsigned int uMs) override;
    [[nodiscard]] QvResult SetT4(unsigned int uMs) override;
    [[nodiscard]] QvResult SetTimeoutTimer(unsigned int uMs) override;
    [[nodiscard]] QvResult SetTimerB(unsigned int uMs) override;
    [[nodiscard]] QvResult SetTimerD(unsigned int uMs) override;
    [[nodiscard]] QvResult SetTimerF(unsigned int uMs) override;
    [[nodiscard]] QvResult SetTimerH(unsigned int uMs) override;
    [[nodiscard]] QvResult SetTimerJ(unsigned int uMs) override;
    [[nodiscard]] QvResult SetCoreUser(ISipCoreUser* pUser) override;
    QvResult Startup() override;
    void ShutdownA() override;
    QvResult AddLocalAddress(const CSocketAddr& rAddress, const CVector<CString>* pvecstrHostNames,
                             const CVector<CSipNetworkInterfaceList::SAccessibleNetwork>* pvecNetworks,
                             void*& ropqHandle) override;
    QvResult RemoveLocalAddress(void* opqAddress) override;
    QvResult StopListeningA(void* opqListenHandle, ISipCoreUser* pUser, void* pOpaque) override;
    [[nodiscard]] QvResult SetEntityId(void* opqListenHandle, unsigned int uEntityId) override;
    QvResult GetNetworkInterfaceList(CVector<CSipNetworkInterfaceList::SNetworkIf>& rvecOut) override;
    QvResult CloseAllConnections(const CSocketAddr* pPeer) override;
    QvResult ListenA(void* opqAddress, unsigned short uPort, ESipTransport eTransport, ISipCoreUser* pUser,
                     void* pOpaque, void*& ropqListenHandle) override;
    [[nodiscard]] QvResult SetViaAddressType(EAddressTypePreference ePreference) override;
    const char* GetVersion() override { return ms_pszVersion; }

    [[nodiscard]] QvResult SetCommaSeparatedHeader(ESipHeaderType eType, ECommaSeparatedHeaderConfig eConfig) override;
    [[nodiscard]] QvResult SetHeaderFormPreference(EHeaderFormPreference ePreference) override;
    [[nodiscard]] QvResult SetUaResponseMultipleViasCheck(bool bCheck, CVector<CString>* pvecstrProxyIds) override;
    QvResult IgnoreTopViaSentByInReceivedResponses(bool bIgnore) override;
    QvResult AddViaRportParam(bool bAdd) override;
    QvResult ForceVisibleLocalAddress(void* opqAddress, CHostPort* pHostPort) override;
    QvResult UpdateParserGrammar(unsigned int uCharacter, bool bAllowed, CToken::ECharSet eCharSet) override;
    [[nodiscard]] QvResult SetPrincipalBufferSize(unsigned int uSize) override;
    void SetUdpMaxSizeThreshold(unsigned int uBytes) override;
    [[nodiscard]] QvResult SetPacketInspectorCallback(PFNPacketInspector pfnInspector) override;
    [[nodiscard]] QvResult SetPacketModifierCallback(PFNPacketModifier pfnModifier) override;
    void SetSupportedSipTransport(int nTransports) override;
    void SetSupportedDnsQueries(int nQueries) override;
    void SetFailoverMode(EFailoverMode eMode) override;
    void SetCSeq64BitsSupport(bool bSupported) override;
    EIpVersionConfig GetSupportedIpVersion() override;
    void SetSupportedIpVersion(EIpVersionConfig eVersion) override;
    [[nodiscard]] QvResult SetHandshakeValidatorCallback(PFNHandshakeValidator pfnValidator, bool bOverride) override;
    [[nodiscard]] QvResult SetTlsSessionCacheMaxSize(unsigned int uMaxSize) override;
    QvResult AddTransportObserverA(ISipTransportObserver* pObserver,
                                   ISipTransportObserver::EInsertObserverPriority ePriority) override;
    QvResult RemoveTransportObserverA(ISipTransportObserver* pObserver) override;
    CSipPersistentConnectionList* GetPersistentConnectionList() override;
    void SetDefaultDialogMatcherList(CSipDialogMatcherList& rList) override;
    void SetConnectionBlacklistInstance(CSipConnectionBlacklist* pBlacklist) override;
    CSipConnectionBlacklist* GetConnectionBlacklistInstance() override;
    [[nodiscard]] QvResult SetDefaultRegistrationContactMatchingType(unsigned int uType) override;
    CSipNetworkInterfaceList* GetNetworkInterfaceListInstance() override { return ms_pNetworkInterfaceList; }
    [[nodiscard]] QvResult SetSocketClosureType(ISocket::ECloseBehavior eBehavior) override;
    void SetClientAuthUnknownQopBehavior(int nBehavior) override;

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    // A stage of the shutdown has finished (the opaque value names it).
    void EvCommandResult(int nResult, void* pOpaque) override;
    // The shutdown's check for request contexts still alive.
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    static CSipDefaultDataLogger* ms_pDefaultDataLogger;
    static ISipDataLogger* ms_pCurrentDataLogger;
    static ISipTlsContextFactory* ms_pTlsContextFactory;
    static bool ms_bAddStackVersion;
    static CString* ms_pstrUserAgentId;
    static CString* ms_pstrServerId;
    static EAddressTypePreference ms_eAddressTypePreference;
    static bool ms_b64bitsSequenceNumberSupported;
    // Built by the stack's start-up; null while the stack is not started.
    static CSipNetworkInterfaceList* ms_pNetworkInterfaceList;
    // How the stack closes sockets it closes on purpose (graceful by default).
    static ISocket::ECloseBehavior ms_eSocketClosure;
    static CSipTransportMgr* ms_pTransportMgr;
    static CSipTransactionMgr* ms_pTransactionMgr;
    static CSipEntity* ms_pEntity;
    // Built by the stack's start-up when the core services are attached.
    static CSipPersistentConnectionList* ms_pPersistentConnectionList;
    // Read when a user-agent service is created; null until the layer above gives one.
    static CSipDialogMatcherList* ms_pDefaultDialogMatcherList;
    // The registration service's default contact matching (bits 0 to 2), kept here until that
    // service holds it.
    static unsigned int ms_uDefaultContactMatchingType;
    // Set by the user-agent services' start-up steps: the two settings they keep themselves.
    static QvResult (*ms_pfnSetDefaultContactMatchingType)(unsigned int uType);
    static void (*ms_pfnSetClientAuthUnknownQopBehavior)(int nBehavior);

private:
    static const SSipCoreSvcHooks* ms_pSvcHooks;
    // This object, from ShutdownA until the shutdown has completed.
    CSharedPtr<CSipCoreConfig> m_spShutdownHold;

    CSipCoreConfig() : CEComUnknown(nullptr) {}
    ~CSipCoreConfig() override = default;

    struct SAddArgs
    {
        const CSocketAddr* pAddress;
        const CVector<CString>* pvecstrHostNames;
        const CVector<CSipNetworkInterfaceList::SAccessibleNetwork>* pvecNetworks;
        void** ppHandle;
        // Set by the handler, which owns the lists from then on; a post that fails leaves them
        // with the caller.
        bool bListsTaken;
    };
    struct SListenArgs
    {
        void* opqAddress;
        unsigned short uPort;
        ESipTransport eTransport;
        ISipCoreUser* pUser;
        void* pOpaque;
        void** ppListenHandle;
    };
    struct SListArgs
    {
        void* opqHandle;
        ISipCoreUser* pUser;
        void* pOpaque;
        unsigned int uEntityId;
        CVector<CSipNetworkInterfaceList::SNetworkIf>* pvecOut;
    };
    // Posts a list operation to the core thread once the stack is started.
    QvResult PostToList(EMessage eMessage, SListArgs& rArgs, const char* pszOperation);
    struct SHandlers;

    static QvResult CheckThreadInterfaces(IEComUnknown* pThread);
    [[nodiscard]] static QvResult SetThread(IEComUnknown*& rpGlobal, IEComUnknown* pThread, const char* pszSetter);
    // Drops the stack's threads and the TLS context factory (finalization and shutdown).
    static void ReleaseThreads();
    static void ReleaseTlsContextFactory();

    // On failure the parameters stay the caller's.
    QvResult PostMessage(IEComUnknown* pThread, bool bWait, EMessage eMessage, CMarshaler* pParameters);
    // Posts the message with the caller's result address and the values, waiting for the
    // handler's result; a post that fails is resFE_FAIL.
    template <typename... A>
    QvResult PostWaited(IEComUnknown* pThread, EMessage eMessage, const A&... args);

    static QvResult InternalSetTimer(EMessage eMessage, unsigned int uMs);
    static QvResult InternalSetTransportValue(EMessage eMessage, unsigned int uValue);
    static QvResult InternalSetConnectionParameters(unsigned int uTarget, unsigned int uMax, unsigned int uTimeoutSec);
    static void InternalSetSipDataLogger(ISipDataLogger* pLogger);
    enum
    {
        eTIMER_REQUEST_CONTEXTS = 0
    };
    static constexpr uint64_t uREQ_CTX_CHECK_MS = 1000;
    static bool ms_bReqCtxTimerRunning;

    void InternalShutdownCompleted();
    void InternalShutdownStart();
    void PostShutdownCompleted();
    // False when the core thread's timer cannot be started.
    bool StartReqCtxTimer();
    static QvResult InternalGetTlsContextFactory(ISipTlsContextFactory*& rpFactory);
    static QvResult InternalSetCommaSeparatedHeader(ESipHeaderType eType, ECommaSeparatedHeaderConfig eConfig);
    static QvResult InternalSetPrincipalBufferSize(unsigned int uSize);
    static QvResult InternalSetHandshakeValidator(PFNHandshakeValidator pfnValidator, bool bOverride);
    // Precondition of the posted core operations that need a started stack.
    bool IsStarted(bool bNeedTransactionThread, bool bNeedTransportMgr, const char* pszOperation);
};
