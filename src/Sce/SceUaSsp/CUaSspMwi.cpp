#include "Sce/SceUaSsp/CUaSspMwi.h"

#include <new>
#include <string>

#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionControl.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "Sce/SceUaSsp/IUaSspMwiConfig.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspMwiHelpers.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CMessageSummary.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipUri.h"

CUaSspMwi::CUaSspMwi(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_opqApplication(nullptr),
      m_pMgr(nullptr),
      m_pMwiConfig(nullptr),
      m_pSubscriber(nullptr)
{
    CreateEComInstance(&CLSID_CSceSubscriber, GetOuterIEComUnknown(), &IID_IEComUnknown,
                       reinterpret_cast<void**>(&m_pSubscriber));
    ISceSubscriber* pSubscriber = nullptr;
    if (m_pSubscriber != nullptr &&
        QV_SUCCEEDED(m_pSubscriber->QueryIf(&IID_ISceSubscriber, reinterpret_cast<void**>(&pSubscriber))) &&
        pSubscriber != nullptr)
    {
        pSubscriber->OverrideTracingNodes(g_stSceUaSspMwi, g_stSceUaSspMwiEcom);
        pSubscriber->SetManager(this);
        pSubscriber->ReleaseIfRef();
    }
}

CUaSspMwi::~CUaSspMwi()
{
    if (m_pMwiConfig != nullptr)
    {
        m_pMwiConfig->ReleaseIfRef();
    }
    if (m_pSubscriber != nullptr)
    {
        m_pSubscriber->ReleaseIfRef();
    }
}

QvResult CUaSspMwi::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CUaSspMwi* pMwi = new (std::nothrow) CUaSspMwi(pOuter);
    if (pMwi != nullptr && pMwi->m_pSubscriber == nullptr)
    {
        delete pMwi;
        pMwi = nullptr;
    }
    *ppCreated = pMwi;
    return pMwi != nullptr ? resS_OK : resFE_FAIL;
}

QvResult CUaSspMwi::InitializeCUaSspMwi()
{
    const QvResult res = RegisterECom(&CLSID_CUaSspMwi, &CUaSspMwi::CreateInstance);
    if (QV_FAILED(res))
    {
        return res;
    }
    ISceCoreConfig* pConfig = nullptr;
    CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceCoreConfig, reinterpret_cast<void**>(&pConfig));
    if (pConfig != nullptr)
    {
        pConfig->RegisterSupportedPayload(eSIPMEDIATYPE_APPLICATION_SIMPLE_MESSAGE_SUMMARY);
        pConfig->RegisterSupportedPayload(eSIPMEDIATYPE_MULTIPART_MIXED);
        pConfig->ReleaseIfRef();
    }
    return res;
}

void CUaSspMwi::FinalizeCUaSspMwi()
{
    if (QV_FAILED(UnregisterECom(&CLSID_CUaSspMwi)))
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(static)::FinalizeCUaSspMwi-Unable to unregister ECOM.");
    }
}

QvResult CUaSspMwi::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid == nullptr || ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_IEComUnknown))
    {
        return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    if (IsEqualSEComGuid(pIid, &IID_IUaSspMwi))
    {
        *ppInterface = static_cast<IUaSspMwi*>(this);
        AddIfRef();
        return resS_OK;
    }
    // The application drives message waiting only through IUaSspMwi.
    if (IsEqualSEComGuid(pIid, &IID_ISceSubscriber) || m_pSubscriber == nullptr)
    {
        *ppInterface = nullptr;
        return resFE_TARVOFW_ECOM_NO_INTERFACE;
    }
    return m_pSubscriber->QueryIf(pIid, ppInterface);
}

ISceSubscriber* CUaSspMwi::GetSubscriber()
{
    ISceSubscriber* pSubscriber = nullptr;
    if (m_pSubscriber != nullptr &&
        QV_SUCCEEDED(m_pSubscriber->QueryIf(&IID_ISceSubscriber, reinterpret_cast<void**>(&pSubscriber))) &&
        pSubscriber != nullptr)
    {
        // The reference went to this component (the subscriber's outer object): give it back.
        pSubscriber->ReleaseIfRef();
    }
    return pSubscriber;
}

QvResult CUaSspMwi::SetManager(IUaSspMwiMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::SetManager-Manager is NULL.", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

QvResult CUaSspMwi::SetConfiguration(IEComUnknown* pUserConfig)
{
    if (pUserConfig == nullptr || m_pMwiConfig != nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::SetConfig-Config cannot be NULL or already set.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    ISceUserConfig* pUser = nullptr;
    IUaSspMwiConfig* pMwiConfig = nullptr;
    pUserConfig->QueryIf(&IID_ISceUserConfig, reinterpret_cast<void**>(&pUser));
    pUserConfig->QueryIf(&IID_IUaSspMwiConfig, reinterpret_cast<void**>(&pMwiConfig));
    QvResult res = resS_OK;
    if (pUser == nullptr || pMwiConfig == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::SetConfig-Could not query User or MWI configurations interfaces.",
                 static_cast<void*>(this));
        res = resFE_FAIL;
    }
    else if (pMwiConfig->GetMwiServerAddress() == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::SetConfig-No Mwi Server address configured.",
                 static_cast<void*>(this));
        res = resFE_FAIL;
    }
    else
    {
        m_pMwiConfig = pMwiConfig;
        m_pMwiConfig->AddIfRef();
        ISceSubscriber* pSubscriber = GetSubscriber();
        if (pSubscriber != nullptr)
        {
            pSubscriber->SetConfiguration(pUser);
        }
    }
    if (pUser != nullptr)
    {
        pUser->ReleaseIfRef();
    }
    if (pMwiConfig != nullptr)
    {
        pMwiConfig->ReleaseIfRef();
    }
    return res;
}

void CUaSspMwi::GetConfiguration(ISceUserConfig*& rpConfig)
{
    rpConfig = nullptr;
    ISceSubscriber* pSubscriber = GetSubscriber();
    if (pSubscriber != nullptr)
    {
        pSubscriber->GetConfiguration(rpConfig);
    }
}

QvResult CUaSspMwi::Subscribe(CSceCallerPreferences* pCallerPrefs)
{
    QvTrace6(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::Subscribe(%p)", static_cast<void*>(this),
             static_cast<void*>(pCallerPrefs));
    ISceSubscriber* pSubscriber = GetSubscriber();
    if (m_pMwiConfig == nullptr || pSubscriber == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::Subscribe- no configuration has been set.",
                 static_cast<void*>(this));
        delete pCallerPrefs;
        return resFE_INVALID_STATE;
    }
    CNameAddr* pServer = new (std::nothrow) CNameAddr();
    if (pServer == nullptr)
    {
        delete pCallerPrefs;
        return resFE_OUT_OF_MEMORY;
    }
    pServer->SetUri(m_pMwiConfig->GetMwiServerAddress()->GenerateCopy(), CString(""));
    return pSubscriber->Subscribe(pServer, nullptr, eSIPEVENTTYPE_MESSAGE_SUMMARY,
                                  m_pMwiConfig->GetSubscriptionExpirationTime(), pCallerPrefs, nullptr, nullptr);
}

QvResult CUaSspMwi::Unsubscribe()
{
    ISceSubscriber* pSubscriber = GetSubscriber();
    return pSubscriber != nullptr ? pSubscriber->Unsubscribe() : resFE_INVALID_STATE;
}

void CUaSspMwi::Terminate()
{
    ISceSubscriber* pSubscriber = GetSubscriber();
    if (pSubscriber != nullptr)
    {
        pSubscriber->Abort();
    }
}

QvResult CUaSspMwi::HandleIncomingNotify(const CSipPacket&)
{
    return resFE_NOT_IMPLEMENTED;
}

// ---- ISceSubscriberMgr ----

void CUaSspMwi::EvSubscriptionStatus(ISceSubscriber*, ESubscriptionStatus eStatus)
{
    if (m_pMgr == nullptr)
    {
        return;
    }
    QvTrace4(0, &g_stSceUaSspMwi,
             "CUaSspMwi(%p)::EvSubscriptionStatus - reporting IUaSspMwiMgr::EvSubscriptionStatus(%p, %i)",
             static_cast<void*>(this), static_cast<void*>(static_cast<IUaSspMwi*>(this)), eStatus);
    m_pMgr->EvSubscriptionStatus(this, eStatus);
}

void CUaSspMwi::EvResourceStateUpdate(ISceSubscriber*, ISipServerEventControl* pCtrl, const CSipMessageBody& rBody)
{
    unsigned int uCode = 200;
    const char* pszReason = nullptr;
    bool bAcceptEncoding = false;
    if (m_pMgr == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::EvResourceStateUpdate-No manager present, payload not processed.",
                 static_cast<void*>(this));
    }
    else
    {
        const CBlob* pPayload = nullptr;
        const EUaSspSummarySearch eSearch = UaSspFindMessageSummary(rBody, g_stSceUaSspMwi, pPayload);
        if (eSearch == eSUMMARY_SEARCH_FAILED)
        {
            QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::EvResourceStateUpdate- mandatory payload not supported.",
                     static_cast<void*>(this));
            uCode = 415;
            bAcceptEncoding = true;
        }
        else if (pPayload == nullptr)
        {
            QvTrace4(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::EvResourceStateUpdate- no payload found; ignoring payload.",
                     static_cast<void*>(this));
        }
        else if (QV_FAILED(ReportEvMailboxStatusHelper(pPayload)))
        {
            QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::EvResourceStateUpdate- invalid payload; rejecting NOTIFY.",
                     static_cast<void*>(this));
            uCode = 488;
            pszReason = "Payload Parsing Error";
        }
    }
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    if (pHeaders != nullptr)
    {
        if (bAcceptEncoding)
        {
            UaSspAddAcceptEncodingIdentity(*pHeaders);
        }
        ISceBasicExtensionControl* pExtensionControl = nullptr;
        if (m_pSubscriber != nullptr)
        {
            m_pSubscriber->QueryIf(&IID_ISceBasicExtensionControl, reinterpret_cast<void**>(&pExtensionControl));
        }
        QvAssert(pExtensionControl != nullptr);
        if (pExtensionControl != nullptr)
        {
            pExtensionControl->GetSceSipCapabilities()->GetCapabilitiesHeaders(15, *pHeaders);
            pExtensionControl->ReleaseIfRef();
        }
    }
    if (QV_FAILED(pCtrl->SendResponse(uCode, pszReason, pHeaders, nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::EvResourceStateUpdate- failed to send response; ignoring error.",
                 static_cast<void*>(this));
    }
}

QvResult CUaSspMwi::ReportEvMailboxStatusHelper(const CBlob* pPayload)
{
    if (pPayload == nullptr || pPayload->GetSize() == 0)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::ReportEvMailboxStatusHelper- no payload in NORIFY.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    CMessageSummary* pSummary = UaSspParseMessageSummary(*pPayload);
    if (pSummary == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p)::ReportEvMailboxStatusHelper- failed to parse NOTIFY payload.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    QvTrace4(0, &g_stSceUaSspMwi,
             "CUaSspMwi(%p)::ReportEvMailboxStatusHelper- reporting IUaSspMwiMgr::EvMailboxStatus(%p, %p)",
             static_cast<void*>(this), static_cast<void*>(static_cast<IUaSspMwi*>(this)), static_cast<void*>(pSummary));
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvMailboxStatus(this, *pSummary);
    }
    delete pSummary;
    return resS_OK;
}

void CUaSspMwi::EvWatcherInfo(ISceSubscriber*, const SWatcherInfo&, bool)
{
    QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p):EvWatcherInfo- Method not implemented", static_cast<void*>(this));
}

void CUaSspMwi::EvWatcherInfoUpdateDone()
{
    QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p):EvWatcherInfoUpdateDone- Method not implemented",
             static_cast<void*>(this));
}

void CUaSspMwi::EvResourceListUpdate(const char*, CVector<CXmlElement*>&, bool)
{
    QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p):EvResourceListUpdate- Method not implemented",
             static_cast<void*>(this));
}

void CUaSspMwi::EvResourceListUpdateDone()
{
    QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p):EvResourceListUpdateDone- Method not implemented",
             static_cast<void*>(this));
}

void CUaSspMwi::EvResourceListItemUpdate(ISceSubscriber*, const SResourceListResourceInfo*)
{
    QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwi(%p):EvResourceListItemUpdate- Method not implemented",
             static_cast<void*>(this));
}
