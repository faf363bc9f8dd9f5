// Result codes of the SIP message model's parsers (package 6).
//
// Every parse operation takes the text position by reference, advances it past what it
// accepted and returns 0 when the text ended there, resS_SIPPARSER_DATA_FOLLOWS when more text
// follows, a warning for an accepted but incomplete element and a failure otherwise. Callers
// test for resS_SIPPARSER_DATA_FOLLOWS by value and treat every non-negative code as success.
#pragma once

#include "Framework/Basic/Result.h"

// Success: more text follows the accepted element.
constexpr QvResult resS_SIPPARSER_DATA_FOLLOWS = 0x00018400u;

// Success with warning: a SIP URI without user information.
constexpr QvResult resSW_SIPPARSER_NO_USER_INFO = 0x40018400u;
// Success with warning: a name-addr value without display name.
constexpr QvResult resSW_SIPPARSER_NO_DISPLAY_NAME = 0x40018401u;
// Success with warning: a local tel number without phone context.
constexpr QvResult resSW_SIPPARSER_LOCAL_NUMBER_WITHOUT_CONTEXT = 0x40018407u;

// Failure: the expected character is not at the cursor.
constexpr QvResult resFE_SIPPARSER_EXPECTED_CHAR_MISSING = 0x80018400u;
// Failure: no character of the token's set at the cursor.
constexpr QvResult resFE_SIPPARSER_EMPTY_TOKEN = 0x80018401u;
