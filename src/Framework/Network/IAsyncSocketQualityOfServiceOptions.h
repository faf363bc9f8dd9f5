// Quality-of-service marks of a socket (kept until the native socket exists, like every option).
#pragma once

#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_IAsyncSocketQualityOfServiceOptions =
    MakeEComGuid("IAsyncSocketQualityOfServiceOptions");

class IAsyncSocketQualityOfServiceOptions : public IEComUnknown
{
public:
    virtual QvResult Set8021QUserPriority(bool bEnable, unsigned char uPriority) = 0;
    virtual QvResult SetTos(unsigned char uTos) = 0;
};
