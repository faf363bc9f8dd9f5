// A dialog that a received packet may belong to, registered in a dialog matcher list under the
// Call-ID it currently uses.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CSipDialogMatcherList;
class CSipPacket;

inline constexpr SEComGuid IID_ISipDialogMatcher = MakeEComGuid("ISipDialogMatcher");

class ISipDialogMatcher : public IEComUnknown
{
public:
    // Not negative when the dialog takes the packet.
    virtual QvResult OnPacketReceived(const CSipPacket& rPacket) = 0;
    virtual void SetDialogMatcherList(CSipDialogMatcherList& rList) = 0;
    virtual CSipDialogMatcherList* GetDialogMatcherList() = 0;
};
