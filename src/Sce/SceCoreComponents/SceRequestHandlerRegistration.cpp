#include "Sce/SceCoreComponents/SceRequestHandlerRegistration.h"

#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Sce/SceCore/ISceRequestHandler.h"

QvResult RegisterSceRequestHandlerClass(const SEComGuid* pClsid, PFNEComCreateInstance pfnCreateInstance,
                                        ISceCoreConfig::PFNStartup pfnStartup, STraceNode* pstNode,
                                        const char* pszNoConfig)
{
    QvResult res = RegisterECom(pClsid, pfnCreateInstance);
    if (QV_FAILED(res))
    {
        return res;
    }
    ISceCoreConfig* pConfig = nullptr;
    CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceCoreConfig, reinterpret_cast<void**>(&pConfig));
    if (pConfig == nullptr)
    {
        QvTrace2(0, pstNode, "%s", pszNoConfig);
        UnregisterECom(pClsid);
        return resFE_FAIL;
    }
    pConfig->RegisterStartupShutdownCallbacks(pfnStartup, nullptr);
    pConfig->ReleaseIfRef();
    return resS_OK;
}

QvResult StartSceRequestHandler(const SEComGuid* pClsid, STraceNode* pstNode,
                                const SSceRequestHandlerStartupTraces& rTraces)
{
    ISceRequestHandler* pHandler = nullptr;
    CreateEComInstance(pClsid, nullptr, &IID_ISceRequestHandler, reinterpret_cast<void**>(&pHandler));
    if (pHandler == nullptr)
    {
        QvTrace2(0, pstNode, "%s", rTraces.m_pszCreateFailed);
        return resFE_FAIL;
    }
    ISceCoreConfig* pConfig = nullptr;
    CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceCoreConfig, reinterpret_cast<void**>(&pConfig));
    if (pConfig == nullptr)
    {
        QvTrace2(0, pstNode, "%s", rTraces.m_pszNoConfig);
        pHandler->ReleaseIfRef();
        return resFE_FAIL;
    }
    const QvResult res = pConfig->RegisterRequestHandler(pHandler);
    pConfig->ReleaseIfRef();
    pHandler->ReleaseIfRef();
    if (QV_FAILED(res))
    {
        QvTrace2(0, pstNode, "%s", rTraces.m_pszRegisterFailed);
        return resFE_FAIL;
    }
    return resS_OK;
}
