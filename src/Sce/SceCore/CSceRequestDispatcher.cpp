/*
 * Keeps a list of request handlers and walks it from the front, either to find one that offers an
 * interface or to find one that takes a request. Registration inserts at the front, so both walks
 * meet the newest handler first. The owner is expected to call ReleaseRequestHandlers before
 * destruction, which the destructor asserts.
 */
#include "Sce/SceCore/CSceRequestDispatcher.h"

#include <memory>
#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Sce/SceCore/SceCoreTrace.h"

CSceRequestDispatcher::~CSceRequestDispatcher()
{
    QvAssert(m_vecRequestHandlers.IsEmpty());
    ReleaseRequestHandlers();
}

QvResult CSceRequestDispatcher::RegisterRequestHandler(ISceRequestHandler* pHandler)
{
    if (pHandler == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Index 0 pushes the others back: after A and then B are registered the list is B, A, and B is
    // asked first.
    return m_vecRequestHandlers.Insert(0, CSharedPtr<ISceRequestHandler>(pHandler));
}

QvResult CSceRequestDispatcher::GetHandlerInterface(const SEComGuid* pIid, void** ppInterface) const
{
    if (pIid == nullptr || ppInterface == nullptr)
    {
        QvTrace2(0, &g_stSceCoreConfig,
                 "CSceRequestDispatcher(%p)::GetHandlerInterface-iidRequested or ppInterface is NULL",
                 static_cast<const void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // This stands when no handler is registered; otherwise a full walk returns the last handler's
    // failure.
    QvResult res = resFE_FAIL;
    for (unsigned u = 0; u < m_vecRequestHandlers.GetSize(); ++u)
    {
        res = m_vecRequestHandlers[u]->QueryIf(pIid, ppInterface);
        if (QV_SUCCEEDED(res))
        {
            break;
        }
    }
    return res;
}

void CSceRequestDispatcher::HandleUnmatchedRequest(const CSipPacket& rRequest, IEComUnknown* pUserConfig)
{
    // A handler may register or release handlers while it runs: walk a referenced copy.
    const unsigned uCount = m_vecRequestHandlers.GetSize();
    // Eight handlers still fit here and a ninth moves the copy to the heap. If that allocation
    // gives null, the method returns before asking a handler.
    CSharedPtr<ISceRequestHandler> aspStack[8];
    std::unique_ptr<CSharedPtr<ISceRequestHandler>[]> pspHeap(
        uCount > 8 ? new (std::nothrow) CSharedPtr<ISceRequestHandler>[uCount] : nullptr);
    CSharedPtr<ISceRequestHandler>* const pspHandlers = uCount <= 8 ? aspStack : pspHeap.get();
    if (pspHandlers == nullptr)
    {
        return;
    }
    for (unsigned u = 0; u < uCount; ++u)
    {
        pspHandlers[u] = m_vecRequestHandlers[u];
    }
    for (unsigned u = 0; u < uCount; ++u)
    {
        if (pspHandlers[u]->HandleRequest(rRequest, pUserConfig) == resS_OK)
        {
            break;
        }
    }
}

void CSceRequestDispatcher::ReleaseRequestHandlers()
{
    m_vecRequestHandlers.EraseAll();
}
