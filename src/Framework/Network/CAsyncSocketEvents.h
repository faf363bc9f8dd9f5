// The readiness events an asynchronous socket has enabled on its servicing thread's socket
// service, kept for the traces (the socket service holds the state that counts).
#pragma once

#include <stdint.h>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Basic/Result.h"

class CEventDriven;

class CAsyncSocketEvents
{
public:
    // pszClass, pvOwner and pstNode name the owner in its traces.
    CAsyncSocketEvents(const char* pszClass, const void* pvOwner, STraceNode* pstNode)
        : m_uEnabled(0), m_pszClass(pszClass), m_pvOwner(pvOwner), m_pstNode(pstNode)
    {
    }

    // Without a handle (-1) nothing is done and the result is resS_OK; without a socket service
    // (the owner was never activated) resFE_INVALID_STATE.
    QvResult Enable(const CEventDriven& rOwner, int nHandle, unsigned uEvents);
    QvResult Disable(const CEventDriven& rOwner, int nHandle, unsigned uEvents);

    uint32_t GetEnabled() const { return m_uEnabled; }

private:
    void Trace(const char* pszOperation, unsigned uEvents) const;

    uint32_t m_uEnabled;
    const char* m_pszClass;
    const void* m_pvOwner;
    STraceNode* m_pstNode;
};
