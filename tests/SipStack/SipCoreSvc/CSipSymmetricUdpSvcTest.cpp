/*
 * Checks which local address the symmetric UDP service puts on a packet, and that three connection
 * services cannot be created on their own. The first test gives two loopback addresses different
 * listening ports and runs a table of packets through a context holding only this service.
 */
#include "SipStack/SipCoreSvc/CSipSymmetricUdpSvc.h"

#include "ConnectionSvcTestSupport.h"

using namespace connection_svc_test;

TEST_F(ConnectionSvcTest, SymmetricUdpSendsFromTheFirstUdpListeningPortOfTheInterface)
{
    // 127.0.0.1 listens on UDP 5060 then 5070; 127.0.0.2 only on TCP.
    void* opqListen = nullptr;
    // Only 5070 is added here; 5060 was listening before it and is therefore the port chosen.
    ASSERT_EQ(resS_OK, m_pInterfaces->ListenA(m_opqLoopback, 5070, eUDP, &m_coreUser, nullptr, opqListen));
    void* opqSecond = nullptr;
    ASSERT_EQ(resS_OK, m_pInterfaces->AddLocalAddress(CSocketAddr("127.0.0.2", 0), nullptr, nullptr, opqSecond));
    ASSERT_EQ(resS_OK, m_pInterfaces->ListenA(opqSecond, 5080, eTCP, &m_coreUser, nullptr, opqListen));
    IPrivateSipContext* pContext = NewContext({&CLSID_CSipSymmetricUdpSvc});
    // New connections are forbidden only when a UDP listening port was found. Without one the port
    // is cleared, as 7000 becomes 0, and the transport stays free to open a connection.
    const struct
    {
        const char* pszName;
        ESipTransport eTransport;
        const char* pszLocal;
        uint16_t uLocalPort;
        const char* pszResult;
        bool bNewAllowed;
    } aCases[] = {
        {"UDP from a listening interface", eUDP, "127.0.0.1", 0, "127.0.0.1:5060", false},
        {"a port already there is replaced", eUDP, "127.0.0.1", 6000, "127.0.0.1:5060", false},
        {"interface listening on TCP only", eUDP, "127.0.0.2", 0, "127.0.0.2:0", true},
        {"no such interface", eUDP, "127.0.0.9", 7000, "127.0.0.9:0", true},
        {"TCP is left alone", eTCP, "127.0.0.1", 6000, "127.0.0.1:6000", true},
        {"TLS is left alone", eTLS, "127.0.0.1", 0, "127.0.0.1:0", true},
    };
    for (const auto& r : aCases)
    {
        // A new packet for each case keeps the settings of one from reaching the next.
        CSipPacket* pPacket = new CSipPacket(CString("OPTIONS"), nullptr, nullptr);
        pPacket->SetTransport(r.eTransport);
        pPacket->SetLocalAddr(CSocketAddr(r.pszLocal, r.uLocalPort));
        EXPECT_EQ(resS_OK, Update(*pContext, *pPacket)) << r.pszName;
        EXPECT_EQ(r.pszResult, Text(pPacket->GetLocalAddr())) << r.pszName;
        EXPECT_EQ(r.bNewAllowed, pPacket->GetNewConnectionAllowed()) << r.pszName;
        pPacket->Release();
    }
    ISipSymmetricUdpSvc* pMarker = nullptr;
    EXPECT_EQ(resS_OK, pContext->QueryIf(&IID_ISipSymmetricUdpSvc, reinterpret_cast<void**>(&pMarker)));
    pMarker->ReleaseIfRef();
    pContext->ReleaseIfRef();
}

// Creation with a null second argument is refused, and the output pointer stays null.
TEST_F(ConnectionSvcTest, ServicesRefuseToStandAlone)
{
    const SEComGuid* apClsid[] = {&CLSID_CSipViaManagementSvc, &CLSID_CSipSymmetricUdpSvc,
                                  &CLSID_CSipPersistentConnectionSvc};
    for (const SEComGuid* p : apClsid)
    {
        IEComUnknown* pUnknown = nullptr;
        EXPECT_EQ(resFE_INVALID_ARGUMENT,
                  CreateEComInstance(p, nullptr, &IID_IEComUnknown, reinterpret_cast<void**>(&pUnknown)))
            << p->pszName;
        EXPECT_EQ(nullptr, pUnknown);
    }
}
