// Running a servicing thread's loop: in a thread of its own, or pumped by its owner.
#pragma once

#include <stdint.h>

#include "Framework/ECom/IEComUnknown.h"
#include "Framework/Kernel/CThread.h"

inline constexpr SEComGuid IID_IActivationService = MakeEComGuid("IActivationService");

class IActivationService : public IEComUnknown
{
public:
    // Runs the loop in a new thread.
    virtual QvResult Activate(const char* pszName, unsigned uStackSize, CThread::EPriority ePriority) = 0;
    // Runs the loop on the calling thread for at most uTimeoutMs (all ones: without limit);
    // *pbLastReference tells whether the caller's reference is the last one.
    virtual QvResult Activate(uint64_t uTimeoutMs, bool* pbLastReference) = 0;
    // Whether work for this servicing thread may run directly on the calling thread.
    virtual bool IsCurrentExecutionContext() = 0;
};
