/*
 * Converts a run of decimal digits to a 32-bit number, leaving the output untouched on refusal.
 */
#include "SipStack/SipUserAgent/SipSessionTimerValue.h"

bool QvReadDeltaSeconds(const char* pc, const char* pcEnd, uint32_t& ruValue)
{
    if (pc == nullptr || pcEnd == nullptr || pc >= pcEnd || pcEnd - pc > 10)
    {
        return false;
    }
    uint64_t u = 0;
    for (; pc < pcEnd; ++pc)
    {
        if (*pc < '0' || *pc > '9')
        {
            return false;
        }
        u = u * 10 + static_cast<uint64_t>(*pc - '0');
    }
    // Ten digits cannot overflow the 64-bit sum: 4294967295 passes, 4294967296 does not.
    if (u > 0xFFFFFFFFull)
    {
        return false;
    }
    ruValue = static_cast<uint32_t>(u);
    return true;
}
