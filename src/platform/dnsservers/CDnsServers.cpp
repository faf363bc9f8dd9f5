/*
 * Reads name server addresses from a resolver configuration file into socket addresses. Read
 * copies the configured path under a mutex, loads a bounded amount of text and passes it to Parse,
 * which picks out the addresses line by line. A file that cannot be opened simply yields empty
 * text, so Parse's fallback to the loopback address covers that case too.
 */
#include "platform/dnsservers/CDnsServers.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

namespace platform
{
namespace
{
const char* const pszSYSTEM_PATH = "/etc/resolv.conf";
// resolv.conf is small; a larger one is read no further.
const size_t uMAX_FILE_SIZE = 64 * 1024;

std::mutex g_mutexPath;
std::string g_strPath = pszSYSTEM_PATH;

bool IsBlank(char c)
{
    // Counting '\r' as blank ends the address properly in files with CRLF line ends.
    return c == ' ' || c == '\t' || c == '\r';
}

bool ToAddress(const char* p, size_t uLength, SDnsServer& rServer)
{
    char szHost[INET6_ADDRSTRLEN + IF_NAMESIZE + 2];
    // Leaves room for the terminating NUL; the buffer fits an IPv6 address with an interface name
    // as its scope.
    if (uLength == 0 || uLength >= sizeof(szHost))
    {
        return false;
    }
    memcpy(szHost, p, uLength);
    szHost[uLength] = '\0';
    addrinfo stHints{};
    // Only numeric addresses are accepted, so reading the name servers never triggers a name
    // lookup itself.
    stHints.ai_flags = AI_NUMERICHOST;
    stHints.ai_family = AF_UNSPEC;
    stHints.ai_socktype = SOCK_DGRAM;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(szHost, nullptr, &stHints, &pResult) != 0 || pResult == nullptr)
    {
        return false;
    }
    // Reached only on success, so a refused address leaves the caller's entry as it was.
    memset(&rServer, 0, sizeof(rServer));
    memcpy(&rServer.m_stAddr, pResult->ai_addr, pResult->ai_addrlen);
    rServer.m_uAddrLength = pResult->ai_addrlen;
    freeaddrinfo(pResult);
    return true;
}

void SetLoopback(SDnsServer& rServer)
{
    memset(&rServer, 0, sizeof(rServer));
    sockaddr_in* pIn = reinterpret_cast<sockaddr_in*>(&rServer.m_stAddr);
    pIn->sin_family = AF_INET;
    pIn->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rServer.m_uAddrLength = sizeof(sockaddr_in);
}
}  // namespace

void CDnsServers::SetPath(const char* pszPath)
{
    std::lock_guard<std::mutex> lock(g_mutexPath);
    g_strPath = pszPath != nullptr && *pszPath != '\0' ? pszPath : pszSYSTEM_PATH;
}

const char* CDnsServers::GetPath()
{
    std::lock_guard<std::mutex> lock(g_mutexPath);
    return g_strPath.c_str();
}

unsigned CDnsServers::Parse(const char* pText, size_t uLength, SDnsServer* pServers, unsigned uMax)
{
    if (uMax > uMAX_SERVERS)
    {
        uMax = uMAX_SERVERS;
    }
    static const char szKEYWORD[] = "nameserver";
    const size_t uKeywordLength = sizeof(szKEYWORD) - 1;
    unsigned uCount = 0;
    const char* p = pText;
    const char* pEnd = pText + uLength;
    while (p < pEnd && uCount < uMax)
    {
        const char* pEol = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(pEnd - p)));
        const char* pLineEnd = pEol != nullptr ? pEol : pEnd;
        // The keyword must start the line and be followed by a blank; an indented line or a longer
        // word is skipped. The strict length test also guarantees that p[uKeywordLength] lies
        // inside the line.
        if (static_cast<size_t>(pLineEnd - p) > uKeywordLength && memcmp(p, szKEYWORD, uKeywordLength) == 0 &&
            IsBlank(p[uKeywordLength]))
        {
            const char* pAddr = p + uKeywordLength;
            while (pAddr < pLineEnd && IsBlank(*pAddr))
            {
                ++pAddr;
            }
            const char* pAddrEnd = pAddr;
            while (pAddrEnd < pLineEnd && !IsBlank(*pAddrEnd) && *pAddrEnd != '#' && *pAddrEnd != ';')
            {
                ++pAddrEnd;
            }
            // An address that does not parse leaves uCount alone, so the next valid line fills the
            // same entry and no gaps arise.
            if (ToAddress(pAddr, static_cast<size_t>(pAddrEnd - pAddr), pServers[uCount]))
            {
                ++uCount;
            }
        }
        p = pLineEnd + 1;
    }
    // With no name server at all the resolver asks the local one.
    if (uCount == 0 && uMax > 0)
    {
        SetLoopback(pServers[0]);
        uCount = 1;
    }
    return uCount;
}

unsigned CDnsServers::Read(SDnsServer* pServers, unsigned uMax)
{
    std::string strPath;
    {
        std::lock_guard<std::mutex> lock(g_mutexPath);
        // Copied so that the file is read without holding the mutex.
        strPath = g_strPath;
    }
    std::string strText;
    FILE* pFile = fopen(strPath.c_str(), "r");
    if (pFile != nullptr)
    {
        char acBuffer[4096];
        size_t uRead;
        // The size is checked before each block, so reading stops at the first block that reaches
        // the limit; a line cut there is parsed as it stands.
        while (strText.size() < uMAX_FILE_SIZE && (uRead = fread(acBuffer, 1, sizeof(acBuffer), pFile)) > 0)
        {
            strText.append(acBuffer, uRead);
        }
        fclose(pFile);
    }
    return Parse(strText.data(), strText.size(), pServers, uMax);
}

}  // namespace platform
