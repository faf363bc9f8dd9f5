// An out-of-dialog OPTIONS answered by its call object alone: the phone engine is not asked and no
// media session is attached, so a flood of OPTIONS costs no object above the client engine.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_IPrivateUaSspCallOptions = MakeEComGuid("IPrivateUaSspCallOptions");

class IPrivateUaSspCallOptions : public IEComUnknown
{
public:
    // Before HandleIncomingCall: the OPTIONS is answered 200 with the call's own capabilities and
    // Contact (a media session adds no option tag to them), and the call needs no manager.
    virtual void AnswerOptionsFromCapabilities() = 0;
};
