// A part of a user configuration that may hold references on it: told to drop them when only
// such references remain.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_ISceUserConfigTermination = MakeEComGuid("ISceUserConfigTermination");

class ISceUserConfigTermination : public IEComUnknown
{
public:
    virtual void OnUserConfigTermination() = 0;
};
