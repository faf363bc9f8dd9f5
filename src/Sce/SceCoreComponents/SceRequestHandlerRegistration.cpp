/*
 * Brings a request handler class into the engine in two phases. First the class factory is
 * registered and a start-up callback is left with the core configuration; later
 * StartSceRequestHandler creates one instance and hands it to that same configuration. A failing
 * step is traced on the caller's node with the caller's text, except a failed factory
 * registration, whose result is just returned.
 */
#include "Sce/SceCoreComponents/SceRequestHandlerRegistration.h"

#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Framework/ECom/EComShared.h"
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
    const CSharedPtr<ISceCoreConfig> spConfig = CreateShared<ISceCoreConfig>(CLSID_CSceCoreConfig, IID_ISceCoreConfig);
    if (!spConfig)
    {
        QvTrace2(0, pstNode, "%s", pszNoConfig);
        // Without the start-up callback the class would never be started from here, so the factory
        // is withdrawn and a failed call leaves nothing registered.
        UnregisterECom(pClsid);
        return resFE_FAIL;
    }
    // The null second argument means that no shutdown callback is supplied.
    spConfig->RegisterStartupShutdownCallbacks(pfnStartup, nullptr);
    return resS_OK;
}

QvResult StartSceRequestHandler(const SEComGuid* pClsid, STraceNode* pstNode,
                                const SSceRequestHandlerStartupTraces& rTraces)
{
    CSharedPtr<ISceRequestHandler> spHandler;
    CreateEComInstance(pClsid, nullptr, &IID_ISceRequestHandler, spHandler.Receive());
    // The result of the creation is not looked at; the pointer alone decides whether there is a
    // handler.
    if (!spHandler)
    {
        QvTrace2(0, pstNode, "%s", rTraces.m_pszCreateFailed);
        return resFE_FAIL;
    }
    CSharedPtr<ISceCoreConfig> spConfig = CreateShared<ISceCoreConfig>(CLSID_CSceCoreConfig, IID_ISceCoreConfig);
    if (!spConfig)
    {
        QvTrace2(0, pstNode, "%s", rTraces.m_pszNoConfig);
        return resFE_FAIL;
    }
    const QvResult res = spConfig->RegisterRequestHandler(spHandler.Get());
    // Both local references are dropped before the result is examined, so from here on the handler
    // lives only through references held elsewhere.
    spConfig.Reset(nullptr);
    spHandler.Reset(nullptr);
    if (QV_FAILED(res))
    {
        QvTrace2(0, pstNode, "%s", rTraces.m_pszRegisterFailed);
        // The caller gets resFE_FAIL whatever code the registration returned.
        return resFE_FAIL;
    }
    return resS_OK;
}
