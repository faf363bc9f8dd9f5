// Offered every request no dialog or user took: a SUBSCRIBE of an event package the engine
// supports gets a new notifier, which the application receives and the SUBSCRIBE then reaches.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceCore/ISceRequestHandler.h"
#include "Sce/SceCoreComponents/ISceNotifierHandler.h"

class CSceNotifierHandler : public CEComDelegatingUnknown, public ISceRequestHandler, public ISceNotifierHandler
{
public:
    static QvResult InitializeCSceNotifierHandler();
    static void FinalizeCSceNotifierHandler();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    // Start-up callback: creates a handler and registers it with the dispatcher.
    static QvResult Startup();

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISceRequestHandler: 0 when taken, 0x80000004 when the request is not for notifiers.
    QvResult HandleRequest(const CSipPacket& rRequest, IEComUnknown* pUserConfig) override;

    // ISceNotifierHandler
    void SetManager(ISceNewNotifierMgr* pMgr) override { m_pMgr = pMgr; }

protected:
    explicit CSceNotifierHandler(IEComUnknown* pOuter);
    ~CSceNotifierHandler() override;

private:
    ISceNewNotifierMgr* m_pMgr;
};
