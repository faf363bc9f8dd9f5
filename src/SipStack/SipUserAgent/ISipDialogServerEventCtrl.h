// Answers a received request with a response that establishes a dialog: the request's
// Record-Route headers are copied into it and the context's user-agent service is established.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CHeaderList;
class CSipMessageBody;

inline constexpr SEComGuid IID_ISipDialogServerEventCtrl = MakeEComGuid("ISipDialogServerEventCtrl");

class ISipDialogServerEventCtrl : public IEComUnknown
{
public:
    [[nodiscard]] virtual QvResult SendDialogEstablishingResponse(unsigned int uStatus, const char* pszReason,
                                                                  CHeaderList* pExtraHeaders,
                                                                  CSipMessageBody* pMessageBody) = 0;
};
