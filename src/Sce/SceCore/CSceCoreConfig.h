// The client engine's core configuration. All engine state is class state: every instance is a
// handle on the one engine, so any component may create one, use it and release it. It also
// answers the media engine's registry of per-user configuration classes.
#pragma once

#include <atomic>
#include <cstdint>

#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceCore/ISceShutdownMgr.h"

class CSceRequestDispatcher;
class CSceUserList;

class CSceCoreConfig : public ISceCoreConfig,
                       public ISceShutdownMgr,
                       public ISceUserConfigRegistry,
                       public CEComDelegatingUnknown
{
public:
    struct SStartupShutdownCallbacks
    {
        SStartupShutdownCallbacks(PFNStartup pfnStartup, PFNShutdown pfnShutdown)
            : m_pfnStartup(pfnStartup),
              m_pfnShutdown(pfnShutdown),
              m_bArmed(pfnStartup == nullptr && pfnShutdown != nullptr)
        {
        }
        PFNStartup m_pfnStartup;
        PFNShutdown m_pfnShutdown;
        bool m_bArmed;  // the shutdown function is due
    };

    enum EState
    {
        eSTATE_STARTED = 1,
        eSTATE_SHUTTING_DOWN = 2
    };

    explicit CSceCoreConfig(IEComUnknown* pOuter);
    ~CSceCoreConfig() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    static QvResult InitializeCSceCoreConfig();
    static void FinalizeCSceCoreConfig();

    // ISceCoreConfig
    QvResult Startup() override;
    QvResult ShutdownA(ISceShutdownMgr* pMgr, void* pOpaque) override;
    [[nodiscard]] QvResult SetSceThread(IEComUnknown* pCoreThread) override;
    QvResult RegisterRequestHandler(ISceRequestHandler* pHandler) override;
    QvResult GetHandlerInterface(const SEComGuid* pIid, void** ppInterface) const override;
    QvResult RegisterUserConfigObject(const SEComGuid* pClsid) override;
    QvResult RegisterUser(ISceUser* pUser) override;
    QvResult UnregisterUser(ISceUser* pUser) override;
    void RegisterSupportedMethod(ESipMethodType eMethod) override { ms_uMethods |= eMethod; }
    void RegisterSupportedExtension(ESipOptionTag eExtension) override { ms_uExtensions |= eExtension; }
    void RegisterSupportedPayload(ESipMediaType ePayload) override { ms_uPayloads |= ePayload; }
    void RegisterSupportedEvent(ESipEventType eEvent) override { ms_uEvents |= eEvent; }
    uint32_t GetSupportedMethods() const override { return ms_uMethods; }
    uint32_t GetSupportedExtensions() const override { return ms_uExtensions; }
    uint32_t GetSupportedPayloads() const override { return ms_uPayloads; }
    uint32_t GetSupportedEvents() const override { return ms_uEvents; }
    void GenerateInstanceId(const CString& rstrNode, unsigned long long uTime, CString& rstrOut) override;
    void RegisterStartupShutdownCallbacks(PFNStartup pfnStartup, PFNShutdown pfnShutdown) override;
    void SetIgnoreTopViaSentBy(bool bIgnore) override { ms_bIgnoreTopViaSentBy = bIgnore; }

    // ISceUserConfigRegistry (the media engine's finalisation takes its class back out)
    QvResult UnregisterUserConfigObject(const SEComGuid* pClsid) override;

    // ISceShutdownMgr
    void EvOnShutdownCompleted(void* pOpaque) override;

    // Read by the per-user configuration when it aggregates its parts.
    static unsigned GetUserConfigClassCount();
    static const SEComGuid* GetUserConfigClass(unsigned uIndex);
    static int GetState() { return ms_nSceState; }
    static CSceUserList* GetUserList() { return ms_pCoreUserList; }

private:
    ISceShutdownMgr* m_pShutdownMgr;

    static uint32_t ms_uMethods;
    static uint32_t ms_uExtensions;
    static uint32_t ms_uPayloads;
    static uint32_t ms_uEvents;
    static CSceUserList* ms_pCoreUserList;
    static CSceRequestDispatcher* ms_pCoreRequestDispatcher;
    // Read and written by the caller's thread and the core thread.
    static std::atomic<int> ms_nSceState;
    static bool ms_bIgnoreTopViaSentBy;
    static CVector<SStartupShutdownCallbacks*>* ms_pvecstStartupShutdownCallbacks;
    static CVector<const SEComGuid*>* g_pvecRegisteredClassId;
};
