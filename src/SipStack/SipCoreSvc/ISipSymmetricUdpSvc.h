// Marks a SIP context whose UDP packets leave from the stack's listening port; no operations.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_ISipSymmetricUdpSvc = MakeEComGuid("ISipSymmetricUdpSvc");

class ISipSymmetricUdpSvc : public IEComUnknown
{};
