// Result codes of the event subscription and REFER services.
#pragma once

#include "Framework/Basic/Result.h"

// The event package is known but no subscription has the id (answered 481).
constexpr QvResult resFE_SIPUA_NO_SUBSCRIPTION = 0x8002C404u;
// No Event header, or one naming a package that was never registered (answered 489).
constexpr QvResult resFE_SIPUA_BAD_EVENT = 0x8002C405u;
// The subscription exists but is no longer active (answered 481).
constexpr QvResult resFE_SIPUA_SUBSCRIPTION_INACTIVE = 0x8002C406u;
// A SUBSCRIBE asks for less than the package minimum (answered 423).
constexpr QvResult resFE_SIPUA_INTERVAL_TOO_SMALL = 0x8002C408u;
// A NOTIFY body that cannot be used (answered 415 or 400).
constexpr QvResult resFE_SIPUA_BAD_BODY = 0x8002C409u;
// An unsupported URI (a Refer-To answered 488).
constexpr QvResult resFE_SIPUA_UNSUPPORTED_URI = 0x8002C40Au;
