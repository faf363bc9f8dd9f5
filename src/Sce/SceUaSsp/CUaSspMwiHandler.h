// Routes out-of-dialog "message-summary" NOTIFYs addressed to a user to that user's
// unsolicited message-waiting component.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Sce/SceCore/ISceRequestHandler.h"

inline constexpr SEComGuid CLSID_CUaSspMwiHandler = MakeEComGuid("CUaSspMwiHandler");

class CUaSspMwiHandler : public CEComDelegatingUnknown, public ISceRequestHandler
{
public:
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCUaSspMwiHandler();
    static void FinalizeCUaSspMwiHandler();
    // Engine start-up: the handler joins the engine's request handlers.
    static QvResult Startup();

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // 0 when taken; 0x80000001 for a request that is not a message-summary NOTIFY of a user with
    // an unsolicited component.
    QvResult HandleRequest(const CSipPacket& rRequest, IEComUnknown* pUserConfig) override;

private:
    explicit CUaSspMwiHandler(IEComUnknown* pOuter);
    ~CUaSspMwiHandler() override = default;
};
