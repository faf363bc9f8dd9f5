// A host name and a port: the destination of the remote trace output.
#pragma once

#include <stdint.h>

#include "Framework/Cap/CString.h"

// Pairs a host name with a port as a plain value that can be copied, changed and compared. A
// default-constructed object has port 0, and neither part is validated or resolved here.
class CFqdn
{
public:
    CFqdn() : m_uPort(0) {}
    CFqdn(const CString& rstrHostName, uint16_t uPort) : m_strHostName(rstrHostName), m_uPort(uPort) {}
    CFqdn(const char* pszHostName, uint16_t uPort) : m_strHostName(pszHostName), m_uPort(uPort) {}

    const CString& GetHostName() const { return m_strHostName; }
    void SetHostName(const CString& rstrHostName) { m_strHostName = rstrHostName; }
    uint16_t GetPort() const { return m_uPort; }
    void SetPort(uint16_t uPort) { m_uPort = uPort; }

    // Compares the port first, so the host names are compared only when the ports match.
    bool operator==(const CFqdn& rOther) const
    {
        return m_uPort == rOther.m_uPort && m_strHostName == rOther.m_strHostName;
    }
    bool operator!=(const CFqdn& rOther) const { return !(*this == rOther); }

private:
    CString m_strHostName;
    uint16_t m_uPort;
};
