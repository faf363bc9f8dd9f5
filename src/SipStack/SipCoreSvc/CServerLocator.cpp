#include "SipStack/SipCoreSvc/CServerLocator.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Resolver/NetworkTools.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CMailboxUri.h"
#include "SipStack/SipParser/CSipUri.h"

int CServerLocator::ms_nSupportedTransport = eUDP | eTCP | eTLS;
int CServerLocator::ms_nSupportedDnsQueries = nDNS_QUERY_NAPTR | nDNS_QUERY_SRV;
int CServerLocator::ms_nFailoverMode = 0;
int CServerLocator::ms_nSupportedIpVersion = 0;

namespace
{
const char* const g_pszUDP = "udp";
const char* const g_pszTCP = "tcp";
const char* const g_pszTLS = "tls";
const char* const g_pszSERVICE_UDP = "SIP+D2U";
const char* const g_pszSERVICE_TCP = "SIP+D2T";
const char* const g_pszSERVICE_TLS = "SIPS+D2T";

bool Supports(ESipTransport eTransport, int nSupported)
{
    return (nSupported & static_cast<int>(eTransport)) != 0;
}

bool Contains(const CString& rstrText, const char* pszPart)
{
    return rstrText.FindSubstring(0, pszPart) < rstrText.GetSize();
}

// The value of a URI parameter, or null.
const CToken* FindParam(const CSipUri& rUri, const char* pszName)
{
    const CGenParamList* pList = rUri.GetParamList();
    if (pList == nullptr)
    {
        return nullptr;
    }
    const CGenericParam* pParam = pList->InternalGetAt(pList->FindIndex(pszName));
    return pParam != nullptr ? &pParam->GetValue() : nullptr;
}

// A numeric host (an IPv6 reference loses its brackets); false for a name.
bool ReadNumericAddress(const CString& rstrHost, CSocketAddr& rAddress)
{
    if (rstrHost.IsEmpty())
    {
        return false;
    }
    CString strHost = rstrHost;
    if (CHostPort::IsIpv6Reference(strHost))
    {
        CHostPort::Ipv6ReferenceToIpv6Address(strHost);
    }
    else if (!CHostPort::IsIpv4Address(strHost))
    {
        return false;
    }
    CSocketAddr address;
    if (QV_FAILED(address.SetAddress(strHost.CStr(), 0, eBASE_10, true)))
    {
        return false;
    }
    rAddress = address;
    return true;
}

uint16_t DefaultPort(bool bSecure, int nSupported, const CString& rstrTransport)
{
    const bool bTlsOnly = nSupported == static_cast<int>(eTLS);
    return (bSecure && Supports(eTLS, nSupported)) || bTlsOnly || rstrTransport == g_pszTLS ? 5061 : 5060;
}

bool IsSipService(const CString& rstrServices)
{
    return rstrServices.CaseInsCmp(g_pszSERVICE_TLS) == 0 || rstrServices.CaseInsCmp(g_pszSERVICE_TCP) == 0 ||
           rstrServices.CaseInsCmp(g_pszSERVICE_UDP) == 0;
}

void SetPorts(CList<CSocketAddr>& rlstAddress, uint16_t uPort)
{
    for (CSocketAddr* p = rlstAddress.GetFirst(); p != nullptr; p = rlstAddress.GetNext(p))
    {
        p->SetPort(uPort);
    }
}
}  // namespace

QvResult CServerLocator::InitializeCServerLocator()
{
    ms_nSupportedTransport = eUDP | eTCP | eTLS;
    ms_nSupportedDnsQueries = nDNS_QUERY_NAPTR | nDNS_QUERY_SRV;
    ms_nSupportedIpVersion = 0;
    return resS_OK;
}

void CServerLocator::SetSupportedSipTransport(int nTransports)
{
    ms_nSupportedTransport = nTransports;
}

void CServerLocator::SetSupportedDnsQueries(int nQueries)
{
    ms_nSupportedDnsQueries = nQueries;
}

void CServerLocator::SetFailoverMode(int nMode)
{
    ms_nFailoverMode = nMode;
}

void CServerLocator::SetSupportedIpVersion(int nVersion)
{
    ms_nSupportedIpVersion = nVersion;
}

// Kept for the DNS query counts of the statistics service.
CServerLocator::CServerLocator(ISipTransactionStatistics* pStatistics) : m_pStatistics(pStatistics)
{
}

CServerLocator::~CServerLocator()
{
}

// ---------------------------------------------------------------------------------------------
// Entry points

QvResult CServerLocator::ResolveUri(IUri* pUri, CList<SNaptrRecord>* plststRecord, IServerLocatorMgr* pMgr,
                                    void* opaque, bool bResolveAll, CList<SNaptrRecord>*& rplststResolved)
{
    rplststResolved = nullptr;
    if (pUri == nullptr || plststRecord == nullptr || pMgr == nullptr)
    {
        QvTrace2(0, &g_stSipCoreSvcCServerLocator, "CServerLocator(%p)::ResolveUri-invalid argument",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    const IUri::EUriType eKind = pUri->GetUriType();
    CString strHost;
    if (eKind == IUri::eSIP || eKind == IUri::eSIPS)
    {
        strHost = static_cast<CSipUri*>(pUri)->GetHostPort().GetHost();
    }
    else if (eKind == IUri::eIM || eKind == IUri::ePRES)
    {
        strHost = static_cast<CMailboxUri*>(pUri)->GetDomain().GetHost();
    }
    // Only a usable address is answered here: 0.0.0.0 or 255.255.255.255 would lead the
    // procedure to DNS queries, which must not block the caller's thread.
    CSocketAddr address;
    if (ReadNumericAddress(strHost, address) && address.IsValidAddress())
    {
        ResolveAll(*pUri, *plststRecord);
        if (!plststRecord->IsEmpty())
        {
            delete pUri;
            rplststResolved = plststRecord;
            return resS_OK;
        }
    }
    const QvResult res = bResolveAll ? ResolveAllA(pUri, plststRecord, pMgr, opaque)
                                     : ResolveA(static_cast<CSipUri*>(pUri), plststRecord, pMgr, opaque);
    return QV_FAILED(res) ? res : resSW_SIPCORE_WAIT_ASYNC_RESPONSE;
}

QvResult CServerLocator::ResolveA(CSipUri* pSipUri, CList<SNaptrRecord>* plststRecord, IServerLocatorMgr* pMgr,
                                  void* opaque)
{
    COwned<CSipUri> pOwnedUri(pSipUri);
    COwned<CList<SNaptrRecord>> pOwnedRecords(plststRecord);
    if (pSipUri == nullptr || plststRecord == nullptr || pMgr == nullptr)
    {
        QvTrace2(0, &g_stSipCoreSvcCServerLocator, "CServerLocator(%p)::ResolveA-invalid argument",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    const QvResult res = EventDrivenPosting::Post(*this, false, eMSG_RESOLVE, pSipUri, plststRecord, pMgr, opaque);
    if (QV_SUCCEEDED(res))
    {
        // The message carries them now.
        pOwnedUri.release();
        pOwnedRecords.release();
    }
    return res;
}

QvResult CServerLocator::ResolveAllA(IUri* pUri, CList<SNaptrRecord>* plststRecord, IServerLocatorMgr* pMgr,
                                     void* opaque)
{
    COwned<IUri> pOwnedUri(pUri);
    COwned<CList<SNaptrRecord>> pOwnedRecords(plststRecord);
    if (pUri == nullptr || plststRecord == nullptr || pMgr == nullptr)
    {
        QvTrace2(0, &g_stSipCoreSvcCServerLocator, "CServerLocator(%p)::ResolveAllA-invalid argument",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    const QvResult res = EventDrivenPosting::Post(*this, false, eMSG_RESOLVE_ALL, pUri, plststRecord, pMgr, opaque);
    if (QV_SUCCEEDED(res))
    {
        // The message carries them now.
        pOwnedUri.release();
        pOwnedRecords.release();
    }
    return res;
}

void CServerLocator::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    IServerLocatorMgr* pMgr = nullptr;
    void* opaque = nullptr;
    switch (uMessage)
    {
    case eMSG_RESOLVE_ALL:
    {
        IUri* pUri = nullptr;
        CList<SNaptrRecord>* plst = nullptr;
        EventDrivenPosting::Extract(pParameters, pUri, plst, pMgr, opaque);
        ResolveAll(*pUri, *plst);
        delete pUri;
        pMgr->OnAllTargetsResolved(plst, opaque);
        break;
    }
    case eMSG_RESOLVE:
    {
        CSipUri* pUri = nullptr;
        CList<SNaptrRecord>* plst = nullptr;
        EventDrivenPosting::Extract(pParameters, pUri, plst, pMgr, opaque);
        Resolve(*pUri, *plst);
        delete pUri;
        pMgr->OnTargetResolved(plst, opaque);
        break;
    }
    case eMSG_RESOLVE_NAPTR:
    {
        CString strName;
        CList<SNaptrRecord>* plst = nullptr;
        EventDrivenPosting::Extract(pParameters, strName, plst, pMgr, opaque);
        Resolve(strName, *plst);
        pMgr->OnTargetResolved(plst, opaque);
        break;
    }
    case eMSG_RESOLVE_SRV_NAME:
    {
        CString strName;
        CList<SSrvRecord>* plst = nullptr;
        EventDrivenPosting::Extract(pParameters, strName, plst, pMgr, opaque);
        Resolve(strName, *plst);
        pMgr->OnTargetResolved(plst, opaque);
        break;
    }
    case eMSG_RESOLVE_SRV_PARTS:
    {
        CString strService;
        CString strProtocol;
        CString strDomain;
        CList<SSrvRecord>* plst = nullptr;
        EventDrivenPosting::Extract(pParameters, strService, strProtocol, strDomain, plst, pMgr, opaque);
        Resolve(strService, strProtocol, strDomain, *plst);
        pMgr->OnTargetResolved(plst, opaque);
        break;
    }
    case eMSG_RESOLVE_ADDRESS:
    {
        CString strName;
        CList<CSocketAddr>* plst = nullptr;
        EventDrivenPosting::Extract(pParameters, strName, plst, pMgr, opaque);
        Resolve(strName, *plst);
        pMgr->OnTargetResolved(plst, opaque);
        break;
    }
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

// ---------------------------------------------------------------------------------------------
// Steps

bool CServerLocator::IsTransportSupported(bool bSecure, const CString& rstrTransport)
{
    if (Supports(eTLS, ms_nSupportedTransport) &&
        (rstrTransport.CaseInsCmp(g_pszTCP) == 0 || rstrTransport.CaseInsCmp(g_pszTLS) == 0))
    {
        return true;
    }
    if (!bSecure && Supports(eTCP, ms_nSupportedTransport) && rstrTransport.CaseInsCmp(g_pszTCP) == 0)
    {
        return true;
    }
    return Supports(eUDP, ms_nSupportedTransport) && rstrTransport.CaseInsCmp(g_pszUDP) == 0;
}

QvResult CServerLocator::Resolve(const CString& rstrName, CList<SNaptrRecord>& rlstRecord)
{
    rlstRecord.Erase(0, rlstRecord.GetSize());
    if ((ms_nSupportedDnsQueries & nDNS_QUERY_NAPTR) == 0)
    {
        return resS_OK;
    }
    CList<SNaptrRecord> lstFound;
    GetNaptrRecord(rstrName.CStr(), lstFound, CSocketAddr::eINET);
    for (const SNaptrRecord* p = lstFound.GetFirst(); p != nullptr; p = lstFound.GetNext(p))
    {
        const CString& rstrServices = p->strServices;
        if ((rstrServices.CaseInsCmp(g_pszSERVICE_TCP) == 0 && Supports(eTCP, ms_nSupportedTransport)) ||
            (rstrServices.CaseInsCmp(g_pszSERVICE_UDP) == 0 && Supports(eUDP, ms_nSupportedTransport)) ||
            (rstrServices.CaseInsCmp(g_pszSERVICE_TLS) == 0 && Supports(eTLS, ms_nSupportedTransport)))
        {
            rlstRecord.Append(*p);
        }
    }
    return resS_OK;
}

QvResult CServerLocator::Resolve(const CString& rstrName, CList<SSrvRecord>& rlstRecord)
{
    rlstRecord.Erase(0, rlstRecord.GetSize());
    if ((ms_nSupportedDnsQueries & (nDNS_QUERY_NAPTR | nDNS_QUERY_SRV)) == 0)
    {
        return resS_OK;
    }
    const int nSupported = ms_nSupportedTransport;
    const bool bTcp = Contains(rstrName, "tcp");
    const bool bSips = Contains(rstrName, "sips");
    const bool bAsked =
        (bSips && bTcp && Supports(eTLS, nSupported)) ||
        (Contains(rstrName, "sip") && ((bTcp && !bSips && Supports(eTCP, nSupported)) ||
                                       (Contains(rstrName, "udp") && Supports(eUDP, nSupported)))) ||
        ((Contains(rstrName, "im") || Contains(rstrName, "pres")) && bTcp && Supports(eTCP, nSupported));
    if (bAsked)
    {
        GetSrvRecord(rstrName.CStr(), rlstRecord, CSocketAddr::eINET);
    }
    return resS_OK;
}

QvResult CServerLocator::Resolve(const CString& rstrService, const CString& rstrProtocol, const CString& rstrDomain,
                                 CList<SSrvRecord>& rlstRecord)
{
    rlstRecord.Erase(0, rlstRecord.GetSize());
    if ((ms_nSupportedDnsQueries & (nDNS_QUERY_NAPTR | nDNS_QUERY_SRV)) == 0)
    {
        return resS_OK;
    }
    const int nSupported = ms_nSupportedTransport;
    const bool bTcp = rstrProtocol == g_pszTCP;
    const bool bAsked = (rstrService == "sip" && ((bTcp && Supports(eTCP, nSupported)) ||
                                                  (rstrProtocol == g_pszUDP && Supports(eUDP, nSupported)))) ||
                        (rstrService == "sips" && bTcp && Supports(eTLS, nSupported)) ||
                        ((rstrService == "im" || rstrService == "pres") && bTcp && Supports(eTCP, nSupported));
    if (bAsked)
    {
        GetSrvRecord(rstrService.CStr(), rstrProtocol.CStr(), rstrDomain.CStr(), rlstRecord, CSocketAddr::eINET);
    }
    return resS_OK;
}

QvResult CServerLocator::Resolve(const CString& rstrName, CList<CSocketAddr>& rlstAddress)
{
    rlstAddress.Erase(0, rlstAddress.GetSize());
    if (ms_nSupportedIpVersion == 0)
    {
        CList<CSocketAddr> lstFound;
        if (GetHostByName(rstrName.CStr(), lstFound, CSocketAddr::eINET))
        {
            rlstAddress.Insert(rlstAddress.GetSize(), lstFound);
        }
    }
    return resS_OK;
}

void CServerLocator::GeneratePhonyNaptrRecord(IUri::EUriType eKind, const CString& rstrDomain,
                                              const CString& rstrTransport, SNaptrRecord& rRecord)
{
    rRecord = SNaptrRecord();
    const char* pszServices = nullptr;
    const char* pszPrefix = nullptr;
    if (eKind == IUri::eSIP || eKind == IUri::eSIPS)
    {
        if (eKind == IUri::eSIPS || ms_nSupportedTransport == static_cast<int>(eTLS) || rstrTransport == g_pszTLS)
        {
            pszServices = g_pszSERVICE_TLS;
            pszPrefix = "_sips._tcp.";
        }
        else if (rstrTransport == g_pszTCP)
        {
            pszServices = g_pszSERVICE_TCP;
            pszPrefix = "_sip._tcp.";
        }
        else if (rstrTransport == g_pszUDP)
        {
            pszServices = g_pszSERVICE_UDP;
            pszPrefix = "_sip._udp.";
        }
    }
    else if (eKind == IUri::eIM)
    {
        pszServices = g_pszSERVICE_TCP;
        pszPrefix = "_im._tcp.";
    }
    else if (eKind == IUri::ePRES)
    {
        pszServices = g_pszSERVICE_TCP;
        pszPrefix = "_pres._tcp.";
    }
    if (pszServices != nullptr)
    {
        rRecord.strServices = pszServices;
        rRecord.strReplacement = pszPrefix + rstrDomain;
    }
}

void CServerLocator::SimulateNaptrRecord(IUri::EUriType eKind, const CString& rstrDomain, uint16_t uPort,
                                         const CString& rstrTransport, const CList<CSocketAddr>& rlstAddress,
                                         CList<SNaptrRecord>& rlstRecord)
{
    SNaptrRecord record;
    GeneratePhonyNaptrRecord(eKind, rstrDomain, rstrTransport, record);
    SSrvRecord srv;
    srv.uPort = uPort;
    srv.strTarget = record.strReplacement;
    srv.lstSocketAddr = rlstAddress;
    record.lstSrvRecord.Append(srv);
    rlstRecord.Append(record);
}

void CServerLocator::GenerateNaptrAndResolveSrv(IUri::EUriType eKind, const CString& rstrDomain,
                                                const CString& rstrTransport, CList<SNaptrRecord>& rlstRecord)
{
    SNaptrRecord record;
    GeneratePhonyNaptrRecord(eKind, rstrDomain, rstrTransport, record);
    Resolve(record.strReplacement, record.lstSrvRecord);
    if (!record.lstSrvRecord.IsEmpty())
    {
        rlstRecord.Append(record);
    }
}

// What a SIP URI's resolution works from: its parts, the address it names when it names one,
// and the transports to try.
struct CServerLocator::SUriTarget
{
    SUriTarget(const CSipUri& rUri, int nSupportedTransport)
        : eKind(rUri.GetUriType()),
          bSecure(rUri.IsSecure()),
          rstrHost(rUri.GetHostPort().GetHost()),
          uUriPort(rUri.GetHostPort().GetPort()),
          nSupported(nSupportedTransport),
          // A host that is no number reads as 255.255.255.255, which keeps it apart from 0.0.0.0.
          candidate(CSocketAddr::eINET_ADDR_BROADCAST, 0)
    {
        const CToken* ptokTransport = FindParam(rUri, "transport");
        bTransportParam = ptokTransport != nullptr;
        if (bTransportParam)
        {
            CString strTransport = *ptokTransport;
            strTransport.ToLowerCase();
            vecTransports.Append(strTransport);
        }
        const CToken* ptokMaddr = FindParam(rUri, "maddr");
        if (ptokMaddr == nullptr || !ReadNumericAddress(*ptokMaddr, candidate) || !candidate.IsValidAddress())
        {
            candidate = CSocketAddr(CSocketAddr::eINET_ADDR_BROADCAST, 0);
            ReadNumericAddress(rstrHost, candidate);
        }
        bNumeric = candidate.IsValidAddress();
        bAnyAddress = !bNumeric && candidate == CSocketAddr(CSocketAddr::eINET_ADDR_ANY, 0);
    }

    const IUri::EUriType eKind;
    const bool bSecure;
    const CString& rstrHost;
    const uint16_t uUriPort;
    const int nSupported;
    bool bTransportParam = false;
    CSocketAddr candidate;
    bool bNumeric = false;
    bool bAnyAddress = false;
    CVector<CString> vecTransports;
};

QvResult CServerLocator::Resolve(const CSipUri& rUri, CList<SNaptrRecord>& rlstRecord)
{
    rlstRecord.Erase(0, rlstRecord.GetSize());
    const int nSupported = ms_nSupportedTransport;
    if (nSupported == 0)
    {
        return resFE_FAIL;
    }
    SUriTarget stTarget(rUri, nSupported);
    bool bFromNaptr = false;
    if (!stTarget.bTransportParam)
    {
        if (!stTarget.bNumeric && stTarget.uUriPort == 0)
        {
            bFromNaptr = ResolveSipNaptr(stTarget, rlstRecord);
        }
        if (rlstRecord.IsEmpty())
        {
            AppendDefaultTransports(stTarget);
        }
    }
    if (ResolveTargetRecords(stTarget, rlstRecord))
    {
        SimulateFromHostAddresses(stTarget, rlstRecord);
    }
    if (bFromNaptr)
    {
        DropNaptrWithoutSrv(rlstRecord);
    }
    TraceNaptrRecord(rlstRecord);
    return resS_OK;
}

// The host's SIP NAPTR records (only TLS ones for a secure URI); without any, the SRV records of
// the supported transports. True when the host's own NAPTR records were found.
bool CServerLocator::ResolveSipNaptr(const SUriTarget& rstTarget, CList<SNaptrRecord>& rlstRecord)
{
    Resolve(rstTarget.rstrHost, rlstRecord);
    for (SNaptrRecord* p = rlstRecord.GetFirst(); p != nullptr;)
    {
        SNaptrRecord* pNext = rlstRecord.GetNext(p);
        if (!IsSipService(p->strServices) || (rstTarget.bSecure && p->strServices.CaseInsCmp(g_pszSERVICE_TLS) != 0))
        {
            rlstRecord.Erase(p);
        }
        p = pNext;
    }
    if (!rlstRecord.IsEmpty())
    {
        return true;
    }
    if (!rstTarget.bSecure && Supports(eUDP, rstTarget.nSupported))
    {
        GenerateNaptrAndResolveSrv(IUri::eSIP, rstTarget.rstrHost, g_pszUDP, rlstRecord);
    }
    if (!rstTarget.bSecure && Supports(eTCP, rstTarget.nSupported))
    {
        GenerateNaptrAndResolveSrv(IUri::eSIP, rstTarget.rstrHost, g_pszTCP, rlstRecord);
    }
    if (Supports(eTLS, rstTarget.nSupported))
    {
        GenerateNaptrAndResolveSrv(IUri::eSIPS, rstTarget.rstrHost, g_pszTCP, rlstRecord);
    }
    return false;
}

void CServerLocator::AppendDefaultTransports(SUriTarget& rstTarget)
{
    const bool bUdp = !rstTarget.bSecure && Supports(eUDP, rstTarget.nSupported);
    if (bUdp)
    {
        rstTarget.vecTransports.Append(CString(g_pszUDP));
    }
    if ((Supports(eTCP, rstTarget.nSupported) || Supports(eTLS, rstTarget.nSupported)) &&
        !(bUdp && ms_nFailoverMode == nFAILOVER_MODE_UDP_ONLY))
    {
        rstTarget.vecTransports.Append(CString(g_pszTCP));
    }
}

// Records for a numeric host, a host with a port, or a transport parameter's SRV records; true
// when the host's addresses are still to be looked up.
bool CServerLocator::ResolveTargetRecords(const SUriTarget& rstTarget, CList<SNaptrRecord>& rlstRecord)
{
    const CVector<CString>& rvecTransports = rstTarget.vecTransports;
    if (rstTarget.bNumeric)
    {
        for (unsigned u = 0; u < rvecTransports.GetSize(); ++u)
        {
            const CString& rstrTransport = rvecTransports[u];
            const uint16_t uPort = rstTarget.uUriPort != 0
                                       ? rstTarget.uUriPort
                                       : DefaultPort(rstTarget.bSecure, rstTarget.nSupported, rstrTransport);
            if (IsTransportSupported(rstTarget.bSecure, rstrTransport))
            {
                CList<CSocketAddr> lstAddress;
                CSocketAddr address = rstTarget.candidate;
                address.SetPort(uPort);
                lstAddress.Append(address);
                SimulateNaptrRecord(rstTarget.eKind, rstTarget.rstrHost, uPort, rstrTransport, lstAddress, rlstRecord);
            }
        }
        return false;
    }
    if (rstTarget.uUriPort != 0 && !rstTarget.bAnyAddress)
    {
        CList<CSocketAddr> lstAddress;
        Resolve(rstTarget.rstrHost, lstAddress);
        SetPorts(lstAddress, rstTarget.uUriPort);
        for (unsigned u = 0; !lstAddress.IsEmpty() && u < rvecTransports.GetSize(); ++u)
        {
            if (IsTransportSupported(rstTarget.bSecure, rvecTransports[u]))
            {
                SimulateNaptrRecord(rstTarget.eKind, rstTarget.rstrHost, rstTarget.uUriPort, rvecTransports[u],
                                    lstAddress, rlstRecord);
            }
        }
        return false;
    }
    if (!rlstRecord.IsEmpty())
    {
        return false;
    }
    if (!rstTarget.bTransportParam)
    {
        return !rstTarget.bAnyAddress;
    }
    for (unsigned u = 0; u < rvecTransports.GetSize(); ++u)
    {
        if (IsTransportSupported(rstTarget.bSecure, rvecTransports[u]))
        {
            GenerateNaptrAndResolveSrv(rstTarget.eKind, rstTarget.rstrHost, rvecTransports[u], rlstRecord);
        }
    }
    return rlstRecord.IsEmpty();
}

// The host's addresses on the default port of each transport.
void CServerLocator::SimulateFromHostAddresses(const SUriTarget& rstTarget, CList<SNaptrRecord>& rlstRecord)
{
    CList<CSocketAddr> lstAddress;
    Resolve(rstTarget.rstrHost, lstAddress);
    for (unsigned u = 0; !lstAddress.IsEmpty() && u < rstTarget.vecTransports.GetSize(); ++u)
    {
        const CString& rstrTransport = rstTarget.vecTransports[u];
        const uint16_t uPort =
            rstTarget.bSecure || rstTarget.nSupported == static_cast<int>(eTLS) || rstrTransport == g_pszTLS ? 5061
                                                                                                             : 5060;
        if (IsTransportSupported(rstTarget.bSecure, rstrTransport))
        {
            SetPorts(lstAddress, uPort);
            SimulateNaptrRecord(rstTarget.eKind, rstTarget.rstrHost, uPort, rstrTransport, lstAddress, rlstRecord);
        }
    }
}

void CServerLocator::DropNaptrWithoutSrv(CList<SNaptrRecord>& rlstRecord)
{
    for (SNaptrRecord* p = rlstRecord.GetFirst(); p != nullptr;)
    {
        SNaptrRecord* pNext = rlstRecord.GetNext(p);
        if (p->lstSrvRecord.IsEmpty())
        {
            Resolve(p->strReplacement, p->lstSrvRecord);
        }
        if (p->lstSrvRecord.IsEmpty())
        {
            rlstRecord.Erase(p);
        }
        p = pNext;
    }
}

QvResult CServerLocator::Resolve(const CMailboxUri& rUri, CList<SNaptrRecord>& rlstRecord)
{
    rlstRecord.Erase(0, rlstRecord.GetSize());
    const int nSupported = ms_nSupportedTransport;
    if (nSupported == 0)
    {
        return resFE_FAIL;
    }
    if (!Supports(eTCP, nSupported))
    {
        return resS_OK;
    }
    const IUri::EUriType eKind = rUri.GetUriType();
    const CString& rstrHost = rUri.GetDomain().GetHost();
    const CString strTransport(g_pszTCP);
    CSocketAddr address;
    if (ReadNumericAddress(rstrHost, address))
    {
        const uint16_t uPort = rUri.GetDomain().GetPort() != 0 ? rUri.GetDomain().GetPort() : 5060;
        address.SetPort(uPort);
        CList<CSocketAddr> lstAddress;
        lstAddress.Append(address);
        SimulateNaptrRecord(eKind, rstrHost, uPort, strTransport, lstAddress, rlstRecord);
    }
    else if (rUri.GetDomain().GetPort() == 0)
    {
        GenerateNaptrAndResolveSrv(eKind, rstrHost, strTransport, rlstRecord);
    }
    if (rlstRecord.IsEmpty())
    {
        CList<CSocketAddr> lstAddress;
        Resolve(rstrHost, lstAddress);
        if (!lstAddress.IsEmpty())
        {
            SetPorts(lstAddress, 5060);
            SimulateNaptrRecord(eKind, rstrHost, 5060, strTransport, lstAddress, rlstRecord);
        }
    }
    TraceNaptrRecord(rlstRecord);
    return resS_OK;
}

QvResult CServerLocator::ResolveAll(const IUri& rUri, CList<SNaptrRecord>& rlstRecord)
{
    const IUri::EUriType eKind = rUri.GetUriType();
    if (eKind == IUri::eIM || eKind == IUri::ePRES)
    {
        Resolve(static_cast<const CMailboxUri&>(rUri), rlstRecord);
    }
    else if (eKind == IUri::eSIP || eKind == IUri::eSIPS)
    {
        Resolve(static_cast<const CSipUri&>(rUri), rlstRecord);
    }
    else
    {
        // No other scheme names a host to look up.
        rlstRecord.Erase(0, rlstRecord.GetSize());
    }
    ResolveMissingAddresses(rlstRecord);
    return resS_OK;
}

void CServerLocator::ResolveMissingAddresses(CList<SNaptrRecord>& rlstRecord)
{
    for (SNaptrRecord* pNaptr = rlstRecord.GetLast(); pNaptr != nullptr;)
    {
        SNaptrRecord* pPreviousNaptr = rlstRecord.GetPrevious(pNaptr);
        CList<SSrvRecord>& rlstSrv = pNaptr->lstSrvRecord;
        for (SSrvRecord* pSrv = rlstSrv.GetLast(); pSrv != nullptr;)
        {
            SSrvRecord* pPreviousSrv = rlstSrv.GetPrevious(pSrv);
            if (pSrv->lstSocketAddr.IsEmpty())
            {
                if (pSrv->strTarget.IsEmpty())
                {
                    QvTrace2(0, &g_stSipCoreSvcCServerLocator,
                             "CServerLocator(%p)::ResolveAll-SRV record without target", static_cast<void*>(this));
                }
                else
                {
                    Resolve(pSrv->strTarget, pSrv->lstSocketAddr);
                }
            }
            if (pSrv->lstSocketAddr.IsEmpty())
            {
                rlstSrv.Erase(pSrv);
            }
            pSrv = pPreviousSrv;
        }
        if (rlstSrv.IsEmpty())
        {
            rlstRecord.Erase(pNaptr);
        }
        pNaptr = pPreviousNaptr;
    }
}

void CServerLocator::TraceNaptrRecord(const CList<SNaptrRecord>& rlstRecord) const
{
    for (const SNaptrRecord* p = rlstRecord.GetFirst(); p != nullptr; p = rlstRecord.GetNext(p))
    {
        QvTrace8(0, &g_stSipCoreSvcCServerLocator,
                 "CServerLocator(%p)::NAPTR order=%u preference=%u flags=%s services=%s regexp=%s replacement=%s",
                 static_cast<const void*>(this), p->uOrder, p->uPreference, p->strFlags.CStr(), p->strServices.CStr(),
                 p->strRegexp.CStr(), p->strReplacement.CStr());
        for (const SSrvRecord* pSrv = p->lstSrvRecord.GetFirst(); pSrv != nullptr; pSrv = p->lstSrvRecord.GetNext(pSrv))
        {
            QvTrace8(0, &g_stSipCoreSvcCServerLocator,
                     "CServerLocator(%p)::SRV priority=%u weight=%u port=%u target=%s", static_cast<const void*>(this),
                     pSrv->uPriority, pSrv->uWeight, pSrv->uPort, pSrv->strTarget.CStr());
            for (const CSocketAddr* pAddress = pSrv->lstSocketAddr.GetFirst(); pAddress != nullptr;
                 pAddress = pSrv->lstSocketAddr.GetNext(pAddress))
            {
                QvTrace8(0, &g_stSipCoreSvcCServerLocator, "CServerLocator(%p)::address %s:%u",
                         static_cast<const void*>(this), pAddress->GetAddress(false).CStr(), pAddress->GetPort());
            }
        }
    }
}
