// Protocol versions a TLS endpoint may accept. SSL 2.0 cannot be expressed; TLS 1.1 is never
// enabled. SSL 3.0 and TLS 1.0 exist only for an explicit legacy choice.
#pragma once

#include <stdint.h>

enum ETlsVersion : uint32_t
{
    eTLS_VERSION_SSL_3_0 = 0,
    eTLS_VERSION_TLS_1_0 = 1,
    eTLS_VERSION_TLS_1_2 = 2,
    eTLS_VERSION_TLS_1_3 = 3
};
