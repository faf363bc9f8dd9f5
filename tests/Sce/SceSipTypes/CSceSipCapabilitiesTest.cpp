// The capability sets: headers built from the local sets, the check of a peer's Require and
// the peer sets read from received headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sce/SceSipTypes/CSceSipCapabilities.h"
#include "Sce/SceSipTypes/SipTypes.h"
#include "SceSipTypesTestUtil.h"

namespace
{
std::vector<std::string> Values(const CSipHeader* pChain)
{
    std::vector<std::string> vec;
    for (const CSipHeader* p = pChain; p != nullptr; p = p->InternalGetNextHeader(0))
    {
        std::string str = p->GetTokenForm().m_tok1.CStr();
        if (p->GetHeaderType() == eHDR_ACCEPT)
        {
            str += "/" + std::string(p->GetTokenForm().m_tok2.CStr());
        }
        vec.push_back(str);
    }
    return vec;
}

TEST(CSceSipCapabilities, StartsWithTheBasicPeerAndNoLocalSets)
{
    const CSceSipCapabilities caps;
    EXPECT_EQ(0x17u, caps.m_uPeerMethods);
    EXPECT_EQ(0u, caps.m_uPeerExtensions);
    EXPECT_EQ(0x10000u, caps.m_uPeerPayloads);
    EXPECT_EQ(0u, caps.m_uPeerEvents);
    EXPECT_EQ(0u, caps.m_uPeerRequiredExtensions);
    EXPECT_EQ(0u, caps.m_uMethods | caps.m_uExtensions | caps.m_uPayloads | caps.m_uEvents);
    CHeaderList list;
    caps.GetCapabilitiesHeaders(15, list);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(nullptr, CSceSipCapabilities::GetRequireHeaders(0));
}

TEST(CSceSipCapabilities, BuildsChainsInTableOrder)
{
    CSceSipCapabilities caps;
    caps.m_uMethods = 0x8017;
    caps.m_uPayloads = eSIPMEDIATYPE_MULTIPART_MIXED | eSIPMEDIATYPE_APPLICATION_SDP;
    caps.m_uEvents = eSIPEVENTTYPE_REFER | eSIPEVENTTYPE_DIALOG;
    caps.m_uExtensions = eSIPOPTIONTAG_TIMER | eSIPOPTIONTAG_100REL | eSIPOPTIONTAG_UNKNOWN;

    const std::unique_ptr<CSipHeader> pAllow(caps.GetAllowHeaders());
    EXPECT_EQ((std::vector<std::string>{"ACK", "BYE", "CANCEL", "INVITE", "UPDATE"}), Values(pAllow.get()));
    const std::unique_ptr<CSipHeader> pAccept(caps.GetAcceptHeaders());
    EXPECT_EQ((std::vector<std::string>{"application/sdp", "multipart/mixed"}), Values(pAccept.get()));
    const std::unique_ptr<CSipHeader> pEvents(caps.GetAllowEventsHeaders());
    EXPECT_EQ((std::vector<std::string>{"dialog", "refer"}), Values(pEvents.get()));
    // The unknown bit is never written.
    const std::unique_ptr<CSipHeader> pSupported(caps.GetSupportedHeaders());
    EXPECT_EQ((std::vector<std::string>{"100rel", "timer"}), Values(pSupported.get()));
    const std::unique_ptr<CSipHeader> pRequire(CSceSipCapabilities::GetRequireHeaders(0x1001));
    EXPECT_EQ(eHDR_REQUIRE, pRequire->GetHeaderType());
    EXPECT_EQ((std::vector<std::string>{"100rel", "replaces"}), Values(pRequire.get()));
}

TEST(CSceSipCapabilities, InsertsOnlyTheMaskedHeadersAfterExistingOnes)
{
    CSceSipCapabilities caps;
    caps.m_uMethods = eSIPMETHODTYPE_INVITE;
    caps.m_uPayloads = eSIPMEDIATYPE_APPLICATION_SDP;
    caps.m_uExtensions = eSIPOPTIONTAG_TIMER;
    CHeaderList list;
    CSipHeader* pExisting = new CSipHeader(eHDR_SUPPORTED);
    pExisting->GetTokenForm().m_tok1 = "path";
    ASSERT_EQ(resS_OK, list.Insert(pExisting, CHeaderList::eINSERT_AFTER, false));

    caps.GetCapabilitiesHeaders(CSceSipCapabilities::uHEADER_ALLOW | CSceSipCapabilities::uHEADER_SUPPORTED, list);
    QvResult res = resS_OK;
    EXPECT_EQ(nullptr, list.Get(eHDR_ACCEPT, &res, 0));
    EXPECT_EQ((std::vector<std::string>{"INVITE"}), Values(list.Get(eHDR_ALLOW, &res, 0)));
    EXPECT_EQ((std::vector<std::string>{"path", "timer"}), Values(list.Get(eHDR_SUPPORTED, &res, 0)));
}

TEST(CSceSipCapabilities, RequireCheckListsUnsupportedTagsAsReceived)
{
    const PacketPtr pRequest = ReceiveRequest("INVITE", "Require: 100rel, X-Private-Tag, timer\r\n");
    CSceSipCapabilities caps;
    caps.m_uExtensions = eSIPOPTIONTAG_100REL;
    CSipHeader* pUnsupported = nullptr;
    unsigned int uRequired = 0xFFFF;
    EXPECT_EQ(0x80000004u, caps.VerifyPeerRequiredExtensions(Chain(*pRequest, eHDR_REQUIRE), pUnsupported, &uRequired));
    const std::unique_ptr<CSipHeader> pOwned(pUnsupported);
    ASSERT_NE(nullptr, pUnsupported);
    EXPECT_EQ(eHDR_UNSUPPORTED, pUnsupported->GetHeaderType());
    EXPECT_EQ((std::vector<std::string>{"X-Private-Tag", "timer"}), Values(pUnsupported));
    EXPECT_EQ(static_cast<unsigned>(eSIPOPTIONTAG_100REL | eSIPOPTIONTAG_TIMER), uRequired);

    // Recorded also when the check fails.
    CSipHeader* pUnsupported2 = nullptr;
    EXPECT_EQ(0x80000004u, caps.SetPeerRequiredExtension(Chain(*pRequest, eHDR_REQUIRE), pUnsupported2));
    delete pUnsupported2;
    EXPECT_EQ(static_cast<unsigned>(eSIPOPTIONTAG_100REL | eSIPOPTIONTAG_TIMER), caps.m_uPeerRequiredExtensions);

    caps.m_uExtensions = eSIPOPTIONTAG_100REL | eSIPOPTIONTAG_TIMER;
    const PacketPtr pKnown = ReceiveRequest("INVITE", "Require: timer\r\n");
    EXPECT_EQ(resS_OK, caps.VerifyPeerRequiredExtensions(Chain(*pKnown, eHDR_REQUIRE), pUnsupported, nullptr));
    EXPECT_EQ(nullptr, pUnsupported);
}

TEST(CSceSipCapabilities, RefusesABadRequireChainAndKeepsTheRecord)
{
    CSceSipCapabilities caps;
    caps.m_uPeerRequiredExtensions = 0x20;
    CSipHeader supported(eHDR_SUPPORTED);
    supported.GetTokenForm().m_tok1 = "timer";
    CSipHeader* pUnsupported = reinterpret_cast<CSipHeader*>(0x1);
    unsigned int uRequired = 7;
    EXPECT_EQ(0x80000003u, caps.VerifyPeerRequiredExtensions(nullptr, pUnsupported, &uRequired));
    EXPECT_EQ(nullptr, pUnsupported);
    EXPECT_EQ(0u, uRequired);
    EXPECT_EQ(0x80000003u, caps.SetPeerRequiredExtension(&supported, pUnsupported));
    EXPECT_EQ(0x20u, caps.m_uPeerRequiredExtensions);
}

TEST(CSceSipCapabilities, PeerSetsComeFromReceivedHeadersWithUnknownValuesIgnored)
{
    const PacketPtr pRequest = ReceiveRequest("INVITE", "Allow: INVITE, ACK, FOO, bye\r\n"
                                                        "Allow-Events: refer, no-such-package\r\n"
                                                        "Accept: */*, application/SDP, message/sipfrag\r\n"
                                                        "Supported: timer, replaces, x-unknown\r\n");
    CSceSipCapabilities caps;
    EXPECT_EQ(resS_OK, caps.SetPeerSupportedMethod(Chain(*pRequest, eHDR_ALLOW)));
    EXPECT_EQ(static_cast<unsigned>(eSIPMETHODTYPE_INVITE | eSIPMETHODTYPE_ACK | eSIPMETHODTYPE_BYE),
              caps.m_uPeerMethods);
    EXPECT_EQ(resS_OK, caps.SetPeerSupportedEvent(Chain(*pRequest, eHDR_ALLOW_EVENTS)));
    EXPECT_EQ(static_cast<unsigned>(eSIPEVENTTYPE_REFER), caps.m_uPeerEvents);
    EXPECT_EQ(resS_OK, caps.SetPeerSupportedPayload(Chain(*pRequest, eHDR_ACCEPT)));
    EXPECT_EQ(static_cast<unsigned>(eSIPMEDIATYPE_APPLICATION_SDP | eSIPMEDIATYPE_MESSAGE_SIPFRAG),
              caps.m_uPeerPayloads);
    EXPECT_EQ(resS_OK, caps.SetPeerSupportedExtension(Chain(*pRequest, eHDR_SUPPORTED)));
    EXPECT_EQ(static_cast<unsigned>(eSIPOPTIONTAG_TIMER | eSIPOPTIONTAG_REPLACES), caps.m_uPeerExtensions);

    const PacketPtr pWildcard = ReceiveRequest("INVITE", "Accept: */*\r\n");
    EXPECT_EQ(resS_OK, caps.SetPeerSupportedPayload(Chain(*pWildcard, eHDR_ACCEPT)));
    EXPECT_EQ(0u, caps.m_uPeerPayloads);
}

TEST(CSceSipCapabilities, PeerSetterRefusesAHeaderOfAnotherType)
{
    CSceSipCapabilities caps;
    CSipHeader supported(eHDR_SUPPORTED);
    supported.GetTokenForm().m_tok1 = "INVITE";
    EXPECT_EQ(0x80000003u, caps.SetPeerSupportedMethod(&supported));
    EXPECT_EQ(0x80000003u, caps.SetPeerSupportedMethod(nullptr));
    EXPECT_EQ(0x80000003u, caps.SetPeerSupportedPayload(&supported));
    EXPECT_EQ(0x17u, caps.m_uPeerMethods);
    EXPECT_EQ(0x10000u, caps.m_uPeerPayloads);
}
}  // namespace
