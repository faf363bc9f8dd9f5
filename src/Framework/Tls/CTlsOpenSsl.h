// Counts the objects that use OpenSSL's TLS library and initialises the library for the first
// of them.
#pragma once

#include "Framework/Kernel/CMutex.h"

class CTlsOpenSsl
{
public:
    CTlsOpenSsl();
    virtual ~CTlsOpenSsl();

    CTlsOpenSsl(const CTlsOpenSsl&) = delete;
    CTlsOpenSsl& operator=(const CTlsOpenSsl&) = delete;

    // Paired by every user: constructors call Initialize, destructors Uninitialize.
    void Initialize();
    void Uninitialize();

    unsigned GetInitializationCount() const;
    // Number of times the library was (re)initialised by a first use.
    unsigned GetLibraryInitializations() const;

private:
    unsigned m_uInitializationCount;
    unsigned m_uLibraryInitializations;
    mutable CMutex m_mutex;
};
