// The header table of the SIP message model: every header the parser knows, with its long name,
// compact form and the flags that decide how its value is parsed, listed and serialized, and the
// default order in which header types are serialized.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"

class CString;

// Value kind of a header (bits 0-3 of a row's flags).
enum EDataType
{
    eDT_TOKEN = 0,
    eDT_CSEQ = 1,
    eDT_RACK = 2,
    eDT_MEDIA_TYPE = 3,
    eDT_VIA = 4,
    eDT_NAMEADDR = 5,
    eDT_CONTACT = 6,
    eDT_STRING = 7,
    eDT_FREE_STRING = 8,
    eDT_AUTHENTICATION = 9,
    eDT_PARAMETER = 10,
    eDT_DATE = 11,
    eDT_RETRY_AFTER = 12,
    eDT_MAILBOX = 13
};

// Flag bits of a row.
constexpr uint16_t uHDRFLAG_DATA_TYPE_MASK = 0x000F;
// Several headers of the type may stand in one message (kept as one chain).
constexpr uint16_t uHDRFLAG_LIST = 0x0020;
// A received value's comma outside quotes and brackets starts a further header of the type.
constexpr uint16_t uHDRFLAG_COMMA_SEPARATED = 0x0040;
constexpr uint16_t uHDRFLAG_EMPTY_ALLOWED = 0x0080;
constexpr uint16_t uHDRFLAG_PARAMETERS = 0x0100;
// The chain is written on one line joined by ", "; the only bit that changes at run time.
constexpr uint16_t uHDRFLAG_SERIALIZE_COMBINED = 0x0200;

// The row index of the header table; unknown names are eHDR_EXTENSION.
enum ESipHeaderType
{
    eHDR_ACCEPT = 0,
    eHDR_ACCEPT_CONTACT = 1,
    eHDR_ACCEPT_ENCODING = 2,
    eHDR_ACCEPT_LANGUAGE = 3,
    eHDR_ACCEPT_RESOURCE_PRIORITY = 4,
    eHDR_ALERT_INFO = 5,
    eHDR_ALLOW = 6,
    eHDR_ALLOW_EVENTS = 7,
    eHDR_AUTHENTICATION_INFO = 8,
    eHDR_AUTHORIZATION = 9,
    eHDR_CALL_ID = 10,
    eHDR_CALL_INFO = 11,
    eHDR_CONTACT = 12,
    eHDR_CONTENT_DESCRIPTION = 13,
    eHDR_CONTENT_DISPOSITION = 14,
    eHDR_CONTENT_ENCODING = 15,
    eHDR_CONTENT_ID = 16,
    eHDR_CONTENT_LANGUAGE = 17,
    eHDR_CONTENT_LENGTH = 18,
    eHDR_CONTENT_TRANSFER_ENCODING = 19,
    eHDR_CONTENT_TYPE = 20,
    eHDR_CSEQ = 21,
    eHDR_DATE = 22,
    eHDR_DIVERSION = 23,
    eHDR_ERROR_INFO = 24,
    eHDR_EVENT = 25,
    eHDR_EXPIRES = 26,
    eHDR_FLOW_TIMER = 27,
    eHDR_FROM = 28,
    eHDR_HISTORY_INFO = 29,
    eHDR_IDENTITY = 30,
    eHDR_IDENTITY_INFO = 31,
    eHDR_IN_REPLY_TO = 32,
    eHDR_JOIN = 33,
    eHDR_MAX_FORWARDS = 34,
    eHDR_MIME_VERSION = 35,
    eHDR_MIN_EXPIRES = 36,
    eHDR_MIN_SE = 37,
    eHDR_ORGANIZATION = 38,
    eHDR_P_ACCESS_NETWORK_INFO = 39,
    eHDR_P_ASSERTED_IDENTITY = 40,
    eHDR_P_ASSOCIATED_URI = 41,
    eHDR_P_CALLED_PARTY_ID = 42,
    eHDR_P_CHARGING_FUNCTION_ADDRESSES = 43,
    eHDR_P_CHARGING_VECTOR = 44,
    eHDR_P_MEDIA_AUTHORIZATION = 45,
    eHDR_P_PREFERRED_IDENTITY = 46,
    eHDR_P_VISITED_NETWORK_ID = 47,
    eHDR_PATH = 48,
    eHDR_PRIORITY = 49,
    eHDR_PRIVACY = 50,
    eHDR_PROXY_AUTHENTICATE = 51,
    eHDR_PROXY_AUTHORIZATION = 52,
    eHDR_PROXY_REQUIRE = 53,
    eHDR_RACK = 54,
    eHDR_REASON = 55,
    eHDR_RECORD_ROUTE = 56,
    eHDR_REFER_TO = 57,
    eHDR_REFERRED_BY = 58,
    eHDR_REJECT_CONTACT = 59,
    eHDR_REPLACES = 60,
    eHDR_REPLY_TO = 61,
    eHDR_REQUEST_DISPOSITION = 62,
    eHDR_REQUIRE = 63,
    eHDR_RESOURCE_PRIORITY = 64,
    eHDR_RETRY_AFTER = 65,
    eHDR_ROUTE = 66,
    eHDR_RSEQ = 67,
    eHDR_SERVER = 68,
    eHDR_SERVICE_ROUTE = 69,
    eHDR_SESSION_EXPIRES = 70,
    eHDR_SIP_ETAG = 71,
    eHDR_SIP_IF_MATCH = 72,
    eHDR_SUBJECT = 73,
    eHDR_SUBSCRIPTION_STATE = 74,
    eHDR_SUPPORTED = 75,
    eHDR_TARGET_DIALOG = 76,
    eHDR_TIMESTAMP = 77,
    eHDR_TO = 78,
    eHDR_UNSUPPORTED = 79,
    eHDR_USER_AGENT = 80,
    eHDR_VIA = 81,
    eHDR_WARNING = 82,
    eHDR_WWW_AUTHENTICATE = 83,
    eHDR_EXTENSION = 84,
};

constexpr unsigned int uHEADER_TYPE_COUNT = 85;

struct SHeaderDescriptor
{
    const char* pszLongName;
    const char* pszShortName;  // the compact form, or null
    uint16_t uFlags;
};

// Writable copy of the table, zero until InitializeCHeaderDefinition.
extern SHeaderDescriptor g_astHeaderDescriptor[uHEADER_TYPE_COUNT];
// Serialization order value of each type, zero until QvSetDefaultHeaderOrder.
extern uint32_t g_auHeaderOrder[uHEADER_TYPE_COUNT];

inline EDataType QvGetHeaderDataType(ESipHeaderType eType)
{
    return static_cast<EDataType>(g_astHeaderDescriptor[eType].uFlags & uHDRFLAG_DATA_TYPE_MASK);
}

// Module step of the SIP stack's start-up: copies the constant table into
// g_astHeaderDescriptor. Always 0.
QvResult InitializeCHeaderDefinition();
QvResult FinalizeCHeaderDefinition();

void QvSetDefaultHeaderOrder();
// Sets or clears the serialize-combined bit of the row (the type is not checked).
void QvSetGenCombined(ESipHeaderType eType, bool bCombined);

// The long name of a type from the constant table (usable before the module step; "UNKNOWN"
// for eHDR_EXTENSION, which is never written).
const char* QvGetHeaderLongName(ESipHeaderType eType);

// Long names ignoring case, compact forms as one letter of either case; never fails.
ESipHeaderType QvConvertSipHeader(const CString& rstrName);
// The same over a counted name (not NUL-terminated).
ESipHeaderType QvConvertSipHeaderName(const char* pcName, unsigned int uLength);
// The type's own spelling (long or compact, by the length) as a string to share when the name
// is spelled exactly so, else null.
const CString* QvGetSharedHeaderName(ESipHeaderType eType, const char* pcName, unsigned int uLength);
// Both at once, for received lines: the type, and in rpstrShared the shared spelling or null.
ESipHeaderType QvConvertSipHeaderNameShared(const char* pcName, unsigned int uLength, const CString*& rpstrShared);
