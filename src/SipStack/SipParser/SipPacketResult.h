// Result codes of the message model's packet level: start lines, header blocks, typed headers
// and bodies (package 6, beside the token-level codes of SipParserResult.h).
#pragma once

#include "Framework/Basic/Result.h"

// Success: the start line is still incomplete; feed more text.
constexpr QvResult resS_SIPPARSER_START_LINE_INCOMPLETE = 0x00018401u;
// Success: the blank line that ends the header block was consumed.
constexpr QvResult resS_SIPPARSER_END_OF_HEADERS = 0x00018402u;
// Success: a header line was completed.
constexpr QvResult resS_SIPPARSER_HEADER_LINE_COMPLETE = 0x00018403u;

// Success with warning: a chain holds fewer headers than were asked for.
constexpr QvResult resSW_SIPPARSER_FEWER_HEADERS = 0x40018402u;
// Success with warning: nothing there (no raw data, no parameter list).
constexpr QvResult resSW_SIPPARSER_NOTHING_THERE = 0x40018403u;
// Success with warning: the text ended before the element did; feed more.
constexpr QvResult resSW_SIPPARSER_MORE_DATA_NEEDED = 0x40018404u;
// Success with warning: an optional element is absent.
constexpr QvResult resSW_SIPPARSER_OPTIONAL_ABSENT = 0x40018405u;
// Success with warning: a received header was rejected.
constexpr QvResult resSW_SIPPARSER_HEADER_REJECTED = 0x40018406u;

// Failure: the header type is absent.
constexpr QvResult resFE_SIPPARSER_HEADER_ABSENT = 0x80018402u;
// Failure: the SIP version is not supported.
constexpr QvResult resFE_SIPPARSER_VERSION_NOT_SUPPORTED = 0x80018403u;
// Failure: the request line is malformed.
constexpr QvResult resFE_SIPPARSER_BAD_REQUEST_LINE = 0x80018404u;
// Failure: there is no start line (nothing to commit).
constexpr QvResult resFE_SIPPARSER_NO_START_LINE = 0x80018405u;
