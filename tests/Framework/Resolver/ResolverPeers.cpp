#include "ResolverPeers.h"

#include "ResolverTestSupport.h"

namespace resolver_test
{
bool AnswersOn(uint16_t uPort, const std::string& rstrName, unsigned uTimeoutMs)
{
    const int nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in stServer{};
    stServer.sin_family = AF_INET;
    stServer.sin_port = htons(uPort);
    stServer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    CWire query;
    query.Header(0x5151, 0x01, 0x00, 1, 0, 0, 0).Question(rstrName, 1);
    bool bAnswered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(uTimeoutMs);
    while (!bAnswered && std::chrono::steady_clock::now() < deadline)
    {
        sendto(nSocket, query.Data(), query.Size(), 0, reinterpret_cast<sockaddr*>(&stServer), sizeof(stServer));
        pollfd stPoll{nSocket, POLLIN, 0};
        if (poll(&stPoll, 1, 100) > 0)
        {
            uint8_t auBuffer[512];
            bAnswered = recv(nSocket, auBuffer, sizeof(auBuffer), 0) >= 12;
        }
    }
    close(nSocket);
    return bAnswered;
}
}  // namespace resolver_test
