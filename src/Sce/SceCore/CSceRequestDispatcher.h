// The engine's request handlers in dispatch order (the one registered last is asked first),
// each held with a reference.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ECom/SEComGuid.h"
#include "Sce/SceCore/ISceRequestHandler.h"

class CSceRequestDispatcher
{
public:
    CSceRequestDispatcher() = default;
    virtual ~CSceRequestDispatcher();
    CSceRequestDispatcher(const CSceRequestDispatcher&) = delete;
    CSceRequestDispatcher& operator=(const CSceRequestDispatcher&) = delete;

    QvResult RegisterRequestHandler(ISceRequestHandler* pHandler);
    QvResult GetHandlerInterface(const SEComGuid* pIid, void** ppInterface) const;
    // Offers the request to each handler until one returns exactly 0; nobody answers it here.
    void HandleUnmatchedRequest(const CSipPacket& rRequest, IEComUnknown* pUserConfig);
    void ReleaseRequestHandlers();
    unsigned GetHandlerCount() const { return m_vecRequestHandlers.GetSize(); }

private:
    CVector<CSharedPtr<ISceRequestHandler>> m_vecRequestHandlers;
};
