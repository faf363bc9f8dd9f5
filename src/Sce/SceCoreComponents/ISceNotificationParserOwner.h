// What the watcher-information and resource-list parsers need of the subscriber that owns
// them: whom to report to, where to trace and how to ask for a refresh.
#pragma once

#include "Framework/Basic/QvTrace.h"
#include "Sce/SceCoreComponents/ISceSubscriber.h"

class ISceNotificationParserOwner
{
public:
    // The subscriber named in the reports and traces.
    virtual ISceSubscriber* GetParserSubscriber() = 0;
    // Null: nothing is reported.
    virtual ISceSubscriberMgr* GetParserManager() = 0;
    virtual STraceNode& GetParserTraceNode() = 0;
    // A partial document showed that an update was missed; the owner refreshes unless a
    // refresh is already under way.
    virtual void RefreshAfterMissedUpdate(bool bWithBody) = 0;

protected:
    virtual ~ISceNotificationParserOwner() {}
};
