// The client engine's front door: start-up and shutdown, the threads of the SIP stack, the
// registration of request handlers, users and per-user configuration classes, the engine-wide
// supported masks and the device instance identifier. Every instance is a handle on the one
// engine.
#pragma once

#include <cstdint>

#include "Framework/Cap/CString.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Sce/SceSipTypes/SipTypes.h"

class ISceRequestHandler;
class ISceShutdownMgr;
class ISceUser;

inline constexpr SEComGuid IID_ISceCoreConfig = MakeEComGuid("ISceCoreConfig");

class ISceCoreConfig : public IEComUnknown
{
public:
    typedef QvResult (*PFNStartup)();
    typedef void (*PFNShutdown)();

    virtual QvResult Startup() = 0;
    virtual QvResult ShutdownA(ISceShutdownMgr* pMgr, void* pOpaque) = 0;
    [[nodiscard]] virtual QvResult SetSceThread(IEComUnknown* pCoreThread) = 0;
    virtual QvResult RegisterRequestHandler(ISceRequestHandler* pHandler) = 0;
    virtual QvResult GetHandlerInterface(const SEComGuid* pIid, void** ppInterface) const = 0;
    virtual QvResult RegisterUserConfigObject(const SEComGuid* pClsid) = 0;
    virtual QvResult RegisterUser(ISceUser* pUser) = 0;
    virtual QvResult UnregisterUser(ISceUser* pUser) = 0;
    virtual void RegisterSupportedMethod(ESipMethodType eMethod) = 0;
    virtual void RegisterSupportedExtension(ESipOptionTag eExtension) = 0;
    virtual void RegisterSupportedPayload(ESipMediaType ePayload) = 0;
    virtual void RegisterSupportedEvent(ESipEventType eEvent) = 0;
    virtual uint32_t GetSupportedMethods() const = 0;
    virtual uint32_t GetSupportedExtensions() const = 0;
    virtual uint32_t GetSupportedPayloads() const = 0;
    virtual uint32_t GetSupportedEvents() const = 0;
    virtual void GenerateInstanceId(const CString& rstrNode, unsigned long long uTime, CString& rstrOut) = 0;
    virtual void RegisterStartupShutdownCallbacks(PFNStartup pfnStartup, PFNShutdown pfnShutdown) = 0;
    // Off by default: responses whose top Via sent-by is not ours are discarded. When set before
    // Startup, the stack accepts them.
    virtual void SetIgnoreTopViaSentBy(bool bIgnore) = 0;
};
