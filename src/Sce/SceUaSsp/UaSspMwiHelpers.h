// What both message-waiting components do with a NOTIFY body: find the message summary in it,
// read it within its bounds, and mark a 415 with the encoding they accept.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/IEComUnknown.h"

class CBlob;
class CHeaderList;
class CMessageSummary;
class CSipMessageBody;
class IUaSspMwiConfig;

enum EUaSspSummarySearch
{
    eSUMMARY_SEARCH_DONE = 0,    // the payload is the summary's, or null when there is none
    eSUMMARY_SEARCH_FAILED = 1,  // a required part of the body is of a type not accepted
};

// A body with its own Content-Type is searched for an application/simple-message-summary part;
// one without is taken whole.
EUaSspSummarySearch UaSspFindMessageSummary(const CSipMessageBody& rBody, STraceNode& rstNode, const CBlob*& rpPayload);
// Null when the text is not a message summary; the caller deletes it.
CMessageSummary* UaSspParseMessageSummary(const CBlob& rPayload);
void UaSspAddAcceptEncodingIdentity(CHeaderList& rHeaders);
// The message-waiting component the user's configuration holds, held, or empty.
CSharedPtr<IEComUnknown> UaSspMwiComponentOf(IUaSspMwiConfig& rConfig);
