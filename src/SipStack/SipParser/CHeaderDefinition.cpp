/*
 * Turns SIP header names into row numbers of one constant table and keeps each row's flags and
 * serialization order. The table feeds a writable copy, filled by InitializeCHeaderDefinition and
 * changed by QvSetGenCombined, and a name index that is built on first use and only read
 * afterwards. A received name goes first through a search for the table's exact spelling, then
 * through ConvertAnySpelling, which also takes other letter cases and compact forms. Name lookup
 * works before the module step, but flags read from the copy are zero until it has run.
 */
#include "SipStack/SipParser/CHeaderDefinition.h"

#include <string.h>

#include <atomic>
#include <new>

#include "Framework/Cap/CString.h"
#include "Framework/Cap/CStringRecordSource.h"
#include "SipStack/SipParser/CHeaderNameIndex.h"
#include "SipStack/SipParser/SipParserInternal.h"

namespace
{
// In ascending case-insensitive order of the long names: the lookup relies on it.
const SHeaderDescriptor s_astHeaderTable[uHEADER_TYPE_COUNT] = {
    {"Accept", nullptr,
     static_cast<uint16_t>(eDT_MEDIA_TYPE | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_EMPTY_ALLOWED |
                           uHDRFLAG_PARAMETERS | uHDRFLAG_SERIALIZE_COMBINED)},  // 0 eHDR_ACCEPT
    {"Accept-Contact", "a",
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 1 eHDR_ACCEPT_CONTACT
    {"Accept-Encoding", nullptr,
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_EMPTY_ALLOWED |
                           uHDRFLAG_PARAMETERS | uHDRFLAG_SERIALIZE_COMBINED)},  // 2 eHDR_ACCEPT_ENCODING
    {"Accept-Language", nullptr,
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_EMPTY_ALLOWED |
                           uHDRFLAG_PARAMETERS | uHDRFLAG_SERIALIZE_COMBINED)},  // 3 eHDR_ACCEPT_LANGUAGE
    {"Accept-Resource-Priority", nullptr,
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_EMPTY_ALLOWED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 4 eHDR_ACCEPT_RESOURCE_PRIORITY
    {"Alert-Info", nullptr,
     static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 5 eHDR_ALERT_INFO
    {"Allow", nullptr,
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 6 eHDR_ALLOW
    {"Allow-Events", "u",
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 7 eHDR_ALLOW_EVENTS
    {"Authentication-Info", nullptr,
     static_cast<uint16_t>(eDT_PARAMETER | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 8 eHDR_AUTHENTICATION_INFO
    {"Authorization", nullptr,
     static_cast<uint16_t>(eDT_AUTHENTICATION | uHDRFLAG_LIST | uHDRFLAG_PARAMETERS)},  // 9 eHDR_AUTHORIZATION
    {"Call-ID", "i", static_cast<uint16_t>(eDT_STRING)},                                // 10 eHDR_CALL_ID
    {"Call-Info", nullptr,
     static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 11 eHDR_CALL_INFO
    {"Contact", "m",
     static_cast<uint16_t>(eDT_CONTACT | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},                      // 12 eHDR_CONTACT
    {"Content-Description", nullptr, static_cast<uint16_t>(eDT_FREE_STRING)},  // 13 eHDR_CONTENT_DESCRIPTION
    {"Content-Disposition", nullptr,
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_PARAMETERS)},  // 14 eHDR_CONTENT_DISPOSITION
    {"Content-Encoding", "e",
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},         // 15 eHDR_CONTENT_ENCODING
    {"Content-ID", nullptr, static_cast<uint16_t>(eDT_MAILBOX)},  // 16 eHDR_CONTENT_ID
    {"Content-Language", nullptr,
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},       // 17 eHDR_CONTENT_LANGUAGE
    {"Content-Length", "l", static_cast<uint16_t>(eDT_TOKEN)},  // 18 eHDR_CONTENT_LENGTH
    {"Content-Transfer-Encoding", nullptr,
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 19 eHDR_CONTENT_TRANSFER_ENCODING
    {"Content-Type", "c", static_cast<uint16_t>(eDT_MEDIA_TYPE | uHDRFLAG_PARAMETERS)},  // 20 eHDR_CONTENT_TYPE
    {"CSeq", nullptr, static_cast<uint16_t>(eDT_CSEQ)},                                  // 21 eHDR_CSEQ
    {"Date", nullptr, static_cast<uint16_t>(eDT_DATE)},                                  // 22 eHDR_DATE
    {"Diversion", nullptr,
     static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 23 eHDR_DIVERSION
    {"Error-Info", nullptr,
     static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},                      // 24 eHDR_ERROR_INFO
    {"Event", "o", static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_PARAMETERS)},    // 25 eHDR_EVENT
    {"Expires", nullptr, static_cast<uint16_t>(eDT_TOKEN)},                    // 26 eHDR_EXPIRES
    {"Flow-Timer", nullptr, static_cast<uint16_t>(eDT_TOKEN)},                 // 27 eHDR_FLOW_TIMER
    {"From", "f", static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_PARAMETERS)},  // 28 eHDR_FROM
    {"History-Info", nullptr,
     static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},             // 29 eHDR_HISTORY_INFO
    {"Identity", nullptr, static_cast<uint16_t>(eDT_STRING)},         // 30 eHDR_IDENTITY
    {"Identity-Info", nullptr, static_cast<uint16_t>(eDT_NAMEADDR)},  // 31 eHDR_IDENTITY_INFO
    {"In-Reply-To", nullptr,
     static_cast<uint16_t>(eDT_STRING | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},                         // 32 eHDR_IN_REPLY_TO
    {"Join", nullptr, static_cast<uint16_t>(eDT_STRING | uHDRFLAG_PARAMETERS)},   // 33 eHDR_JOIN
    {"Max-Forwards", nullptr, static_cast<uint16_t>(eDT_TOKEN)},                  // 34 eHDR_MAX_FORWARDS
    {"MIME-Version", nullptr, static_cast<uint16_t>(eDT_TOKEN)},                  // 35 eHDR_MIME_VERSION
    {"Min-Expires", nullptr, static_cast<uint16_t>(eDT_TOKEN)},                   // 36 eHDR_MIN_EXPIRES
    {"Min-SE", nullptr, static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_PARAMETERS)},  // 37 eHDR_MIN_SE
    {"Organization", nullptr, static_cast<uint16_t>(eDT_FREE_STRING)},            // 38 eHDR_ORGANIZATION
    {"P-Access-Network-Info", nullptr,
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_PARAMETERS)},  // 39 eHDR_P_ACCESS_NETWORK_INFO
    {"P-Asserted-Identity", nullptr,
     static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 40 eHDR_P_ASSERTED_IDENTITY
    {"P-Associated-URI", nullptr,
     static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 41 eHDR_P_ASSOCIATED_URI
    {"P-Called-Party-ID", nullptr,
     static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_PARAMETERS)},  // 42 eHDR_P_CALLED_PARTY_ID
    {"P-Charging-Function-Addresses", nullptr,
     static_cast<uint16_t>(eDT_PARAMETER | uHDRFLAG_PARAMETERS)},  // 43 eHDR_P_CHARGING_FUNCTION_ADDRESSES
    {"P-Charging-Vector", nullptr,
     static_cast<uint16_t>(eDT_PARAMETER | uHDRFLAG_PARAMETERS)},  // 44 eHDR_P_CHARGING_VECTOR
    {"P-Media-Authorization", nullptr,
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 45 eHDR_P_MEDIA_AUTHORIZATION
    {"P-Preferred-Identity", nullptr,
     static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 46 eHDR_P_PREFERRED_IDENTITY
    {"P-Visited-Network-ID", nullptr,
     static_cast<uint16_t>(eDT_STRING | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 47 eHDR_P_VISITED_NETWORK_ID
    {"Path", nullptr,
     static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},                          // 48 eHDR_PATH
    {"Priority", nullptr, static_cast<uint16_t>(eDT_TOKEN)},                       // 49 eHDR_PRIORITY
    {"Privacy", nullptr, static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_PARAMETERS)},  // 50 eHDR_PRIVACY
    {"Proxy-Authenticate", nullptr,
     static_cast<uint16_t>(eDT_AUTHENTICATION | uHDRFLAG_LIST | uHDRFLAG_PARAMETERS)},  // 51 eHDR_PROXY_AUTHENTICATE
    {"Proxy-Authorization", nullptr,
     static_cast<uint16_t>(eDT_AUTHENTICATION | uHDRFLAG_LIST | uHDRFLAG_PARAMETERS)},  // 52 eHDR_PROXY_AUTHORIZATION
    {"Proxy-Require", nullptr,
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 53 eHDR_PROXY_REQUIRE
    {"RAck", nullptr, static_cast<uint16_t>(eDT_RACK)},    // 54 eHDR_RACK
    {"Reason", nullptr,
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 55 eHDR_REASON
    {"Record-Route", nullptr,
     static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},                             // 56 eHDR_RECORD_ROUTE
    {"Refer-To", "r", static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_PARAMETERS)},     // 57 eHDR_REFER_TO
    {"Referred-By", "b", static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_PARAMETERS)},  // 58 eHDR_REFERRED_BY
    {"Reject-Contact", "j",
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},                              // 59 eHDR_REJECT_CONTACT
    {"Replaces", nullptr, static_cast<uint16_t>(eDT_STRING | uHDRFLAG_PARAMETERS)},    // 60 eHDR_REPLACES
    {"Reply-To", nullptr, static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_PARAMETERS)},  // 61 eHDR_REPLY_TO
    {"Request-Disposition", "d",
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 62 eHDR_REQUEST_DISPOSITION
    {"Require", nullptr,
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 63 eHDR_REQUIRE
    {"Resource-Priority", nullptr,
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 64 eHDR_RESOURCE_PRIORITY
    {"Retry-After", nullptr, static_cast<uint16_t>(eDT_RETRY_AFTER | uHDRFLAG_PARAMETERS)},  // 65 eHDR_RETRY_AFTER
    {"Route", nullptr,
     static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 66 eHDR_ROUTE
    {"RSeq", nullptr, static_cast<uint16_t>(eDT_TOKEN)},   // 67 eHDR_RSEQ
    {"Server", nullptr,
     static_cast<uint16_t>(eDT_STRING | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 68 eHDR_SERVER
    {"Service-Route", nullptr,
     static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},                              // 69 eHDR_SERVICE_ROUTE
    {"Session-Expires", "x", static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_PARAMETERS)},  // 70 eHDR_SESSION_EXPIRES
    {"SIP-ETag", nullptr, static_cast<uint16_t>(eDT_TOKEN)},                           // 71 eHDR_SIP_ETAG
    {"SIP-If-Match", nullptr, static_cast<uint16_t>(eDT_TOKEN)},                       // 72 eHDR_SIP_IF_MATCH
    // RFC 3261 allows an empty Subject ("Subject" HCOLON [TEXT-UTF8-TRIM]).
    {"Subject", "s", static_cast<uint16_t>(eDT_FREE_STRING | uHDRFLAG_EMPTY_ALLOWED)},  // 73 eHDR_SUBJECT
    {"Subscription-State", nullptr,
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_PARAMETERS)},  // 74 eHDR_SUBSCRIPTION_STATE
    {"Supported", "k",
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_EMPTY_ALLOWED |
                           uHDRFLAG_SERIALIZE_COMBINED)},                                 // 75 eHDR_SUPPORTED
    {"Target-Dialog", nullptr, static_cast<uint16_t>(eDT_STRING | uHDRFLAG_PARAMETERS)},  // 76 eHDR_TARGET_DIALOG
    {"Timestamp", nullptr, static_cast<uint16_t>(eDT_STRING)},                            // 77 eHDR_TIMESTAMP
    {"To", "t", static_cast<uint16_t>(eDT_NAMEADDR | uHDRFLAG_PARAMETERS)},               // 78 eHDR_TO
    {"Unsupported", nullptr,
     static_cast<uint16_t>(eDT_TOKEN | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 79 eHDR_UNSUPPORTED
    {"User-Agent", nullptr,
     static_cast<uint16_t>(eDT_STRING | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 80 eHDR_USER_AGENT
    {"Via", "v",
     static_cast<uint16_t>(eDT_VIA | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_PARAMETERS |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 81 eHDR_VIA
    {"Warning", nullptr,
     static_cast<uint16_t>(eDT_STRING | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED |
                           uHDRFLAG_SERIALIZE_COMBINED)},  // 82 eHDR_WARNING
    {"WWW-Authenticate", nullptr,
     static_cast<uint16_t>(eDT_AUTHENTICATION | uHDRFLAG_LIST | uHDRFLAG_PARAMETERS)},  // 83 eHDR_WWW_AUTHENTICATE
    {"UNKNOWN", nullptr,
     static_cast<uint16_t>(eDT_FREE_STRING | uHDRFLAG_LIST | uHDRFLAG_COMMA_SEPARATED | uHDRFLAG_EMPTY_ALLOWED |
                           uHDRFLAG_PARAMETERS | uHDRFLAG_SERIALIZE_COMBINED)},  // 84 eHDR_EXTENSION
};

// The last row is left out because "UNKNOWN" is a placeholder and not a name to find. The same
// number, 84, marks empty entries in the name index, so an entry that was never filled casts
// straight to eHDR_EXTENSION.
constexpr unsigned int uSEARCHED_ROWS = eHDR_EXTENSION;  // rows 0 to 83

using SipParserInternal::ToLowerAscii;

// Case-insensitive three-way comparison of a counted name with a table name.
int CompareName(const char* pcName, unsigned int uLength, const char* pszRow)
{
    unsigned int i = 0;
    // Both ends are tested because only the table name is NUL-terminated; the received one ends by
    // its count and may be followed by the rest of the header line.
    for (; i < uLength && pszRow[i] != '\0'; ++i)
    {
        // The cast to unsigned char keeps bytes from 0x80 up positive on platforms where char is
        // signed.
        const unsigned int a = ToLowerAscii(static_cast<unsigned char>(pcName[i]));
        const unsigned int b = ToLowerAscii(static_cast<unsigned char>(pszRow[i]));
        if (a != b)
        {
            return a < b ? -1 : 1;
        }
    }
    // The counted name ran out first or at the same time. "Rout" against "Route" stops at i = 4
    // with 'e' left in the row and gives -1; "route" against "Route" stops at 5 on the NUL and
    // gives 0.
    if (i == uLength)
    {
        return pszRow[i] == '\0' ? 0 : -1;
    }
    // The row's name is a proper prefix of the counted one: "Routes" against "Route" stops at i =
    // 5 with uLength 6, so the longer name sorts after.
    return 1;
}
}  // namespace

// Kept apart from the constant table so that QvSetGenCombined can change a flag at run time; name
// lookups and QvGetHeaderLongName read the constant table and don't depend on this copy.
SHeaderDescriptor g_astHeaderDescriptor[uHEADER_TYPE_COUNT];
uint32_t g_auHeaderOrder[uHEADER_TYPE_COUNT];

QvResult InitializeCHeaderDefinition()
{
    // Copies whole rows, so a second call also puts back the default flags and drops what
    // QvSetGenCombined had set. The name pointers are shared with the constant table, whose string
    // literals live as long as the program.
    memcpy(g_astHeaderDescriptor, s_astHeaderTable, sizeof(g_astHeaderDescriptor));
    return resS_OK;
}

// Has nothing to release: the arrays are static and the shared name strings are meant to outlive
// the module. The descriptor copy keeps its contents after this call.
QvResult FinalizeCHeaderDefinition()
{
    return resS_OK;
}

// Gives each type a distinct order value in three bands: 100 to 975 for the leading headers, 1000
// to 84000 for types that keep their table position, and 85100 to 85900 for the body's headers.
// The loop has to run first, since the assignments after it overwrite some of its values.
void QvSetDefaultHeaderOrder()
{
    for (unsigned int i = 0; i < uHEADER_TYPE_COUNT; ++i)
    {
        // Steps of 1000 leave room to place a type between two rows, and keep the first value
        // after row 0, 1000 for Accept-Contact, above the whole leading band. The highest value
        // from here is 84000, for eHDR_EXTENSION, which is still below the body's band.
        g_auHeaderOrder[i] = 1000 * i;
    }
    // These lead, in this order...
    g_auHeaderOrder[eHDR_VIA] = 100;
    g_auHeaderOrder[eHDR_ROUTE] = 200;
    g_auHeaderOrder[eHDR_RECORD_ROUTE] = 300;
    g_auHeaderOrder[eHDR_PROXY_REQUIRE] = 400;
    g_auHeaderOrder[eHDR_PROXY_AUTHORIZATION] = 500;
    g_auHeaderOrder[eHDR_MAX_FORWARDS] = 600;
    g_auHeaderOrder[eHDR_FROM] = 700;
    g_auHeaderOrder[eHDR_TO] = 800;
    g_auHeaderOrder[eHDR_CALL_ID] = 900;
    g_auHeaderOrder[eHDR_CSEQ] = 950;
    // Row 0 would get 0 and lead the message, before Via: Accept follows CSeq instead.
    g_auHeaderOrder[eHDR_ACCEPT] = 975;
    // ...and the body's headers close the message, after every other type.
    g_auHeaderOrder[eHDR_MIME_VERSION] = 85100;
    g_auHeaderOrder[eHDR_CONTENT_DISPOSITION] = 85200;
    g_auHeaderOrder[eHDR_CONTENT_ENCODING] = 85300;
    g_auHeaderOrder[eHDR_CONTENT_LANGUAGE] = 85400;
    g_auHeaderOrder[eHDR_CONTENT_TYPE] = 85500;
    g_auHeaderOrder[eHDR_CONTENT_DESCRIPTION] = 85600;
    g_auHeaderOrder[eHDR_CONTENT_ID] = 85700;
    g_auHeaderOrder[eHDR_CONTENT_TRANSFER_ENCODING] = 85800;
    // The largest value of all, so Content-Length sorts behind every other type, including
    // extension headers at 84000.
    g_auHeaderOrder[eHDR_CONTENT_LENGTH] = 85900;
}

// Changes the writable copy only, so it has to follow InitializeCHeaderDefinition: the copy made
// there would overwrite an earlier setting. The change applies to the header type as a whole, not
// to one message.
void QvSetGenCombined(ESipHeaderType eType, bool bCombined)
{
    if (bCombined)
    {
        g_astHeaderDescriptor[eType].uFlags |= uHDRFLAG_SERIALIZE_COMBINED;
    }
    else
    {
        // Clears the one bit and leaves the data type and the other flags alone. Via's flags are
        // 0x0364 by default and become 0x0164.
        g_astHeaderDescriptor[eType].uFlags &= static_cast<uint16_t>(~uHDRFLAG_SERIALIZE_COMBINED);
    }
}

const char* QvGetHeaderLongName(ESipHeaderType eType)
{
    // The cast to unsigned turns a negative value into a very large one, so a single comparison
    // rejects both ends of the range. 84 still passes and 85 gives null.
    return static_cast<unsigned int>(eType) < uHEADER_TYPE_COUNT ? s_astHeaderTable[eType].pszLongName : nullptr;
}

namespace
{
// An exclusive bound: the index has a place for lengths below it, so each access by length must
// first check that the name is shorter.
constexpr unsigned int uMAX_INDEXED_LENGTH = SHeaderNameIndex::uMAX_LENGTH;
constexpr unsigned int uROWS_PER_SLOT = SHeaderNameIndex::uROWS_PER_SLOT;
// The index arrays are filled and read with table row numbers, so adding a header to the table has
// to go with the same change to the index's row count.
static_assert(SHeaderNameIndex::uROWS == uSEARCHED_ROWS, "one index row per searched row");

// The table's own spellings as shared strings, long and compact: a received name spelled the
// same shares one of these records instead of a copy of its own.
struct SNameStrings
{
    CString astrLong[uSEARCHED_ROWS];
    // Has an entry for every searched row so that both arrays take the same row number; a row
    // without a compact form keeps its default-constructed string.
    CString astrShort[uSEARCHED_ROWS];
};

// Builds the strings on the first call and returns the same object from then on. The
// function-local static makes this happen once even when several threads arrive together: the
// others wait until the strings are complete.
const SNameStrings& NameStrings()
{
    // Never destroyed: the names are permanent records that every received line shares without
    // counting, and they must stay reachable to the end. Never in the block of a message either.
    static const SNameStrings* const s_pNames = [] {
        // Has to be in place before the first string is assigned, because the records must not
        // come from the block of a message that happens to be parsed during the first lookup.
        CScopedStringRecordSource heap(nullptr);
        // Raw static storage with placement new gets the object built without registering a
        // destructor, so the strings stay usable even while other static objects are destroyed at
        // exit.
        alignas(SNameStrings) static unsigned char s_auStorage[sizeof(SNameStrings)];
        SNameStrings* const pNames = new (s_auStorage) SNameStrings();
        for (unsigned int i = 0; i < uSEARCHED_ROWS; ++i)
        {
            pNames->astrLong[i] = s_astHeaderTable[i].pszLongName;
            // Comes after the assignment because it acts on the record the string holds by then.
            // It is done here, before any other thread can see the strings, since received lines
            // share these records without counting.
            CStringRecordSource::MakePermanent(pNames->astrLong[i]);
            if (s_astHeaderTable[i].pszShortName != nullptr)
            {
                pNames->astrShort[i] = s_astHeaderTable[i].pszShortName;
                CStringRecordSource::MakePermanent(pNames->astrShort[i]);
            }
        }
        return pNames;
    }();
    return *s_pNames;
}
// Set once the index is built: looking it up then costs one read.
std::atomic<const SHeaderNameIndex*> s_pNameIndex{nullptr};

// Builds the index from the constant table, once, and publishes its address for the quick path.
// Kept out of line so that the callers' usual path, with the index already there, stays small.
[[gnu::noinline]] const SHeaderNameIndex& BuildNameIndex()
{
    static const SHeaderNameIndex s_index = [] {
        // The zero fill matters: the row counts start at 0, and the bytes behind each copied name
        // stay zero as its padding.
        SHeaderNameIndex index = {};
        for (unsigned int c = 0; c < 26; ++c)
        {
            // Zero can't mean "empty" here because row 0 is Accept, so unused letters get 84,
            // which a lookup can return directly as eHDR_EXTENSION.
            index.auShortRow[c] = static_cast<uint8_t>(uSEARCHED_ROWS);
        }
        // memset writes single bytes, which suits the one-byte slots: each one starts as 84,
        // meaning that no row has claimed it.
        memset(index.auShortSlot, static_cast<int>(uSEARCHED_ROWS), sizeof(index.auShortSlot));
        const SNameStrings& rNames = NameStrings();
        for (unsigned int i = 0; i < uSEARCHED_ROWS; ++i)
        {
            // Points at the permanent strings, so the index can hand out these addresses for as
            // long as the program runs.
            index.apstrLong[i] = &rNames.astrLong[i];
            const char* pszLong = s_astHeaderTable[i].pszLongName;
            const size_t uLength = strlen(pszLong);
            // Letter number from 0 to 25. A first character below 'a' wraps round to a huge
            // unsigned value, so the test c < 26 covers both sides.
            const unsigned int c = ToLowerAscii(static_cast<unsigned char>(pszLong[0])) - 'a';
            // A row that fails this test isn't entered, and ConvertAnySpelling searches long names
            // nowhere else. A new header with a longer name, or one more with the same first
            // letter and length, may therefore need larger index limits.
            if (c < 26 && uLength < uMAX_INDEXED_LENGTH && index.aauRowCount[c][uLength] < uROWS_PER_SLOT)
            {
                // Rows are grouped by first letter and length, which leaves few names to compare.
                // RAck and RSeq both belong to c = 17 and length 4, so row 54 is entered before
                // row 67.
                index.aaauRows[c][uLength][index.aauRowCount[c][uLength]++] = static_cast<uint8_t>(i);
                memcpy(index.aacPadded[i], pszLong, uLength);
                // With at most 15 characters the name and its colon fit in 16 bytes. "To" is
                // stored as "To:" with three mask bytes of 0xFF, and the remaining mask bytes stay
                // zero so that whatever follows the colon is ignored.
                if (uLength >= 2 && uLength < 16)
                {
                    memcpy(index.aacWithColon[i], pszLong, uLength);
                    index.aacWithColon[i][uLength] = ':';
                    memset(index.aauWithColonMask[i], 0xFF, uLength + 1);
                    // The slot is chosen from the first and last characters as the table spells
                    // them and the length, so different names can land on the same one. The marker
                    // for a shared slot must differ from 84, or a third row would take the slot as
                    // if it were free.
                    uint8_t& ruSlot = index.auShortSlot[SHeaderNameIndex::ShortSlot(
                        static_cast<unsigned char>(pszLong[0]), static_cast<unsigned char>(pszLong[uLength - 1]),
                        static_cast<unsigned int>(uLength))];
                    // A slot two rows share sends its names to the general lookup.
                    ruSlot = ruSlot == uSEARCHED_ROWS ? static_cast<uint8_t>(i) : SHeaderNameIndex::uSHARED_SLOT;
                }
            }
            const char* pszShort = s_astHeaderTable[i].pszShortName;
            // A row without a compact form gets 26, which fails the range test below just as a
            // character that isn't a letter does.
            const unsigned int s =
                pszShort != nullptr ? ToLowerAscii(static_cast<unsigned char>(pszShort[0])) - 'a' : 26;
            // The first row to claim a letter keeps it. The compact forms in the table are all
            // different, so this decides nothing unless a new row repeats a letter.
            if (s < 26 && index.auShortRow[s] == uSEARCHED_ROWS)
            {
                index.auShortRow[s] = static_cast<uint8_t>(i);
            }
        }
        return index;
    }();
    // Publishes the address only after the index is complete; the release pairs with the acquire
    // in the readers, so a thread that sees the pointer also sees the contents. Threads that race
    // here store the same address.
    s_pNameIndex.store(&s_index, std::memory_order_release);
    return s_index;
}

// Returns the index whether or not it exists yet: one atomic read in the usual case, the build
// when the pointer is still null.
const SHeaderNameIndex& NameIndex()
{
    const SHeaderNameIndex* const pIndex = s_pNameIndex.load(std::memory_order_acquire);
    return pIndex != nullptr ? *pIndex : BuildNameIndex();
}

}  // namespace

namespace
{
// The whole lookup: long names, exact spellings first, then in any letter case; compact forms.
// QvConvertSipHeaderNameShared settles the usual names before coming here.
[[gnu::noinline]] ESipHeaderType ConvertAnySpelling(const char* pcName, unsigned int uLength,
                                                    const CString*& rpstrShared)
{
    // Returns without touching rpstrShared, as do the other paths that find no exact spelling; the
    // caller must have set it to null beforehand.
    if (pcName == nullptr || uLength == 0)
    {
        return eHDR_EXTENSION;
    }
    const SHeaderNameIndex& rIndex = NameIndex();
    const unsigned int c = ToLowerAscii(static_cast<unsigned char>(pcName[0])) - 'a';
    // No table name starts with anything but a letter, and c is used as an array index below, so
    // this test has to come first.
    if (c >= 26)
    {
        return eHDR_EXTENSION;
    }
    if (uLength == 1)
    {
        // A letter that no header uses holds 84 here, so the cast at the end of this branch yields
        // eHDR_EXTENSION without a separate case.
        const unsigned int uRow = rIndex.auShortRow[c];
        // The range test must precede the string access, as there is no string for row 84. 'V' and
        // 'v' both give eHDR_VIA, but only 'v' matches the table's spelling and gets the shared
        // string.
        if (uRow < uSEARCHED_ROWS && NameStrings().astrShort[uRow].CStr()[0] == pcName[0])
        {
            rpstrShared = &NameStrings().astrShort[uRow];
        }
        return static_cast<ESipHeaderType>(uRow);
    }
    // Guards the access by length below; a name this long can't be in the index and so counts as
    // an extension header.
    if (uLength >= uMAX_INDEXED_LENGTH)
    {
        return eHDR_EXTENSION;
    }
    const unsigned int uRows = rIndex.aauRowCount[c][uLength];
    const uint8_t* const puRows = rIndex.aaauRows[c][uLength];
    // No two rows differ only in case, so the order of the passes does not change which row a
    // name gets.
    for (unsigned int i = 0; i < uRows; ++i)
    {
        // The group already fixes the length, so equal bytes mean an equal name. Only this pass
        // sets rpstrShared: the shared string may replace the received text only when the two are
        // identical.
        if (CStringHelper::IsSameBytes(pcName, rIndex.aacPadded[puRows[i]], uLength))
        {
            rpstrShared = rIndex.apstrLong[puRows[i]];
            return static_cast<ESipHeaderType>(puRows[i]);
        }
    }
    for (unsigned int i = 0; i < uRows; ++i)
    {
        // Reached by names in another letter case. "cseq" finds row 21 here and returns eHDR_CSEQ
        // while rpstrShared stays null, which tells the caller that the received spelling differs
        // from the table's.
        if (CompareName(pcName, uLength, s_astHeaderTable[puRows[i]].pszLongName) == 0)
        {
            return static_cast<ESipHeaderType>(puRows[i]);
        }
    }
    return eHDR_EXTENSION;
}
}  // namespace

ESipHeaderType QvConvertSipHeaderNameShared(const char* pcName, unsigned int uLength, const CString*& rpstrShared)
{
    // Cleared first because null is how the result "not spelled as in the table" is reported, and
    // the test after the quick search relies on it.
    rpstrShared = nullptr;
    // Most names arrive spelled as in the table: settled here with nothing to call, anything
    // else is left to the whole lookup.
    const SHeaderNameIndex* const pIndex = s_pNameIndex.load(std::memory_order_acquire);
    // Until the index is published, names take the whole lookup, which builds it when a name needs
    // it. One-letter names go there too because compact forms are handled in that function, and
    // overlong ones are turned away there.
    if (pIndex == nullptr || pcName == nullptr || uLength < 2 || uLength >= uMAX_INDEXED_LENGTH)
    {
        return ConvertAnySpelling(pcName, uLength, rpstrShared);
    }
    const ESipHeaderType eType = QvFindExactHeaderName(*pIndex, pcName, uLength, rpstrShared);
    // A null string means that the quick search settled nothing, so its type is discarded. The
    // whole lookup then decides whether the name is a known header in another letter case or an
    // extension.
    return rpstrShared != nullptr ? eType : ConvertAnySpelling(pcName, uLength, rpstrShared);
}

const SHeaderNameIndex& QvGetHeaderNameIndex()
{
    // May build the index, so a caller that fetches it early spares the first received message
    // that work.
    return NameIndex();
}

ESipHeaderType QvConvertSipHeaderName(const char* pcName, unsigned int uLength)
{
    // Receives the shared spelling, which this form of the call has no use for.
    const CString* pstrShared = nullptr;
    return QvConvertSipHeaderNameShared(pcName, uLength, pstrShared);
}

ESipHeaderType QvConvertSipHeader(const CString& rstrName)
{
    return QvConvertSipHeaderName(rstrName.CStr(), rstrName.GetSize());
}

const CString* QvGetSharedHeaderName(ESipHeaderType eType, const char* pcName, unsigned int uLength)
{
    // Also turns away eHDR_EXTENSION, which has no entry in the string arrays; the unsigned cast
    // does the same for negative values.
    if (static_cast<unsigned int>(eType) >= uSEARCHED_ROWS || pcName == nullptr)
    {
        return nullptr;
    }
    const SNameStrings& rNames = NameStrings();
    // The length alone chooses the spelling: 1 means the compact form, anything else the long
    // name.
    const CString& rstrName = uLength == 1 ? rNames.astrShort[eType] : rNames.astrLong[eType];
    // The sizes are compared first so that memcmp never reads past the shared string. Case counts
    // here: "VIA" with eHDR_VIA has the right length but other bytes and gives null.
    if (rstrName.GetSize() != uLength || memcmp(rstrName.CStr(), pcName, uLength) != 0)
    {
        return nullptr;
    }
    // Points into the permanent strings, so the caller doesn't own the result and must not release
    // it.
    return &rstrName;
}
