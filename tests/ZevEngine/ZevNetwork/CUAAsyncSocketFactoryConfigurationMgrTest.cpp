/*
 * Drives EvConfigurationRequested through a table of transport labels, socket abilities and option
 * values, and checks both its result and its effect on the socket. The fake socket passed in hands
 * out its TCP options interface through QueryIf, counts references and remembers the last
 * keep-alive request. Each row builds a new manager and socket, so no state carries over between
 * rows.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "Framework/Basic/Result.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Network/IAsyncSocketTcpOptions.h"
#include "ZevEngine/ZevNetwork/CUAAsyncSocketFactoryConfigurationMgr.h"

namespace
{
// A socket that offers TCP options or not, and records the keep-alive asked of it.
class CFakeSocket : public IAsyncSocket, public IAsyncSocketTcpOptions
{
public:
    explicit CFakeSocket(bool bTcpOptions) : m_bTcpOptions(bTcpOptions) {}

    QvResult QueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        // The IID is compared by content, so any copy of the same identifier matches.
        if (m_bTcpOptions && memcmp(pIid, &IID_IAsyncSocketTcpOptions, sizeof(SEComGuid)) == 0)
        {
            *ppInterface = static_cast<IAsyncSocketTcpOptions*>(this);
            // A successful query gives the caller a reference it must release; the failing path
            // below takes none and nulls the output.
            ++m_nRefs;
            return resS_OK;
        }
        *ppInterface = nullptr;
        return resFE_NOT_IMPLEMENTED;
    }
    unsigned AddIfRef() override { return static_cast<unsigned>(++m_nRefs); }
    // Only counts and never deletes, because the test keeps the socket on the stack.
    unsigned ReleaseIfRef() override { return static_cast<unsigned>(--m_nRefs); }

    QvResult SetKeepAlive(bool bEnable) override
    {
        m_nKeepAlive = bEnable ? 1 : 0;
        return resS_OK;
    }
    QvResult SetNagle(bool) override { return resS_OK; }
    void SetConnectTimeoutMs(unsigned long long) override {}

    QvResult Activate(IEComUnknown*) override { return resFE_FAIL; }
    QvResult CloseA(ISocket::ECloseBehavior) override { return resFE_FAIL; }
    QvResult GetHandle(int*) const override { return resFE_FAIL; }
    QvResult GetLocalAddress(CSocketAddr*) const override { return resFE_FAIL; }
    QvResult GetLocalInterfaceAddress(CSocketAddr*) const override { return resFE_FAIL; }
    QvResult GetOpaque(void**) const override { return resFE_FAIL; }
    QvResult GetServicingThreadIEcomUnknown(IEComUnknown**) const override { return resFE_FAIL; }
    QvResult GetSocketType(ISocket::ESocketType*) const override { return resFE_FAIL; }
    QvResult SetAsyncSocketMgr(IAsyncSocketMgr*) override { return resFE_FAIL; }
    QvResult SetOpaque(void*) override { return resFE_FAIL; }
    const char* const* GetSocketType(unsigned int*) const override { return nullptr; }
    QvResult SetSocketType(const char* const*, unsigned int) override { return resFE_FAIL; }
    QvResult EraseAllUserInfo() override { return resFE_FAIL; }
    QvResult EraseUserInfo(const char*) override { return resFE_FAIL; }
    QvResult GetUserInfo(const char*, CBlob*) const override { return resFE_FAIL; }
    QvResult InsertUserInfo(const char*, const CBlob*) override { return resFE_FAIL; }

    bool m_bTcpOptions;
    int m_nRefs = 1;
    // -1 means SetKeepAlive was never called, which keeps that case distinct from 0, an explicit
    // request to turn it off.
    int m_nKeepAlive = -1;
};
}  // namespace

TEST(CUAAsyncSocketFactoryConfigurationMgr, KeepsClientAndAcceptedTcpConnectionsAlive)
{
    // Result 1 needs three things together: a last label of client or accepted TCP, a socket with
    // TCP options, and uOptions of 1. The first, seventh and eighth rows share the same labels and
    // change one of the other two inputs at a time.
    const struct
    {
        std::vector<const char*> vLabels;
        bool bTcpOptions;
        unsigned uOptions;
        QvResult resExpected;
    } astCases[] = {
        {{"SIP", "TCP, m=client"}, true, 1, 1},
        {{"TCP, m=accepted"}, true, 1, 1},
        {{"SIP", "TLS, m=client", "TCP, m=client"}, true, 1, 1},
        // Only the last label counts.
        {{"TCP, m=client", "TCP, m=server"}, true, 1, 2},
        {{"TCP, m=server"}, true, 1, 2},
        {{"SIP", "UDP"}, false, 1, 2},
        {{"SIP", "TCP, m=client"}, false, 1, 2},
        {{"SIP", "TCP, m=client"}, true, 0, 2},
        {{}, true, 1, 2},
    };
    for (const auto& c : astCases)
    {
        // back() on an empty vector is undefined, so the row without labels gets a fixed name.
        SCOPED_TRACE(c.vLabels.empty() ? "(none)" : c.vLabels.back());
        CUAAsyncSocketFactoryConfigurationMgr mgr(c.uOptions);
        CFakeSocket socket(c.bTcpOptions);
        EXPECT_EQ(c.resExpected,
                  mgr.EvConfigurationRequested(c.vLabels.data(), static_cast<unsigned>(c.vLabels.size()), &socket));
        // With uOptions 0 the expected result is 2, so the field must still be -1; even a call to
        // disable keep-alive would leave 0 and fail.
        EXPECT_EQ(c.resExpected == 1 ? 1 : -1, socket.m_nKeepAlive);
        // The count starts at 1, so a successful QueryIf raises it to 2 and a matching release
        // must bring it back.
        EXPECT_EQ(1, socket.m_nRefs) << "every reference taken is given back";
    }
}
