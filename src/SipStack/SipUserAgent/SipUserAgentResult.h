// Result codes of the user-agent services.
#pragma once

#include "Framework/Basic/Result.h"

// The Call-ID or a usage changed, but the dialog matcher list was left alone: the service was
// cleared.
constexpr QvResult resSW_SIPUA_REGISTRATION_SKIPPED = 0x4002C400u;
// The last usage ended after the service was cleared.
constexpr QvResult resSW_SIPUA_UNREGISTRATION_SKIPPED = 0x4002C401u;
// The service was cleared while a dialog was still active.
constexpr QvResult resSW_SIPUA_CLEARED_ACTIVE_DIALOG = 0x40024404u;

// A received request lacks exactly one usable Contact (answered 400).
constexpr QvResult resFE_SIPUA_BAD_CONTACT = 0x8002C400u;
// A needed service of the context, or the manager, is missing (answered 500).
constexpr QvResult resFE_SIPUA_MISSING_SERVICE = 0x8002C401u;
// No matching dialog, transaction or outstanding response (answered 481).
constexpr QvResult resFE_SIPUA_NO_MATCH = 0x8002C402u;
// Another request of the same kind is pending (answered 491, or 500 with Retry-After).
constexpr QvResult resFE_SIPUA_REQUEST_PENDING = 0x8002C403u;
// A required header is missing (answered 400).
constexpr QvResult resFE_SIPUA_MISSING_HEADER = 0x8002C407u;
// An unsupported URI, or an unusable asserted identity.
constexpr QvResult resFE_SIPUA_BAD_IDENTITY = 0x8002C40Au;
// A server's response authentication names no qop.
constexpr QvResult resFE_SIPUA_EMPTY_QOP = 0x8002C40Bu;
// The credentials offered are the ones the realm just refused.
constexpr QvResult resFE_SIPUA_REFUSED_CREDENTIALS = 0x8002C40Cu;
