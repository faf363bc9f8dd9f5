// Takes the INVITE and OPTIONS requests that no dialog or user claimed: creates a call object for
// each, announces it to the phone engine's IUaSspNewCallMgr and hands it the request; an OPTIONS
// that the phone engine leaves to the capabilities goes to its call unannounced.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceCore/ISceRequestHandler.h"
#include "Sce/SceUaSsp/IUaSspCallHandler.h"

class CUaSspCallHandler : public CEComDelegatingUnknown, public ISceRequestHandler, public IUaSspCallHandler
{
public:
    explicit CUaSspCallHandler(IEComUnknown* pOuter);
    ~CUaSspCallHandler() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCUaSspCallHandler();
    static void FinalizeCUaSspCallHandler();
    // Run by the engine's start-up: registers one handler with the core configuration.
    static QvResult Startup();
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISceRequestHandler
    QvResult HandleRequest(const CSipPacket& rRequest, IEComUnknown* pUserConfig) override;

    // IUaSspCallHandler
    void SetManager(IUaSspNewCallMgr* pMgr) override { m_pMgr = pMgr; }
    void SetOptionsAnsweredFromCapabilities(bool bEnable) override { m_bOptionsFromCapabilities = bEnable; }

private:
    IUaSspNewCallMgr* m_pMgr;
    bool m_bOptionsFromCapabilities = false;
};
