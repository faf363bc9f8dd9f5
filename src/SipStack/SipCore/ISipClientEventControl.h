// Given with the events of a response: the application calls the events one by one, may have the
// request sent again (after a challenge, say) and says when it is done with the response.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class ISipClientTransaction;

inline constexpr SEComGuid IID_ISipClientEventControl = MakeEComGuid("ISipClientEventControl");

class ISipClientEventControl : public IEComUnknown
{
public:
    virtual QvResult CallNextClientEvent() = 0;
    // The new request goes out in a new request context, given back with a reference.
    virtual QvResult ReIssueRequest(void* opqTransaction, ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult ClearClientEvents() = 0;
    virtual void* GetOpaque() = 0;
    virtual void SetOpaque(void* opq) = 0;
};
