// The channel's transport interface: a host's transport is called and deleted through it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "voice_engine/platform/DAVU_transport.h"

namespace
{
class CCountingTransport : public DAVU_transport
{
public:
    // The counter belongs to the test and is held by reference, so it can still be read after the
    // transport is deleted.
    explicit CCountingTransport(int& rnDeleted) : m_rnDeleted(rnDeleted) {}
    ~CCountingTransport() override { ++m_rnDeleted; }

    int SendPacket(int nChannel, const void*, int nLength) override
    {
        m_strLog += "rtp " + std::to_string(nChannel) + " " + std::to_string(nLength) + ";";
        // The two calls return different things, the length here and 0 for RTCP, so a mix-up
        // between them shows in the result as well as in the log.
        return nLength;
    }
    int SendRTCPPacket(int nChannel, const void*, int nLength) override
    {
        m_strLog += "rtcp " + std::to_string(nChannel) + " " + std::to_string(nLength) + ";";
        return 0;
    }

    std::string m_strLog;

private:
    int& m_rnDeleted;
};

TEST(DAVU_transport, IsCalledAndDeletedThroughTheInterface)
{
    int nDeleted = 0;
    CCountingTransport* pConcrete = new CCountingTransport(nDeleted);
    std::unique_ptr<DAVU_transport> pTransport(pConcrete);
    const unsigned char au[3] = {1, 2, 3};
    EXPECT_EQ(3, pTransport->SendPacket(2, au, 3));
    EXPECT_EQ(0, pTransport->SendRTCPPacket(2, au, 2));
    // Must come before the reset, because pConcrete points to the same object and owns nothing.
    EXPECT_EQ("rtp 2 3;rtcp 2 2;", pConcrete->m_strLog);
    pTransport.reset();
    // The count rises only if deleting through the base pointer reaches the derived destructor,
    // which takes a virtual one in the interface.
    EXPECT_EQ(1, nDeleted);
}
}  // namespace
