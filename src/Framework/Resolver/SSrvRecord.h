// An SRV record as the blocking lookups return it: the target and every address found for it.
// A delivered record always holds at least one address.
#pragma once

#include <stdint.h>

#include "Framework/Cap/CList.h"
#include "Framework/Cap/CString.h"
#include "Framework/Network/CSocketAddr.h"

struct SSrvRecord
{
    SSrvRecord() : uPriority(0), uWeight(0), uPort(0) {}

    uint16_t uPriority;
    uint16_t uWeight;
    uint16_t uPort;
    CString strTarget;
    CList<CSocketAddr> lstSocketAddr;
};
