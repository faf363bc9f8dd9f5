// The machine's DNS name servers as the resolver library's initialisation finds them: the
// "nameserver" lines of resolv.conf (the path can be changed, for tests and odd systems), at most
// three, in file order; the local server when the file names none or cannot be read.
#pragma once

#include <stddef.h>
#include <sys/socket.h>

namespace platform
{

struct SDnsServer
{
    // Port 0: the resolver uses its own.
    sockaddr_storage m_stAddr;
    socklen_t m_uAddrLength;
};

class CDnsServers
{
public:
    static constexpr unsigned uMAX_SERVERS = 3;

    // Null or empty sets the system's path back.
    static void SetPath(const char* pszPath);
    static const char* GetPath();

    // Fills up to uMAX_SERVERS entries; the number filled.
    static unsigned Read(SDnsServer* pServers, unsigned uMax);
    // The same from text already in memory (bounded, need not end in NUL).
    static unsigned Parse(const char* pText, size_t uLength, SDnsServer* pServers, unsigned uMax);
};

}  // namespace platform
