// A replacing INVITE the phone engine does not trust: the new call then rings as a call of its
// own, and answering it must leave the dialog its Replaces named alone.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_IPrivateUaSspCallReplaces = MakeEComGuid("IPrivateUaSspCallReplaces");

class IPrivateUaSspCallReplaces : public IEComUnknown
{
public:
    // Forgets the call the INVITE's Replaces named; nothing is sent.
    virtual void IgnoreReplacedCall() = 0;
};
