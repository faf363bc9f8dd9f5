// The SIP trace: its records (header line per direction, secrets masked) and its 512 KiB ring.
#include <gtest/gtest.h>

#include <string>

#include "EngineTestSupport.h"
#include "Framework/Kernel/CFile.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "ZevEngine/ZevEngine/CZezuzSceController.h"
#include "support/SipReceivedText.h"

namespace
{
using namespace engine_test;

const char* const g_pszREGISTER =
    "REGISTER sip:127.0.0.1:5070 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK1\r\n"
    "From: <sip:alice@127.0.0.1>;tag=1\r\n"
    "To: <sip:alice@127.0.0.1>\r\n"
    "Call-ID: c1\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Authorization: Digest username=\"alice\",realm=\"r\",nonce=\"n\",uri=\"sip:r\",response=\"0123456789abcdef\","
    "cnonce=\"feedbeef\",qop=auth,nc=00000001\r\n"
    "Content-Length: 0\r\n\r\n";

TEST(CZezuzSceController, RecordsCarryTheirDirectionAndMaskTheDigest)
{
    CSipPacket* pPacket = sip_test::ReceiveHeaderBlock(g_pszREGISTER);
    pPacket->SetLocalAddr(CSocketAddr("127.0.0.1", 5062));
    pPacket->SetPeerAddr(CSocketAddr("127.0.0.1", 5070));
    CString strSent;
    CZezuzSceController::FormatRecord(ISipDataLogger::eSENT, *pPacket, 2026, 1, 2, 3, 4, 5, strSent);
    CString strReceived;
    CZezuzSceController::FormatRecord(ISipDataLogger::eRECEIVED, *pPacket, 2026, 1, 2, 3, 4, 5, strReceived);
    pPacket->Release();
    const std::string strS = strSent.CStr();
    const std::string strR = strReceived.CStr();
    EXPECT_EQ(0u, strS.find("\n\n----------------------------------------\n-- 2026-01-02 03:04:05 - Sent to "
                            "127.0.0.1:5070 from 127.0.0.1:5062\nREGISTER sip:127.0.0.1:5070 SIP/2.0\r\n"))
        << strS;
    EXPECT_EQ(0u, strR.find("----------------------------------------\n-- 2026-01-02 03:04:05 - Received from "
                            "127.0.0.1:5070 from 127.0.0.1:5062\nREGISTER"))
        << strR;
    EXPECT_EQ(std::string::npos, strS.find("0123456789abcdef"));
    EXPECT_EQ(std::string::npos, strS.find("feedbeef"));
    EXPECT_NE(std::string::npos, strS.find("username=\"alice\""));
    EXPECT_NE(std::string::npos, strS.find("Content-Length: 0\r\n\r\n"));
}

TEST(CZezuzSceController, TheRingPadsItsTailAndWrapsARecordThatWouldReachItsEnd)
{
    CTempDir dir;
    const std::string strPath = dir.Path() + "/ring.txt";
    CFile file;
    ASSERT_EQ(resS_OK, file.Open(strPath.c_str(),
                                 static_cast<CFile::EFlags>(CFile::eREAD_WRITE | CFile::eCREATE | CFile::eTRUNCATE),
                                 CFile::eMODE_OWNER_ALL));
    const uint32_t uRing = CZezuzSceController::uSIP_TRACE_RING_SIZE;
    // A record ending at offset 524,287 stays in place.
    const std::string strFirst(uRing - 1 - 10, 'a');
    uint32_t uPosition = 10;
    file.Seek(10, CFile::eSEEK_START);
    CZezuzSceController::WriteRing(file, uPosition, strFirst.data(), static_cast<uint32_t>(strFirst.size()));
    EXPECT_EQ(uRing - 1, uPosition);
    // One more byte would end at 524,288: the tail is blanked and the record starts at 0.
    const std::string strSecond = "bb";
    CZezuzSceController::WriteRing(file, uPosition, strSecond.data(), 2);
    EXPECT_EQ(2u, uPosition);
    file.Close();
    const std::string strFile = ReadWhole(strPath);
    ASSERT_EQ(static_cast<size_t>(uRing), strFile.size());
    EXPECT_EQ("bb", strFile.substr(0, 2));
    EXPECT_EQ(' ', strFile[uRing - 1]);
    EXPECT_EQ('a', strFile[uRing - 2]);
}
}  // namespace
