// Conversion of a certificate's ASN.1 validity time (UTCTime or GeneralizedTime, in the layouts
// certificates use) to a UTC Julian day and millisecond of the day.
#pragma once

#include <stdint.h>

// nType: 23 UTCTime, 24 GeneralizedTime. Accepted layouts (every letter a decimal digit):
//   UTCTime          YYMMDDhhmmZ, YYMMDDhhmmssZ, YYMMDDhhmm+hhmm, YYMMDDhhmmss+hhmm
//   GeneralizedTime  YYYYMMDDhhmmssZ, YYYYMMDDhhmmss.fffZ, YYYYMMDDhhmmss+hhmm,
//                    YYYYMMDDhhmmss.fff+hhmm
// ("-" may stand for "+"; an offset is local time ahead of or behind UTC). A two-digit year YY
// is 20YY up to 49 and 19YY from 50. False for anything else.
bool QvAsn1TimeToJulian(int nType, const unsigned char* puText, unsigned uLength, uint32_t* puJulianDay,
                        uint32_t* puMsOfDay);
