// A NAPTR record as the blocking lookups return it, with the SRV records of its replacement.
// A delivered record always holds at least one SRV record.
#pragma once

#include <stdint.h>

#include "Framework/Cap/CList.h"
#include "Framework/Cap/CString.h"
#include "Framework/Resolver/SSrvRecord.h"

struct SNaptrRecord
{
    SNaptrRecord() : uOrder(0), uPreference(0) {}

    uint16_t uOrder;
    uint16_t uPreference;
    CString strFlags;
    CString strServices;
    CString strRegexp;
    CString strReplacement;
    CList<SSrvRecord> lstSrvRecord;
};
