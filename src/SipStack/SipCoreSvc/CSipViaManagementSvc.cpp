#include "SipStack/SipCoreSvc/CSipViaManagementSvc.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Crypto/CUuidGeneratorTarvoFw.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionList.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionSvc.h"
#include "SipStack/SipCoreSvc/SipConnectionSvcTrace.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"

#define TRACE_NODE (&g_stSipCoreCSipViaManagementSvc)

namespace
{
const char szMAGIC_COOKIE[] = "z9hG4bK";
// Characters of the fresh part of a branch.
const unsigned uBRANCH_ID_LENGTH = 17;
}  // namespace

bool CSipViaManagementSvc::ms_bAddRport = false;

QvResult CSipViaManagementSvc::InitializeCSipViaManagementSvc()
{
    return RegisterECom(&CLSID_CSipViaManagementSvc, &CSipViaManagementSvc::CreateInstance);
}

void CSipViaManagementSvc::FinalizeCSipViaManagementSvc()
{
    UnregisterECom(&CLSID_CSipViaManagementSvc);
}

QvResult CSipViaManagementSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipViaManagementSvc>(pOuter, ppCreated, TRACE_NODE, "CSipViaManagementSvc");
}

CSipViaManagementSvc::CSipViaManagementSvc(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter), m_bKeepBranch(false)
{
}

QvResult CSipViaManagementSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipViaManagementSvc))
    {
        *ppInterface = CSharedPtr<ISipViaManagementSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipConnectionSvc))
    {
        *ppInterface = CSharedPtr<ISipConnectionSvc>(this).Detach();
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    return resS_OK;
}

void CSipViaManagementSvc::SetViaManagementSvcMode(EViaManagementMode eMode)
{
    m_bKeepBranch = eMode == eVIA_MGMT_KEEP_BRANCH;
}

ISipReqCtxConnectionSvc* CSipViaManagementSvc::GetReqCtxConnectionSvcInstance(const CSipPacket&,
                                                                              ISipConnectionSvc::EDirection)
{
    // The request context's reference, dropped by ReleaseReqCtxConnectionSvcInstance.
    return static_cast<CSipReqCtxConnectionSvc*>(CSharedPtr<CSipViaManagementSvc>(this).Detach());
}

void CSipViaManagementSvc::ReleaseReqCtxConnectionSvcInstance()
{
    ReleaseIfRef();
}

QvResult CSipViaManagementSvc::UpdatePacket(ISipRequestContext&, CSipPacket& rPacket)
{
    if (!rPacket.GetPeerAddr().IsValid())
    {
        QvTrace2(0, TRACE_NODE, "CSipViaManagementSvc(%p)::UpdatePacket-%s", static_cast<void*>(this),
                 QvResultGetMsgStr(resFE_SIPCORE_UPDATE_FAILED));
        return resFE_SIPCORE_UPDATE_FAILED;
    }
    QvResult res = resS_OK;
    if (rPacket.IsRequest())
    {
        CSipHeader* pVia = TopViaForRequest(rPacket);
        res = pVia == nullptr ? resFE_SIPCORE_UPDATE_FAILED : UpdateRequestVia(*pVia, rPacket);
        if (QV_FAILED(res))
        {
            QvTrace2(0, TRACE_NODE, "CSipViaManagementSvc(%p)::UpdatePacket-%s", static_cast<void*>(this),
                     QvResultGetMsgStr(res));
        }
    }
    SetViaTransport(rPacket);
    return res;
}

CSipHeader* CSipViaManagementSvc::TopViaForRequest(CSipPacket& rPacket)
{
    CHeaderList& rHeaders = rPacket.GetHeaderList();
    QvResult res = resS_OK;
    CSipHeader* pVia = rHeaders.Get(eHDR_VIA, &res, 1);
    if (pVia == nullptr)
    {
        CSipHeader* pNew = new (std::nothrow) CSipHeader(eHDR_VIA);
        if (pNew == nullptr)
        {
            return nullptr;
        }
        pNew->GetTokenForm().m_tok1 = "SIP";
        pNew->GetTokenForm().m_tok2 = "2.0";
        if (QV_FAILED(rHeaders.Insert(pNew, CHeaderList::eINSERT_BEFORE, false)))
        {
            return nullptr;
        }
        pVia = rHeaders.Get(eHDR_VIA, &res, 1);
    }
    else if (QV_FAILED(res) || !pVia->IsParsedDataAvailable())
    {
        // A top Via that does not parse cannot be rewritten.
        return nullptr;
    }
    if (pVia != nullptr)
    {
        // From now on the Via is written from its parsed values.
        // Clearing the received text cannot fail.
        static_cast<void>(pVia->SetRawHeader(nullptr));
    }
    return pVia;
}

bool CSipViaManagementSvc::RenewBranch(CSipHeader& rVia)
{
    CToken* ptokBranch = rVia.GetParam("branch", CSipHeader::eCREATE, nullptr);
    if (ptokBranch == nullptr)
    {
        return false;
    }
    CString strId;
    CUuidGeneratorTarvoFw().Generate(CHash::eMD5, CString(), uBRANCH_ID_LENGTH, strId);
    if (strId.GetSize() != uBRANCH_ID_LENGTH)
    {
        // A predictable or empty branch would break transaction matching.
        return false;
    }
    CString strBranch(ptokBranch->IsEmpty() ? CString(szMAGIC_COOKIE) : *ptokBranch + ".");
    strBranch = strBranch + strId;
    *ptokBranch = strBranch;
    return true;
}

unsigned int CSipViaManagementSvc::GetEntityId()
{
    CSharedPtr<ISipContext> spContext;
    if (QV_FAILED(GetOuterIEComUnknown()->QueryIf(&IID_ISipContext, spContext.Receive())) || !spContext)
    {
        return 0;
    }
    return spContext->GetEntityId();
}

QvResult CSipViaManagementSvc::UpdateRequestVia(CSipHeader& rVia, CSipPacket& rPacket)
{
    if (!m_bKeepBranch && !RenewBranch(rVia))
    {
        return resFE_SIPCORE_UPDATE_FAILED;
    }
    if (ms_bAddRport && QV_FAILED(rVia.SetParam("rport", CString())))
    {
        return resFE_SIPCORE_UPDATE_FAILED;
    }
    CHostPort& rSentBy = rVia.GetTokenForm().m_hostPort;
    rSentBy.Reset();
    CSipNetworkInterfaceList* pInterfaces = CSipCoreConfig::ms_pNetworkInterfaceList;
    if (pInterfaces == nullptr)
    {
        return resFE_SIPCORE_UPDATE_FAILED;
    }
    CSocketAddr local;
    bool bForced = false;
    const QvResult resLocal = pInterfaces->GetLocalAddress(rPacket.GetPeerAddr(), rPacket.GetTransport(), GetEntityId(),
                                                           local, &rSentBy, &bForced);
    if (QV_FAILED(resLocal))
    {
        return resFE_SIPCORE_UPDATE_FAILED;
    }
    CSipPersistentConnectionList* pList = CSipPersistentConnectionSvc::ms_pPersistentConnectionList;
    const QvResult resConnection = pList != nullptr ? pList->UpdateVia(rPacket, !bForced) : resFE_FAIL;
    if (resLocal == resSW_SIPCORE_NO_LISTENING_ENTRY && QV_FAILED(resConnection))
    {
        return resFE_SIPCORE_UPDATE_FAILED;
    }
    if (QV_FAILED(resConnection))
    {
        rPacket.SetLocalAddr(local);
    }
    return resS_OK;
}

void CSipViaManagementSvc::SetViaTransport(CSipPacket& rPacket)
{
    QvResult res = resS_OK;
    CSipHeader* pVia = rPacket.GetHeaderList().Get(eHDR_VIA, &res, 1);
    if (pVia == nullptr || QV_FAILED(res) || !pVia->IsParsedDataAvailable())
    {
        return;
    }
    const ESipTransport eTransport = rPacket.GetTransport();
    const char* pszTransport = eTransport == eUDP ? "UDP" : eTransport == eTCP ? "TCP" : "TLS";
    CToken& rtokTransport = pVia->GetTokenForm().m_tok3;
    if (!(rtokTransport == pszTransport))
    {
        rtokTransport = pszTransport;
        // Clearing the received text cannot fail.
        static_cast<void>(pVia->SetRawHeader(nullptr));
    }
}
