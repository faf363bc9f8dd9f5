// Persistent TLS connections of the engine's users over the stack's persistent connection list:
// one connection per Route host, port and name its peer must prove, shared by its users, each
// user's security part told the local address, and each user's observers told when the
// connection is up, in error or gone.
// The state is class-wide; instances are facades, and the one that opened a connection is the
// stack's manager for it until the stack reports it terminated.
#pragma once

#include <cstdint>
#include <vector>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Network/CSocketAddr.h"
#include "Sce/SceCoreComponents/IScePersistentConnectionList.h"
#include "SipStack/SipCoreSvc/ISipPersistentConnectionMgr.h"
#include "SipStack/SipParser/CHostPort.h"

class CScePersistentConnectionList : public CEComDelegatingUnknown,
                                     public IScePersistentConnectionList,
                                     public ISipPersistentConnectionMgr
{
public:
    // What the list needs of the stack's persistent connections (the stack's own list, or a
    // test's stand-in).
    class IStack
    {
    public:
        // pstrPeerHostName: the name the TLS peer must prove when the address is numeric.
        virtual QvResult Establish(const CSocketAddr& rPeer, const CString* pstrPeerHostName,
                                   ISipPersistentConnectionMgr* pMgr, void*& ropqConnection) = 0;
        virtual QvResult Establish(const CString& rstrHost, uint16_t uPort, ISipPersistentConnectionMgr* pMgr,
                                   void*& ropqConnection) = 0;
        virtual QvResult Terminate(void* opqConnection) = 0;

    protected:
        virtual ~IStack() {}
    };

    enum EEvent
    {
        eESTABLISHED = 0,
        eERROR = 1,
        eTERMINATED = 2
    };

    explicit CScePersistentConnectionList(IEComUnknown* pOuter);
    ~CScePersistentConnectionList() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCScePersistentConnectionList();
    static void FinalizeCScePersistentConnectionList();
    // Null restores the stack's own list.
    static void SetStackForTest(IStack* pStack) { ms_pStackForTest = pStack; }
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    QvResult EnablePersistentConnection(ISceUserConfig* pUserConfig) override;
    QvResult DisablePersistentConnection(ISceUserConfig* pUserConfig) override;
    QvResult RegisterObserver(ISceUserConfig* pUserConfig, IScePersistentConnectionObserver* pObserver) override;
    QvResult UnregisterObserver(ISceUserConfig* pUserConfig, IScePersistentConnectionObserver* pObserver) override;

    void EvConnectionEstablished(void* opqConnection, const CSocketAddr& rLocal, const CSocketAddr& rPeer) override;
    void EvConnectionTerminated(void* opqConnection) override;
    void EvErrorOnConnection(void* opqConnection, int nResult) override;
    void EvSipErrorOnConnection(void* opqConnection, const CSipPacket& rPacket, int nResult) override;

    static unsigned GetConnectionCount();

private:
    struct SConnection
    {
        void* opqConnection;
        CHostPort peer;
        // The name its TLS peer must prove: the Route's host, or the account's domain for a
        // numeric Route.
        CString strProvedName;
        bool bEstablished;
        std::vector<CSharedPtr<ISceUserConfig>> vecpUsers;
    };
    struct SObservers
    {
        CSharedPtr<ISceUserConfig> spUser;
        std::vector<IScePersistentConnectionObserver*> vecpObservers;
    };

    static IStack* Stack();
    static SConnection* FindByHandle(void* opqConnection);
    static SConnection* FindByUser(const ISceUserConfig* pUser, unsigned* puPosition);
    static SObservers* FindObservers(const ISceUserConfig* pUser);
    void WarnObservers(ISceUserConfig* pUser, EEvent eEvent);
    static void Report(IScePersistentConnectionObserver* pObserver, ISceUserConfig* pUser, EEvent eEvent);
    QvResult ConnectHelper(ISceUserConfig* pUser, const CHostPort& rPeer);

    static std::vector<SConnection*>* ms_pvlststConnections;
    static std::vector<SObservers*>* ms_pvlststObservers;
    static IStack* ms_pStackForTest;
};
