// The single entry point through which the layer above configures the SIP stack and hands it
// its servicing threads. Values are process-wide; each belongs to one of the stack's threads and
// its setter waits until that thread has applied it.
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/IEComUnknown.h"
#include "Framework/Network/ISocket.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacketParser.h"
#include "SipStack/SipParser/CSipTransportTools.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipTransport/ISipTransportObserver.h"

class CCertificateChain;
class CHostPort;
class CSipConnectionBlacklist;
class CSipDialogMatcherList;
class CSipPacket;
class CSipPersistentConnectionList;
class ISipCoreUser;
class ISipDataLogger;
class ISipTlsContextFactory;

inline constexpr SEComGuid CLSID_CSipCoreConfig = MakeEComGuid("CSipCoreConfig");
inline constexpr SEComGuid IID_ISipCoreConfig = MakeEComGuid("ISipCoreConfig");

class ISipCoreConfig : public IEComUnknown
{
public:
    enum EAddressTypePreference
    {
        eHOST_NAME_FIRST = 0,
        eNUMERIC_ADDRESS = 1
    };

    enum ECommaSeparatedHeaderConfig
    {
        eCOMMA_SEPARATED = 0,  // every value of the header on one line
        eSEPARATE_LINES = 1
    };

    enum EHeaderFormPreference
    {
        eCOMPACT_FORM = 0,
        eLONG_FORM = 1
    };

    enum EFailoverMode
    {
        eFAILOVER_DEFAULT = 0
    };

    enum EIpVersionConfig
    {
        eIP_VERSION_DEFAULT = 0
    };

    // A network reachable through a local interface (address AND mask equals network).
    typedef CSipNetworkInterfaceList::SAccessibleNetwork SAccessibleNetwork;
    typedef CSipNetworkInterfaceList::SNetworkIf SNetworkIf;

    typedef void (*PFNPacketInspector)(CSipPacketParser::SRawData*& rpstRawData);
    typedef void (*PFNPacketModifier)(CSipPacket& rPacket);
    typedef QvResult (*PFNHandshakeValidator)(bool bClientMode, bool bAuthenticationEnabled,
                                              const CCertificateChain& rPeerChain, CString& rstrPeerHostname);

    // Each thread can be given once: 0x80000006 when already set, 0x80000003 when null or when
    // it lacks the servicing-thread interfaces.
    [[nodiscard]] virtual QvResult SetCoreThread(IEComUnknown* pThread) = 0;
    [[nodiscard]] virtual QvResult SetTransportThread(IEComUnknown* pThread) = 0;
    [[nodiscard]] virtual QvResult SetDnsResolverThread(IEComUnknown* pThread) = 0;

    // Transport thread. A header whose values may not be comma-separated is refused (0x80000001).
    [[nodiscard]] virtual QvResult SetCommaSeparatedHeader(ESipHeaderType eType,
                                                           ECommaSeparatedHeaderConfig eConfig) = 0;
    [[nodiscard]] virtual QvResult SetHeaderFormPreference(EHeaderFormPreference ePreference) = 0;

    // Identity texts of User-Agent (requests) and Server (responses); without a server id the
    // user-agent id serves both.
    [[nodiscard]] virtual QvResult SetApplicationId(const CString& rstrUserAgentId, const CString* pstrServerId) = 0;
    virtual QvResult AddStackVersionToId(bool bAdd) = 0;
    virtual QvResult AddUserAgentToRequests(bool bAdd) = 0;
    virtual QvResult AddServerToResponses(bool bAdd) = 0;
    [[nodiscard]] virtual QvResult SetMaxForwards(unsigned int uMaxForwards) = 0;

    // Transport thread; the vector passes to the stack in every case.
    [[nodiscard]] virtual QvResult SetUaResponseMultipleViasCheck(bool bCheck, CVector<CString>* pvecstrProxyIds) = 0;
    virtual QvResult IgnoreTopViaSentByInReceivedResponses(bool bIgnore) = 0;
    virtual QvResult AddViaRportParam(bool bAdd) = 0;
    // Core thread; the host-port passes to the stack in every case.
    virtual QvResult ForceVisibleLocalAddress(void* opqAddress, CHostPort* pHostPort) = 0;
    // Character 0 to 127 and set 0 to 7, else 0x80000003.
    virtual QvResult UpdateParserGrammar(unsigned int uCharacter, bool bAllowed, CToken::ECharSet eCharSet) = 0;

    // Transport thread.
    [[nodiscard]] virtual QvResult SetPrincipalBufferSize(unsigned int uSize) = 0;
    [[nodiscard]] virtual QvResult SetMaxSendBufferSize(unsigned int uSize) = 0;
    [[nodiscard]] virtual QvResult SetMaxPayloadSize(unsigned int uSize) = 0;
    [[nodiscard]] virtual QvResult SetMaxReceivePacketSize(unsigned int uSize) = 0;
    // 0 means no threshold.
    virtual void SetUdpMaxSizeThreshold(unsigned int uBytes) = 0;
    [[nodiscard]] virtual QvResult SetConnectionParameters(unsigned int uNumConnectionTarget,
                                                           unsigned int uMaxNumberOfConnections,
                                                           unsigned int uInactivityTimeoutSec) = 0;
    [[nodiscard]] virtual QvResult SetPacketInspectorCallback(PFNPacketInspector pfnInspector) = 0;
    [[nodiscard]] virtual QvResult SetPacketModifierCallback(PFNPacketModifier pfnModifier) = 0;
    virtual void SetSipDataLogger(ISipDataLogger* pLogger) = 0;

    // Resolver thread (server location).
    virtual void SetSupportedSipTransport(int nTransports) = 0;
    virtual void SetSupportedDnsQueries(int nQueries) = 0;
    virtual void SetFailoverMode(EFailoverMode eMode) = 0;
    virtual void SetCSeq64BitsSupport(bool bSupported) = 0;
    virtual EIpVersionConfig GetSupportedIpVersion() = 0;
    virtual void SetSupportedIpVersion(EIpVersionConfig eVersion) = 0;

    virtual QvResult GetTlsContextFactory(ISipTlsContextFactory*& rpFactory) = 0;
    // A validator adds its own check to the built-in TLS peer checks.
    [[nodiscard]] virtual QvResult SetHandshakeValidatorCallback(PFNHandshakeValidator pfnValidator,
                                                                 bool bOverride) = 0;
    // 0 is refused at once (0x80000003).
    [[nodiscard]] virtual QvResult SetTlsSessionCacheMaxSize(unsigned int uMaxSize) = 0;

    // Transaction timers (ms), for transactions created afterwards.
    [[nodiscard]] virtual QvResult SetT1(unsigned int uMs) = 0;
    [[nodiscard]] virtual QvResult SetT2(unsigned int uMs) = 0;
    [[nodiscard]] virtual QvResult SetT4(unsigned int uMs) = 0;
    [[nodiscard]] virtual QvResult SetTimeoutTimer(unsigned int uMs) = 0;
    [[nodiscard]] virtual QvResult SetTimerB(unsigned int uMs) = 0;
    [[nodiscard]] virtual QvResult SetTimerD(unsigned int uMs) = 0;
    [[nodiscard]] virtual QvResult SetTimerF(unsigned int uMs) = 0;
    [[nodiscard]] virtual QvResult SetTimerH(unsigned int uMs) = 0;
    [[nodiscard]] virtual QvResult SetTimerJ(unsigned int uMs) = 0;

    // Core thread: the user of received packets, the shutdown's end and listening results.
    [[nodiscard]] virtual QvResult SetCoreUser(ISipCoreUser* pUser) = 0;
    // Need the transport manager of a started stack (0x80000002).
    virtual QvResult AddTransportObserverA(ISipTransportObserver* pObserver,
                                           ISipTransportObserver::EInsertObserverPriority ePriority) = 0;
    virtual QvResult RemoveTransportObserverA(ISipTransportObserver* pObserver) = 0;
    virtual CSipPersistentConnectionList* GetPersistentConnectionList() = 0;
    virtual void SetDefaultDialogMatcherList(CSipDialogMatcherList& rList) = 0;
    virtual void SetConnectionBlacklistInstance(CSipConnectionBlacklist* pBlacklist) = 0;
    virtual CSipConnectionBlacklist* GetConnectionBlacklistInstance() = 0;
    virtual const char* GetVersion() = 0;
    // Any of bits 0 to 2, else 0x80000003; the stack must be started (0x80000002).
    [[nodiscard]] virtual QvResult SetDefaultRegistrationContactMatchingType(unsigned int uType) = 0;

    // Builds the stack's objects: 0x80000001 when it is already running.
    virtual QvResult Startup() = 0;
    // Tears the stack down; the core user hears EvShutdownCompleted at the end.
    virtual void ShutdownA() = 0;
    // Started stack: 0x80000002 otherwise. The vectors pass to the stack in every case.
    virtual QvResult AddLocalAddress(const CSocketAddr& rAddress, const CVector<CString>* pvecstrHostNames,
                                     const CVector<SAccessibleNetwork>* pvecNetworks, void*& ropqHandle) = 0;
    // Started stack: 0x80000002 otherwise. Each is applied on the core thread.
    virtual QvResult RemoveLocalAddress(void* opqAddress) = 0;
    // Port 0 is refused at once (0x80000003); otherwise the stack must be started (0x80000002).
    virtual QvResult ListenA(void* opqAddress, unsigned short uPort, ESipTransport eTransport, ISipCoreUser* pUser,
                             void* pOpaque, void*& ropqListenHandle) = 0;
    virtual QvResult StopListeningA(void* opqListenHandle, ISipCoreUser* pUser, void* pOpaque) = 0;
    virtual QvResult GetNetworkInterfaceList(CVector<SNetworkIf>& rvecOut) = 0;
    virtual CSipNetworkInterfaceList* GetNetworkInterfaceListInstance() = 0;
    [[nodiscard]] virtual QvResult SetViaAddressType(EAddressTypePreference ePreference) = 0;
    [[nodiscard]] virtual QvResult SetEntityId(void* opqListenHandle, unsigned int uEntityId) = 0;
    // How the stack closes the sockets it closes on purpose (graceful by default).
    [[nodiscard]] virtual QvResult SetSocketClosureType(ISocket::ECloseBehavior eBehavior) = 0;
    // Closes every SIP client and accepted connection and every connected SIP UDP socket, of
    // every peer or of pPeer only; listeners stay. 0x80000002 without a started stack.
    virtual QvResult CloseAllConnections(const CSocketAddr* pPeer) = 0;
    // The digest authentication's behaviour towards an unknown qop.
    virtual void SetClientAuthUnknownQopBehavior(int nBehavior) = 0;
};
