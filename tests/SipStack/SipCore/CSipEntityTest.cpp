// The entity's queue to the core thread: the packets waiting there that no bound of the
// transaction layer counts (ACKs and responses no transaction took) are bounded in number and in
// bytes; beyond, they are dropped, and their places come back as the core thread takes them.
// Strays fill three quarters of the bound; a call's packets find the rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipEntity.h"
#include "SipStack/SipCore/ISipCoreUser.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransaction/SipTransactionGlobals.h"
#include "support/FrameworkModules.h"
#include "support/RestoreOnExit.h"

namespace
{
class CCountingCoreUser : public ISipCoreUser
{
public:
    void EvOnPacketReceived(const CSipPacket& rPacket) override
    {
        ++m_uPackets;
        QvResult res = resS_OK;
        const CSipHeader* pCallId = rPacket.GetHeaderList().Get(eHDR_CALL_ID, &res, 1);
        if (pCallId != nullptr && QV_SUCCEEDED(res))
        {
            const CToken& rtok = pCallId->GetTokenForm().m_tok1;
            m_vecstrCallIds.emplace_back(rtok.CStr(), rtok.GetSize());
        }
    }
    void EvShutdownCompleted() override {}
    void EvCommandResult(int, void*) override {}
    unsigned m_uPackets = 0;
    std::vector<std::string> m_vecstrCallIds;
};

class SipEntityQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        InitializeCHeaderDefinition();
        QvSetDefaultHeaderOrder();
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
        ASSERT_EQ(resS_OK, CSipEntity::InitializeCSipEntity());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&m_pThread)));
        Pump();
        g_pCoreThread = m_pThread;
        m_pEntity = new CSipEntity();
        CSipEntity::ms_pCoreUser = &m_user;
    }

    void TearDown() override
    {
        Pump();
        CSipEntity::ms_pCoreUser = nullptr;
        m_pEntity->Release();
        Pump();
        g_pCoreThread = nullptr;
        m_pThread->ReleaseIfRef();
        CSipEntity::FinalizeCSipEntity();
        CSipPacket::FinalizeCSipPacket();
        FinalizeCHeaderDefinition();
        FinalizeCServicingThread();
        test_support::FinalizeBaseModules();
    }

    // Runs uTurns turns of the core thread, a waiting message each.
    void Pump(unsigned uTurns = 8)
    {
        IActivationService* pActivation = nullptr;
        ASSERT_EQ(resS_OK, m_pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
        for (unsigned u = 0; u < uTurns; ++u)
        {
            bool bLast = false;
            pActivation->Activate(static_cast<uint64_t>(0), &bLast);
        }
        pActivation->ReleaseIfRef();
    }

    // A stray ACK of uBytes as received, offered to the entity as the transport would.
    void Offer(unsigned uNumber, unsigned uBytes)
    {
        const std::string strN = std::to_string(uNumber);
        std::string str = "ACK sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.1.1:5070;branch=z9hG4bK-ack" +
                          strN +
                          "\r\nMax-Forwards: 70\r\nFrom: <sip:flood@127.0.1.1>;tag=f\r\nTo: <sip:alice@127.0.0.1>;tag=t"
                          "\r\nCall-ID: stray-" +
                          strN + "\r\nCSeq: 1 ACK\r\n";
        str += "Subject: " + std::string(uBytes > str.size() + 40 ? uBytes - str.size() - 40 : 1, 's') +
               "\r\nContent-Length: 0\r\n\r\n";
        OfferText(str);
    }

    // The text of a packet as received, offered to the entity as the transport would.
    void OfferText(const std::string& str)
    {
        CSipPacket* pPacket = new CSipPacket();
        const char* pc = str.data();
        ASSERT_EQ(resS_SIPPARSER_END_OF_HEADERS, pPacket->AppendHeaderBlock(pc, str.data() + str.size()));
        ASSERT_EQ(resS_OK, pPacket->CommitRawDataList(nullptr));
        pPacket->SetReceivedSize(static_cast<uint32_t>(str.size()));
        m_pEntity->EvPacketReceived(*pPacket, false);
        pPacket->Release();
    }

    IEComUnknown* m_pThread = nullptr;
    CSipEntity* m_pEntity = nullptr;
    CCountingCoreUser m_user;
};

// While the core thread is busy, small stray ACKs wait up to the strays' part in number and large
// ones up to their part in bytes; the rest are dropped. Once the core thread took them, as many wait again.
TEST_F(SipEntityQueueTest, PacketsNoTransactionBoundCountsWaitWithinABoundInNumberAndBytes)
{
    test_support::CRestoreOnExit<CSipTransactionMgr*> restoreMgr(CSipCoreConfig::ms_pTransactionMgr, nullptr);
    const struct
    {
        unsigned uBytes;
        unsigned uOffered;
        unsigned uTaken;
    } aCases[] = {
        {300, CSipEntity::uMAX_OTHERS_WAITING + 100, CSipEntity::uMAX_STRAYS_WAITING},
        {60000, 100, static_cast<unsigned>(CSipEntity::uMAX_STRAYS_WAITING_BYTES / 60000)},
    };
    unsigned uNumber = 0;
    unsigned uDropped = 0;
    for (const auto& rCase : aCases)
    {
        for (int nRound = 0; nRound < 2; ++nRound)
        {
            m_user.m_uPackets = 0;
            for (unsigned u = 0; u < rCase.uOffered; ++u)
            {
                ASSERT_NO_FATAL_FAILURE(Offer(++uNumber, rCase.uBytes));
            }
            Pump(rCase.uOffered + 8);
            EXPECT_EQ(rCase.uTaken, m_user.m_uPackets) << rCase.uBytes << " bytes, round " << nRound;
            uDropped += rCase.uOffered - rCase.uTaken;
            EXPECT_EQ(uDropped, m_pEntity->GetDroppedCount());
        }
    }
}

// With the strays' part full, a call's ACK of our 200 and the caller's 200 again for our INVITE
// (their Call-ID and both tags name dialogs of ours) still wait for the core thread; a stray that
// names our tag with another Call-ID, or our Call-ID with another tag, does not.
TEST_F(SipEntityQueueTest, WithTheStraysPartFullTheCallsPacketsStillWait)
{
    g_pTransactionThread = m_pThread;
    CSipTransactionMgr* pMgr = new CSipTransactionMgr();
    test_support::CRestoreOnExit<CSipTransactionMgr*> restoreMgr(CSipCoreConfig::ms_pTransactionMgr, pMgr);
    pMgr->NoteDialog("incoming@127.0.0.1", "ours-in", "theirs-in", true);
    pMgr->NoteDialog("outgoing@127.0.0.1", "ours-out", "theirs-out", true);
    const auto ack = [](const char* pszCallId, const char* pszOurTag, const char* pszTheirTag) {
        return std::string("ACK sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-") +
               pszCallId + pszOurTag + "\r\nMax-Forwards: 70\r\nFrom: <sip:bob@127.0.0.1>;tag=" + pszTheirTag +
               "\r\nTo: <sip:alice@127.0.0.1>;tag=" + pszOurTag + "\r\nCall-ID: " + pszCallId +
               "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
    };
    const auto ok = [](const char* pszCallId, const char* pszOurTag, const char* pszTheirTag) {
        return std::string("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-out\r\n"
                           "From: <sip:alice@127.0.0.1>;tag=") +
               pszOurTag + "\r\nTo: <sip:bob@127.0.0.1>;tag=" + pszTheirTag + "\r\nCall-ID: " + pszCallId +
               "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    };
    for (unsigned u = 0; u < CSipEntity::uMAX_OTHERS_WAITING; ++u)
    {
        ASSERT_NO_FATAL_FAILURE(Offer(u, 300));
    }
    ASSERT_EQ(CSipEntity::uMAX_OTHERS_WAITING - CSipEntity::uMAX_STRAYS_WAITING, m_pEntity->GetDroppedCount());
    const struct
    {
        const char* pszName;
        std::string strText;
        bool bWaits;
    } aCases[] = {
        {"the caller's ACK of our 200", ack("incoming@127.0.0.1", "Ours-In", "theirs-in"), true},
        {"the callee's 200 again", ok("outgoing@127.0.0.1", "ours-out", "theirs-out"), true},
        {"our tag, another Call-ID", ack("other@127.0.0.1", "ours-in", "theirs-in"), false},
        {"our Call-ID, another From tag", ack("incoming@127.0.0.1", "ours-in", "forged"), false},
        {"the callee's 200 with another To tag", ok("outgoing@127.0.0.1", "ours-out", "forged"), false},
    };
    unsigned uDropped = m_pEntity->GetDroppedCount();
    for (const auto& rCase : aCases)
    {
        ASSERT_NO_FATAL_FAILURE(OfferText(rCase.strText));
        uDropped += rCase.bWaits ? 0 : 1;
        EXPECT_EQ(uDropped, m_pEntity->GetDroppedCount()) << rCase.pszName;
    }
    Pump(CSipEntity::uMAX_OTHERS_WAITING + 8);
    EXPECT_EQ(CSipEntity::uMAX_STRAYS_WAITING + 2, m_user.m_uPackets);
    const std::vector<std::string> vecstrCalls(m_user.m_vecstrCallIds.end() - 2, m_user.m_vecstrCallIds.end());
    EXPECT_EQ((std::vector<std::string>{"incoming@127.0.0.1", "outgoing@127.0.0.1"}), vecstrCalls);
    pMgr->Release();
    Pump();
    g_pTransactionThread = nullptr;
}
}  // namespace
