// The last request handler of the engine: every request that no dialog, user or other handler
// took is reported to the phone engine's extension manager, or rejected with a fitting status.
#pragma once

#include "Sce/SceCore/ISceRequestHandler.h"
#include "Sce/SceCoreComponents/CSceBaseComponent.h"

inline constexpr SEComGuid CLSID_CSceDefaultHandler = MakeEComGuid("CSceDefaultHandler");

class CSceDefaultHandler : public CSceBaseComponent, public ISceRequestHandler
{
public:
    // Generic, connection blacklist, output controlling, server location and symmetric UDP.
    static constexpr unsigned int uSERVICES = 0x03300002;

    static QvResult InitializeCSceDefaultHandler();
    static void FinalizeCSceDefaultHandler();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    // Start-up callback: creates the handler and registers it with the dispatcher.
    static QvResult Startup();

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // ISceRequestHandler: takes every request (always 0).
    QvResult HandleRequest(const CSipPacket& rRequest, IEComUnknown* pUserConfig) override;

    // No dialog matched what reaches this handler: a request naming a dialog (a To tag) is
    // answered 481, and a REFER, which only a call's own dialog carries out, 481 (403 when it
    // names another dialog with Target-Dialog); the rest as every component rejects.
    QvResult RejectRequest(ISceUserConfig* pUserConfig, ISipServerEventControl* pServerEventCtrl,
                           const CSipPacket& rRequest) override;

protected:
    explicit CSceDefaultHandler(IEComUnknown* pOuter);
    ~CSceDefaultHandler() override;

    unsigned int GetSupportedServicesBitset() const override { return uSERVICES; }
    void UnhandledRequestHelper(ISipServerEventControl* pServerEventCtrl, const CSipPacket& rRequest) override;
    void OnUserAgentServiceConfigured(int nResult, CTelUri* pTelUri, CList<CSipUri>* plstSipUris) override;

private:
    // Set only while HandleRequest runs.
    CSharedPtr<ISceUserConfig> m_spCurrentUserConfig;
};
