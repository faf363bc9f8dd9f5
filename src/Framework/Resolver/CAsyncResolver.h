// The framework's DNS resolver: one process-wide instance on its own servicing thread
// "CAsyncResolver", answering host (A/AAAA), SRV and NAPTR lookups from its cache or through its
// transport, chasing CNAME, SRV and NAPTR chains with at most 10 follow-up questions per lookup,
// and calling its users back through IAsyncResolverUser on its thread.
#pragma once

#include <stdint.h>

#include "Framework/Cap/CList.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Kernel/CMutex.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Resolver/CDnsPacket.h"
#include "Framework/Resolver/CResolverCache.h"
#include "Framework/Resolver/IAsyncResolverUser.h"
#include "Framework/Resolver/IResolverCoreMgr.h"
#include "Framework/ServicingThread/CEventDriven.h"

class CPortableResolver;

class CAsyncResolver : public CEventDriven, public IResolverCoreMgr
{
public:
    static constexpr uint32_t ms_uMAX_FOLLOW_UP_QUERIES = 10;

    enum EMessage
    {
        eMSG_CANCEL = 0,
        eMSG_QUERY_CANCELED = 1,
        eMSG_RESPONSE_RECEIVED = 2,
        eMSG_GET_HOST_BY_ADDRESS = 3,
        eMSG_GET_HOST_BY_NAME = 4,
        eMSG_GET_SERVICES = 5,
        eMSG_GET_NAMING_AUTHORITY_POINTERS = 6,
        eMSG_GET_NAME_SERVERS = 7,
        eMSG_SET_NAME_SERVERS = 8,
        eMSG_CANCEL_USER = 9
    };

    // One lookup in progress.
    struct SQuery
    {
        uint32_t m_uQueryId;
        // The question on the wire now: the user's, then each follow-up.
        CDnsPacket::SQuestion m_stQuestion;
        CSocketAddr::EAddressFamily m_eFamily;
        uint32_t m_uRemainingQueries;
        // Every answer of the lookup merged into one message; null until the first.
        CDnsPacket* m_pAccumulatedResponse;
        IAsyncResolverUser* m_pUser;
        void* m_pvOpaque;
        bool m_bIsCanceled;
        // The user outlives the lookup: told when the release ends it.
        bool m_bReportAbort;
        // Every question the lookup has asked, so that none is asked twice.
        CList<CDnsPacket::SQuestion> m_lstAsked;
    };

    // Creates the instance on the first call (not locked: the framework start-up makes it).
    static CAsyncResolver* GetInstance();
    // Starts the transport and the resolver's own servicing thread.
    QvResult Activate();
    // The same on a given servicing thread (null: a thread of its own).
    QvResult Activate(IEComUnknown* pServicingThread);
    // Releases the instance; no user is called afterwards, except that lookups still in progress
    // whose users outlive them are ended with EvAsyncResolverUserAborted.
    static void Finalize();
    // For callers that wait on a lookup from another thread: the lock Finalize takes to retire the
    // instance, and the instance while it is live (never created here; null once finalizing).
    // Whoever holds the lock and sees the instance may post to it and wait for it.
    static CMutex& GetInstanceLock();
    static CAsyncResolver* GetLiveInstance() { return ms_pInstance; }

    // Lookups: any thread, return at once; resFE_INVALID_ARGUMENT for a null user or an empty name.
    // The host lookup asks A records for eINET and AAAA records otherwise.
    QvResult GetHostByNameA(const CString& rstrName, IAsyncResolverUser* pUser, void* pvOpaque,
                            CSocketAddr::EAddressFamily eFamily);
    // rstrName is the full service name ("_sip._udp." and the domain).
    QvResult GetServicesA(const CString& rstrName, IAsyncResolverUser* pUser, void* pvOpaque,
                          CSocketAddr::EAddressFamily eFamily);
    QvResult GetNamingAuthorityPointersA(const CString& rstrName, IAsyncResolverUser* pUser, void* pvOpaque,
                                         CSocketAddr::EAddressFamily eFamily);
    // Cancels the first lookup of the user and opaque value whose current question has that
    // name; no callback follows. Waits for the resolver's thread when called from another.
    QvResult Cancel(const CDnsPacket::SQuestion& rQuestion, IAsyncResolverUser* pUser, void* pvOpaque);
    // Cancels every lookup of the user and opaque value, whatever question it is asking now.
    QvResult CancelAll(IAsyncResolverUser* pUser, void* pvOpaque);

    QvResult SetNameServers(const CList<CSocketAddr>& rlstServers);
    QvResult GetNameServers(CList<CSocketAddr>& rlstServers);
    // Usable servers now set; readable from any thread without waiting.
    unsigned GetNameServerCount() const;

    // IResolverCoreMgr (the transport, on the resolver's thread).
    void EvResponseReceivedA(CDnsPacket& rPacket, void* pvOpaque) override;
    void EvQueryCanceledA(void* pvOpaque) override;

    // Test hooks: the cache and the number of lookups in progress (on the resolver's thread).
    CResolverCache& GetCache() { return m_cache; }
    unsigned GetQueryCount() const { return m_vecpQuery.GetSize(); }

protected:
    ~CAsyncResolver() override;

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    // Ends the lookups still in progress before users fall silent.
    void ReleasionFirstStep() override;

private:
    CAsyncResolver();

    QvResult PostLookup(unsigned uMessage, const char* pszOperation, const CString& rstrName, uint32_t uType,
                        IAsyncResolverUser* pUser, void* pvOpaque, CSocketAddr::EAddressFamily eFamily);
    void InternalCancel(const CDnsPacket::SQuestion& rQuestion, IAsyncResolverUser* pUser, void* pvOpaque);
    void InternalCancelUser(IAsyncResolverUser* pUser, void* pvOpaque);
    void InternalEvQueryCanceledA(void* pvOpaque);
    void InternalEvResponseReceivedA(CDnsPacket* pPacket, void* pvOpaque);
    void InternalGetHostByNameA(SQuery* pQuery);
    void Register(SQuery* pQuery);
    void Query(SQuery* pQuery);
    // True when the lookup is complete (its user was called); the caller then frees it.
    bool Notify(CDnsPacket& rPacket, SQuery* pQuery);
    void FollowUp(SQuery* pQuery, const CDnsPacket::SQuestion& rQuestion);
    // Calls the user with an empty list of the lookup's kind.
    void ReportNothing(SQuery* pQuery);
    unsigned FindQuery(uint32_t uQueryId) const;
    void FreeQuery(SQuery* pQuery);
    static void* OpaqueOf(const SQuery* pQuery);

    static CAsyncResolver* ms_pInstance;

    CPortableResolver* m_pPortableResolver;
    CVector<SQuery*> m_vecpQuery;
    uint32_t m_uNextQueryId;
    CResolverCache m_cache;
};

// Module steps of the framework start-up.
QvResult InitializeCAsyncResolver();
QvResult FinalizeCAsyncResolver();
