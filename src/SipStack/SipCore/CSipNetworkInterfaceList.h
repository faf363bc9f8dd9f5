// The local interfaces declared to the stack: address, host names, reachable networks, an
// address to advertise instead, and the listening ports per transport. It starts and stops
// listening through the transport manager and chooses the local address for a destination.
// Everything runs on the core thread.
#pragma once

#include <vector>

#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CSipTransportTools.h"
#include "SipStack/SipTransport/ISipTransportUser.h"

class ISipCoreUser;
class ISipTransportMgr;

class CSipNetworkInterfaceList : public ISipTransportUser, public CEventDriven
{
public:
    struct SAccessibleNetwork
    {
        CSocketAddr network;
        CSocketAddr mask;
    };

    struct SNetworkIf
    {
        CSocketAddr address;
        uint16_t uUdpTcpPort = 0;
        uint16_t uTlsPort = 0;
    };

    struct SNetworkInterface;

    struct SListeningInfo
    {
        SNetworkInterface* pInterface;
        uint16_t uPort;
        ESipTransport eTransport;
        unsigned int uEntityId;
        bool bBusy;
    };

    struct SNetworkInterface
    {
        CSocketAddr address;
        const CVector<CString>* pvecstrHostNames;
        const CVector<SAccessibleNetwork>* pvecNetworks;
        std::vector<SListeningInfo*> vecpListening;
        bool bBeingRemoved;
        CHostPort* pForcedVisible;
    };

    struct STransportUserPendingEvent
    {
        SListeningInfo* m_pstListeningInfo;
        ISipCoreUser* pUser;
        void* pOpaque;
        bool bStop;
    };

    // Activated on pThread (the core thread) when given.
    CSipNetworkInterfaceList(ISipTransportMgr& rTransportMgr, IEComUnknown* pThread);
    ~CSipNetworkInterfaceList() override;

    // The vectors pass to the list in every case.
    QvResult AddLocalAddress(const CSocketAddr& rAddress, const CVector<CString>* pvecstrHostNames,
                             const CVector<SAccessibleNetwork>* pvecNetworks, void*& ropqHandle);
    QvResult RemoveLocalAddress(void* opqHandle);
    QvResult ListenA(void* opqHandle, uint16_t uPort, ESipTransport eTransport, ISipCoreUser* pUser, void* pOpaque,
                     void*& ropqListenHandle);
    QvResult StopListeningA(void* opqListenHandle, ISipCoreUser* pUser, void* pOpaque);
    [[nodiscard]] QvResult SetEntityId(void* opqListenHandle, unsigned int uEntityId);
    QvResult ForceVisibleLocalAddress(void* opqHandle, CHostPort* pHostPort);
    void GetNetworkInterfaceList(CVector<SNetworkIf>& rvecOut) const;
    QvResult GetLocalAddress(const CSocketAddr& rDestination, ESipTransport eTransport, unsigned int uEntityId,
                             CSocketAddr& rLocal, CHostPort* pVisible, bool* pbForced) const;
    void GetLocalInterface(const CSocketAddr& rDestination, CString& rstrOut) const;
    uint16_t FindFirstListeningPort(const CSocketAddr& rAddress, ESipTransport eTransport) const;
    // Whether the interface listens on this port with this transport (any of its listening points).
    bool HasListeningPort(const CSocketAddr& rAddress, ESipTransport eTransport, uint16_t uPort) const;
    const CVector<CString>* GetFqdnVector(const CSocketAddr& rAddress) const;
    // The address of a known interface; resFE_INVALID_ARGUMENT for a handle not in the list.
    QvResult FindNetworkInterface(const void* opqHandle, CSocketAddr& rAddress) const;
    void ShutdownA(ISipTransportUser* pUser, void* pOpaque);

    // The transport manager's answer, re-posted to the core thread.
    void EvCommandResult(int nResult, void* pOpaque) override;
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;

private:
    enum
    {
        eMSG_COMMAND_RESULT = 1
    };

    SNetworkInterface* Find(const void* opqHandle) const;
    bool IsListening(const SListeningInfo* pInfo) const;
    // The interface for a destination: 0 when matched, 0x80000001 with the first one (or none).
    QvResult ChooseInterface(const CSocketAddr& rDestination, const SNetworkInterface*& rpChosen) const;
    static bool Reaches(const SNetworkInterface& rInterface, const CSocketAddr& rDestination);
    void HandleCommandResult(int nResult, STransportUserPendingEvent* pCommand);
    void TellParser(const SNetworkInterface& rInterface, uint16_t uPort, ESipTransport eTransport, bool bAdd);
    void DeleteInterface(SNetworkInterface* pInterface);
    void StopEntries(SNetworkInterface& rInterface);
    void CheckShutdownCompleted();

    std::vector<SNetworkInterface*> m_vecpstNetworkInterfaces;
    std::vector<STransportUserPendingEvent*> m_vecpPending;
    ISipTransportMgr* m_pTransportMgr;
    ISipTransportUser* m_pShutdownUser;
    bool m_bShuttingDown;
    void* m_pShutdownOpaque;
};
