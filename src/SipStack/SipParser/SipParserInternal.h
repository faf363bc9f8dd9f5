// Helpers shared by the SIP parser's own sources.
#pragma once

#include "SipStack/SipParser/SipParserResult.h"

namespace SipParserInternal
{
// An ASCII byte in lower case; every other byte as it is.
inline unsigned int ToLowerAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// What a parse that stopped at pc returns: whether text follows what it took.
inline QvResult EndResult(const char* pc)
{
    return *pc == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
}
}  // namespace SipParserInternal
