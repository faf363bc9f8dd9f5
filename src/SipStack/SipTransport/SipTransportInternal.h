// Helpers shared by the SIP transport's own sources.
#pragma once

#include <string.h>

namespace SipTransportInternal
{
// Whether pszText (null reads as no text) starts with pszPrefix.
inline bool BeginsWith(const char* pszText, const char* pszPrefix)
{
    return pszText != nullptr && strncmp(pszText, pszPrefix, strlen(pszPrefix)) == 0;
}
}  // namespace SipTransportInternal
