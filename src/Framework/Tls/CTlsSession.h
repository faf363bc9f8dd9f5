// A TLS session that a later connection to the same peer can resume: the class the rest of
// the system names. Holds one use of the TLS library for its lifetime.
#pragma once

#include "Framework/Tls/CTlsSessionOpenSsl.h"

class CTls;

class CTlsSession : public CTlsSessionOpenSsl
{
public:
    CTlsSession();
    // A copy of the other when it is not null.
    explicit CTlsSession(const CTlsSession* pOther);
    CTlsSession(const CTlsSession& rOther);
    ~CTlsSession() override;

    CTlsSession& operator=(const CTlsSession& rOther);

private:
    // The library singleton this object took a use of (it may not exist yet at start-up).
    CTls* m_pTls;
};
