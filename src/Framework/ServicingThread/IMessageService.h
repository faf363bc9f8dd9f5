// Posting of messages to a servicing thread.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "Framework/ServicingThread/IMessageServiceMgr.h"

class CMarshaler;

inline constexpr SEComGuid IID_IMessageService = MakeEComGuid("IMessageService");

class IMessageService : public IEComUnknown
{
public:
    // Queues the message for pManager on the servicing thread; with bWaitForCompletion the caller
    // blocks until the handler returned. On success the parameters belong to the servicing thread;
    // on failure they stay the caller's.
    virtual QvResult PostMessage(IMessageServiceMgr* pManager, bool bWaitForCompletion, unsigned uMessage,
                                 CMarshaler* pParameters) = 0;
};
