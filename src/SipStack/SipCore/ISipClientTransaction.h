// The handle of an outgoing request, given to its sender.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CHeaderList;
class CSipMessageBody;

inline constexpr SEComGuid IID_ISipClientTransaction = MakeEComGuid("ISipClientTransaction");

class ISipClientTransaction : public IEComUnknown
{
public:
    // The headers and body belong to the request context from the call on, whatever the result.
    virtual QvResult CancelRequest(CHeaderList* pExtraHeaders, CSipMessageBody* pBody) = 0;
    virtual void* GetOpaque() = 0;
    virtual void SetOpaque(void* opq) = 0;
};
