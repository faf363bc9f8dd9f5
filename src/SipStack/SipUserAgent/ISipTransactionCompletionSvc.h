// Asked before the generic service sends a request: whether a new request of this method may
// be sent now. No service of the stack implements it yet; without one every request may go.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CToken;

inline constexpr SEComGuid IID_ISipTransactionCompletionSvc = MakeEComGuid("ISipTransactionCompletionSvc");

class ISipTransactionCompletionSvc : public IEComUnknown
{
public:
    virtual bool IsNewRequestAllowed(const CToken& rMethod) = 0;
};
