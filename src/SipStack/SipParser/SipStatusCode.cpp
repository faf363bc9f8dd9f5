/*
 * Sorts SIP status codes into their classes and supplies the default reason phrase of the codes it
 * knows. Both functions are pure lookups without shared state, so they can be called in any order
 * and from any thread.
 */
#include "SipStack/SipParser/SipStatusCode.h"

ESipStatusClass QvGetSipStatusClass(uint16_t uCode)
{
    // One unsigned comparison checks both ends of the range. 99 - 100 is -1, which the cast turns
    // into 65535, and 700 - 100 is 600, so both are invalid; 100 gives 0 and 699 gives 599, which
    // pass.
    if (static_cast<uint16_t>(uCode - 100) >= 600)
    {
        return eSIP_STATUS_CLASS_INVALID;
    }
    // Integer division drops the last two digits: 486 / 100 - 1 is 3, the client error class. This
    // relies on the enum values running from 0 for 1xx to 5 for 6xx.
    return static_cast<ESipStatusClass>(uCode / 100 - 1);
}

const char* QvGetDefaultReasonPhrase(uint16_t uCode)
{
    // A code that is valid but not listed, such as 199, gets the empty text and not the phrase of
    // its class, so a caller can use the result without a null check.
    switch (uCode)
    {
    case 100: return "Trying";
    case 180: return "Ringing";
    case 181: return "Call Is Being Forwarded";
    case 182: return "Queued";
    case 183: return "Session Progress";
    case 200: return "OK";
    case 202: return "Accepted";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Moved Temporarily";
    case 305: return "Use Proxy";
    case 380: return "Alternative Service";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 412: return "Conditional Request Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Unsupported URI Scheme";
    case 417: return "Unknown Resource-Priority";
    case 420: return "Bad Extension";
    case 421: return "Extension Required";
    case 422: return "Session Interval Too Small";
    case 423: return "Interval Too Brief";
    case 429: return "Provide Referrer Identity";
    case 480: return "Temporarily not available";
    case 481: return "Call Leg/Transaction Does Not Exist";
    case 482: return "Loop Detected";
    case 483: return "Too Many Hops";
    case 484: return "Address Incomplete";
    case 485: return "Ambiguous";
    case 486: return "Busy Here";
    case 487: return "Request Terminated";
    case 488: return "Not Acceptable Here";
    case 489: return "Bad Event";
    case 491: return "Request Pending";
    case 493: return "Undecipherable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Server Time-out";
    case 505: return "SIP Version not supported";
    case 513: return "Message Too Large";
    case 600: return "Busy Everywhere";
    case 603: return "Decline";
    case 604: return "Does not exist anywhere";
    case 606: return "Not Acceptable";
    default: return "";
    }
}
