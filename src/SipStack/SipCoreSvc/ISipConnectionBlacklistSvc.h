// The connection blacklist service of a SIP context: keeps destinations to which sending failed
// out of server location for a while. Attached after the server location service.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_ISipConnectionBlacklistSvc = MakeEComGuid("ISipConnectionBlacklistSvc");
inline constexpr SEComGuid CLSID_CSipConnectionBlacklistSvc = MakeEComGuid("CSipConnectionBlacklistSvc");

class ISipConnectionBlacklistSvc : public IEComUnknown
{};
