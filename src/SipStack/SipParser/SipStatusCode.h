// Classes of SIP status codes and their default reason phrases.
#pragma once

#include <stdint.h>

enum ESipStatusClass
{
    eSIP_STATUS_CLASS_PROVISIONAL = 0,     // 1xx
    eSIP_STATUS_CLASS_SUCCESS = 1,         // 2xx
    eSIP_STATUS_CLASS_REDIRECTION = 2,     // 3xx
    eSIP_STATUS_CLASS_CLIENT_ERROR = 3,    // 4xx
    eSIP_STATUS_CLASS_SERVER_ERROR = 4,    // 5xx
    eSIP_STATUS_CLASS_GLOBAL_FAILURE = 5,  // 6xx
    eSIP_STATUS_CLASS_INVALID = 6          // outside 100 to 699
};

ESipStatusClass QvGetSipStatusClass(uint16_t uCode);
// The default phrase of the code, the empty text for a code without one; constant text.
const char* QvGetDefaultReasonPhrase(uint16_t uCode);
