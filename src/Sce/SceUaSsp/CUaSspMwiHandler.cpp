#include "Sce/SceUaSsp/CUaSspMwiHandler.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceSipTypes/SipTypes.h"
#include "Sce/SceUaSsp/IUaSspMwi.h"
#include "Sce/SceUaSsp/IUaSspMwiConfig.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"

CUaSspMwiHandler::CUaSspMwiHandler(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter)
{
}

QvResult CUaSspMwiHandler::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CUaSspMwiHandler(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CUaSspMwiHandler::InitializeCUaSspMwiHandler()
{
    const QvResult res = RegisterECom(&CLSID_CUaSspMwiHandler, &CUaSspMwiHandler::CreateInstance);
    if (QV_FAILED(res))
    {
        return res;
    }
    ISceCoreConfig* pConfig = nullptr;
    CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceCoreConfig, reinterpret_cast<void**>(&pConfig));
    if (pConfig == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi,
                 "CUaSspMwiHandler(static)::InitializeCUaSspMwiHandler-Unable to obtain the Core Config interface");
        return resFE_FAIL;
    }
    pConfig->RegisterStartupShutdownCallbacks(&CUaSspMwiHandler::Startup, nullptr);
    pConfig->ReleaseIfRef();
    return res;
}

void CUaSspMwiHandler::FinalizeCUaSspMwiHandler()
{
    UnregisterECom(&CLSID_CUaSspMwiHandler);
}

QvResult CUaSspMwiHandler::Startup()
{
    ISceRequestHandler* pHandler = nullptr;
    CreateEComInstance(&CLSID_CUaSspMwiHandler, nullptr, &IID_ISceRequestHandler, reinterpret_cast<void**>(&pHandler));
    if (pHandler == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwiHandler(static)::Startup-Unable to create the Mwi handler");
        return resFE_FAIL;
    }
    ISceCoreConfig* pConfig = nullptr;
    CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceCoreConfig, reinterpret_cast<void**>(&pConfig));
    QvResult res = resFE_FAIL;
    if (pConfig == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwiHandler(static)::Startup-Unable to obtain the Core Config interface");
    }
    else
    {
        res = pConfig->RegisterRequestHandler(pHandler);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwiHandler(static)::Startup-Unable to register the Mwi handler");
            res = resFE_FAIL;
        }
        pConfig->ReleaseIfRef();
    }
    pHandler->ReleaseIfRef();
    return res;
}

QvResult CUaSspMwiHandler::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISceRequestHandler))
    {
        *ppInterface = static_cast<ISceRequestHandler*>(this);
        AddIfRef();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CUaSspMwiHandler::HandleRequest(const CSipPacket& rRequest, IEComUnknown* pUserConfig)
{
    QvResult res = resS_OK;
    const CSipHeader* pEvent = rRequest.GetHeaderList().Get(eHDR_EVENT, &res, 0);
    if (pUserConfig == nullptr || rRequest.GetRequestLine() == nullptr ||
        !(rRequest.GetRequestLine()->GetMethodToken() == "NOTIFY") || pEvent == nullptr || QV_FAILED(res) ||
        GetEventType(pEvent->GetTokenForm().m_tok1.CStr()) != eSIPEVENTTYPE_MESSAGE_SUMMARY)
    {
        return resFE_FAIL;
    }
    IUaSspMwiConfig* pMwiConfig = nullptr;
    pUserConfig->QueryIf(&IID_IUaSspMwiConfig, reinterpret_cast<void**>(&pMwiConfig));
    QvAssert(pMwiConfig != nullptr);
    if (pMwiConfig == nullptr)
    {
        return resFE_FAIL;
    }
    IEComUnknown* pComponent = nullptr;
    pMwiConfig->GetComponent(&pComponent);
    pMwiConfig->ReleaseIfRef();
    if (pComponent == nullptr)
    {
        QvTrace4(0, &g_stSceUaSspMwi,
                 "CUaSspMwiHandler(%p)::HandleRequest-No unsolicited MWI component to handle request.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    IUaSspMwi* pMwi = nullptr;
    pComponent->QueryIf(&IID_IUaSspMwi, reinterpret_cast<void**>(&pMwi));
    QvAssert(pMwi != nullptr);
    if (pMwi != nullptr)
    {
        pMwi->HandleIncomingNotify(rRequest);
        pMwi->ReleaseIfRef();
    }
    pComponent->ReleaseIfRef();
    return resS_OK;
}
