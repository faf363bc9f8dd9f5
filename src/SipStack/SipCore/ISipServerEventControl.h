// Given with the events of a received request: the way to answer it.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CHeaderList;
class CSipMessageBody;

inline constexpr SEComGuid IID_ISipServerEventControl = MakeEComGuid("ISipServerEventControl");

class ISipServerEventControl : public IEComUnknown
{
public:
    // The headers and body belong to the request context from the call on, whatever the result.
    [[nodiscard]] virtual QvResult SendResponse(unsigned int uCode, const char* pszReason, CHeaderList* pExtraHeaders,
                                                CSipMessageBody* pBody) = 0;
    virtual void* GetOpaque() = 0;
    virtual void SetOpaque(void* opq) = 0;
};
