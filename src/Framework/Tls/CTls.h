// The TLS library singleton: one object in static storage from InitializeCTls to FinalizeCTls.
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/Tls/CTlsOpenSsl.h"

class CTls : public CTlsOpenSsl
{
public:
    // Null outside InitializeCTls..FinalizeCTls.
    static CTls* Instance();
};

// Module steps of the framework start-up.
QvResult InitializeCTls();
QvResult FinalizeCTls();
