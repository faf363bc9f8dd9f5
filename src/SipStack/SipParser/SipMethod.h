// SIP method names and their enumeration.
#pragma once

class CString;

enum ESipMethod
{
    eSIP_METHOD_ACK = 0,
    eSIP_METHOD_BYE = 1,
    eSIP_METHOD_CANCEL = 2,
    eSIP_METHOD_INFO = 3,
    eSIP_METHOD_INVITE = 4,
    eSIP_METHOD_MESSAGE = 5,
    eSIP_METHOD_NOTIFY = 6,
    eSIP_METHOD_OPTIONS = 7,
    eSIP_METHOD_PING = 8,
    eSIP_METHOD_PRACK = 9,
    eSIP_METHOD_PUBLISH = 10,
    eSIP_METHOD_REFER = 11,
    eSIP_METHOD_REGISTER = 12,
    eSIP_METHOD_SERVICE = 13,
    eSIP_METHOD_SUBSCRIBE = 14,
    eSIP_METHOD_UPDATE = 15,
    eSIP_METHOD_UNKNOWN = 16  // any other method name
};

// The names by method, in strictly ascending byte order; the last is the empty text.
extern const char* const g_aszMETHOD_NAME[17];

// The name of the method (the empty text for eSIP_METHOD_UNKNOWN); the index is not checked.
const char* QvConvertSipMethod(ESipMethod eMethod);
// Case-sensitive: "invite" is eSIP_METHOD_UNKNOWN.
ESipMethod QvConvertSipMethod(const CString& rstrMethod);
