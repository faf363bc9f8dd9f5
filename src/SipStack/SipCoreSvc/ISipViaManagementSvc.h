// Lets the owner of a SIP context choose how the Via management service treats the branch.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_ISipViaManagementSvc = MakeEComGuid("ISipViaManagementSvc");

class ISipViaManagementSvc : public IEComUnknown
{
public:
    enum EViaManagementMode
    {
        eVIA_MGMT_DEFAULT = 0,     // a fresh branch for every request
        eVIA_MGMT_KEEP_BRANCH = 1  // the branch parameter is left as it is
    };

    virtual void SetViaManagementSvcMode(EViaManagementMode eMode) = 0;
};
