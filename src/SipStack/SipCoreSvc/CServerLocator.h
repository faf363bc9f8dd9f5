// Turns a sip, sips, im or pres URI into an ordered list of targets as RFC 3263 asks: NAPTR
// records, then SRV records, then address records, with made-up ("phony") NAPTR and SRV
// records wherever a step is disabled, skipped or fixed by the URI. The DNS work runs on the
// resolver servicing thread (the blocking lookups must not run on the resolver's own thread);
// a numeric host is answered at once on the caller's thread without any DNS query.
#pragma once

#include "Framework/Cap/CList.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Cap/CString.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Resolver/SNaptrRecord.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipCoreSvc/IServerLocatorMgr.h"
#include "SipStack/SipParser/IUri.h"

class CMailboxUri;
class CSipUri;
class ISipTransactionStatistics;

class CServerLocator : public CEventDriven
{
public:
    // Bits of the supported DNS queries.
    static constexpr int nDNS_QUERY_NAPTR = 1;
    static constexpr int nDNS_QUERY_SRV = 2;
    // The failover mode that keeps TCP out of the default transports when UDP is chosen.
    static constexpr int nFAILOVER_MODE_UDP_ONLY = 1;

    // Module step: the default settings (the failover mode keeps its last value).
    static QvResult InitializeCServerLocator();
    // Process-wide settings, written and read on the resolver thread.
    static void SetSupportedSipTransport(int nTransports);
    static void SetSupportedDnsQueries(int nQueries);
    static void SetFailoverMode(int nMode);
    // Address lookups run (for IPv4) only while this is 0.
    static void SetSupportedIpVersion(int nVersion);
    static int GetSupportedSipTransport() { return ms_nSupportedTransport; }
    static int GetSupportedIpVersion() { return ms_nSupportedIpVersion; }

    // pStatistics may be null and is not referenced.
    explicit CServerLocator(ISipTransactionStatistics* pStatistics);

    // 0 with rplststResolved = plststRecord when a numeric host was answered at once (the URI is
    // deleted); resSW_SIPCORE_WAIT_ASYNC_RESPONSE when the answer comes through pMgr;
    // resFE_INVALID_ARGUMENT for a missing argument (nothing deleted); another failure when the
    // request could not be queued (the URI and the list are then deleted).
    QvResult ResolveUri(IUri* pUri, CList<SNaptrRecord>* plststRecord, IServerLocatorMgr* pMgr, void* opaque,
                        bool bResolveAll, CList<SNaptrRecord>*& rplststResolved);
    // Queue a request; the URI and the list pass to the locator (both deleted on failure), the
    // list comes back through the callback.
    QvResult ResolveA(CSipUri* pSipUri, CList<SNaptrRecord>* plststRecord, IServerLocatorMgr* pMgr, void* opaque);
    QvResult ResolveAllA(IUri* pUri, CList<SNaptrRecord>* plststRecord, IServerLocatorMgr* pMgr, void* opaque);

    // ---- Synchronous steps (resolver thread; each clears its output first) ----
    QvResult Resolve(const CSipUri& rUri, CList<SNaptrRecord>& rlstRecord);
    QvResult Resolve(const CMailboxUri& rUri, CList<SNaptrRecord>& rlstRecord);
    QvResult ResolveAll(const IUri& rUri, CList<SNaptrRecord>& rlstRecord);
    // NAPTR step on a domain.
    QvResult Resolve(const CString& rstrName, CList<SNaptrRecord>& rlstRecord);
    // SRV step on a full SRV name, and on its three parts.
    QvResult Resolve(const CString& rstrName, CList<SSrvRecord>& rlstRecord);
    QvResult Resolve(const CString& rstrService, const CString& rstrProtocol, const CString& rstrDomain,
                     CList<SSrvRecord>& rlstRecord);
    // Address step.
    QvResult Resolve(const CString& rstrName, CList<CSocketAddr>& rlstAddress);

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;

protected:
    ~CServerLocator() override;

private:
    enum EMessage
    {
        eMSG_RESOLVE_ALL = 0,
        eMSG_RESOLVE = 1,
        eMSG_RESOLVE_NAPTR = 2,
        eMSG_RESOLVE_SRV_NAME = 3,
        eMSG_RESOLVE_SRV_PARTS = 4,
        eMSG_RESOLVE_ADDRESS = 5
    };

    static bool IsTransportSupported(bool bSecure, const CString& rstrTransport);
    static void GeneratePhonyNaptrRecord(IUri::EUriType eKind, const CString& rstrDomain, const CString& rstrTransport,
                                         SNaptrRecord& rRecord);
    static void SimulateNaptrRecord(IUri::EUriType eKind, const CString& rstrDomain, uint16_t uPort,
                                    const CString& rstrTransport, const CList<CSocketAddr>& rlstAddress,
                                    CList<SNaptrRecord>& rlstRecord);
    void GenerateNaptrAndResolveSrv(IUri::EUriType eKind, const CString& rstrDomain, const CString& rstrTransport,
                                    CList<SNaptrRecord>& rlstRecord);
    void ResolveMissingAddresses(CList<SNaptrRecord>& rlstRecord);
    // The steps of a SIP URI's resolution.
    struct SUriTarget;
    bool ResolveSipNaptr(const SUriTarget& rstTarget, CList<SNaptrRecord>& rlstRecord);
    static void AppendDefaultTransports(SUriTarget& rstTarget);
    bool ResolveTargetRecords(const SUriTarget& rstTarget, CList<SNaptrRecord>& rlstRecord);
    void SimulateFromHostAddresses(const SUriTarget& rstTarget, CList<SNaptrRecord>& rlstRecord);
    void DropNaptrWithoutSrv(CList<SNaptrRecord>& rlstRecord);
    void TraceNaptrRecord(const CList<SNaptrRecord>& rlstRecord) const;

    static int ms_nSupportedTransport;
    static int ms_nSupportedDnsQueries;
    static int ms_nFailoverMode;
    static int ms_nSupportedIpVersion;

    ISipTransactionStatistics* m_pStatistics;
};
