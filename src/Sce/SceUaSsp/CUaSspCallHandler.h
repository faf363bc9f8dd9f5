// Takes the INVITE and OPTIONS requests that no dialog or user claimed: creates a call object for
// each, announces it to the phone engine's IUaSspNewCallMgr and hands it the request; an OPTIONS
// that the phone engine leaves to the capabilities goes to its user's answerer, kept for all of
// that user's OPTIONS, and creates no call.
#pragma once

#include <vector>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceCore/ISceRequestHandler.h"
#include "Sce/SceUaSsp/CUaSspOptionsAnswerer.h"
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
    void SetOptionsAnsweredFromCapabilities(bool bEnable) override;

private:
    // The user's answerer, made on first use; null when none can be made.
    CUaSspOptionsAnswerer* GetOptionsAnswerer(IEComUnknown* pUserConfig);

    IUaSspNewCallMgr* m_pMgr;
    bool m_bOptionsFromCapabilities = false;
    std::vector<CSharedPtr<CUaSspOptionsAnswerer>> m_vecspOptionsAnswerers;
};
