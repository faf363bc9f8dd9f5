// Feeds arbitrary bytes as resolv.conf (its name servers come from DHCP and VPN clients):
// reading stays within the text, at most three servers come back, each an IPv4 or IPv6 address.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "platform/dnsservers/CDnsServers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    // An exact-size copy so that a read past the text is caught.
    char* pCopy = static_cast<char*>(malloc(uSize == 0 ? 1 : uSize));
    if (pCopy == nullptr)
    {
        return 0;
    }
    if (uSize != 0)
    {
        memcpy(pCopy, pData, uSize);
    }
    platform::SDnsServer astServers[4];
    const unsigned uCount = platform::CDnsServers::Parse(pCopy, uSize, astServers, 4);
    if (uCount == 0 || uCount > platform::CDnsServers::uMAX_SERVERS)
    {
        abort();
    }
    for (unsigned i = 0; i < uCount; ++i)
    {
        const int nFamily = astServers[i].m_stAddr.ss_family;
        if (nFamily != AF_INET && nFamily != AF_INET6)
        {
            abort();
        }
    }
    free(pCopy);
    return 0;
}
