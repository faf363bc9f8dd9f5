// Registration shared by the engine's own request handlers: the class with the ECom factory and
// its start-up callback with the core config, then, at start-up, one instance with the dispatcher.
#pragma once

#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/EComFactory.h"
#include "Sce/SceCore/ISceCoreConfig.h"

// Registers pClsid's factory and pfnStartup; traces pszNoConfig on pstNode when the core config
// is missing (the factory is then unregistered again).
QvResult RegisterSceRequestHandlerClass(const SEComGuid* pClsid, PFNEComCreateInstance pfnCreateInstance,
                                        ISceCoreConfig::PFNStartup pfnStartup, STraceNode* pstNode,
                                        const char* pszNoConfig);

// Texts traced on a failing start-up step.
struct SSceRequestHandlerStartupTraces
{
    const char* m_pszCreateFailed;
    const char* m_pszNoConfig;
    const char* m_pszRegisterFailed;
};

// Creates one pClsid handler and registers it with the dispatcher.
QvResult StartSceRequestHandler(const SEComGuid* pClsid, STraceNode* pstNode,
                                const SSceRequestHandlerStartupTraces& rTraces);
