// Helpers of the RTCP tests: building compounds through the factory, and decoding a datagram
// with tshark (written as a hex dump, wrapped in UDP by text2pcap, dissected as RTCP).
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Rtp/RtcpCore/CRtcpPacket.h"
#include "Rtp/RtcpCore/CRtcpPacketTypes.h"
#include "support/CommandOutput.h"

namespace rtcp_test
{
using Bytes = std::vector<uint8_t>;

inline std::string RunCommand(const std::string& rstrCommand)
{
    return test_support::CommandOutput(rstrCommand);
}

inline std::string TempPath(const char* pszSuffix)
{
    char acPath[] = "/tmp/kv_rtcp_XXXXXX";
    const int nFd = mkstemp(acPath);
    if (nFd >= 0)
    {
        close(nFd);
        unlink(acPath);
    }
    return std::string(acPath) + pszSuffix;
}

// tshark's dissection of one UDP datagram to port 5005 decoded as RTCP; strArgs picks the output
// (-V for the tree, -T fields -e ... for values).
inline std::string Tshark(const Bytes& rvecDatagram, const std::string& rstrArgs)
{
    const std::string strText = TempPath(".txt");
    const std::string strPcap = TempPath(".pcap");
    FILE* pFile = fopen(strText.c_str(), "w");
    for (size_t i = 0; i < rvecDatagram.size(); i += 16)
    {
        fprintf(pFile, "%06zx", i);
        for (size_t j = i; j < i + 16 && j < rvecDatagram.size(); ++j)
        {
            fprintf(pFile, " %02x", rvecDatagram[j]);
        }
        fprintf(pFile, "\n");
    }
    fclose(pFile);
    RunCommand("text2pcap -q -u 5004,5005 " + strText + " " + strPcap + " 2>&1");
    const std::string strOut = RunCommand("tshark -r " + strPcap + " -d udp.port==5005,rtcp " + rstrArgs);
    unlink(strText.c_str());
    unlink(strPcap.c_str());
    return strOut;
}

inline Bytes BufferOf(const CRtcpPacket& rPacket)
{
    return Bytes(rPacket.GetBuffer(), rPacket.GetBuffer() + rPacket.GetSize());
}

inline CRtcpPacketRr::SRr* AddRr(CRtcpPacket& rPacket, uint32_t uSsrc, uint8_t uBlocks)
{
    CRtcpPacketRr::SRtcpRrInfo stInfo{uBlocks};
    void* pResult = nullptr;
    CRtcpPacketFactory::BuildPacket(CRtcpPacketFactory::eTYPE_RR, &stInfo, &rPacket, &pResult);
    CRtcpPacketRr::SRr* pstRr = static_cast<CRtcpPacketRr::SRr*>(pResult);
    pstRr->uSsrc = uSsrc;
    return pstRr;
}

inline CRtcpPacketSr::SSr* AddSr(CRtcpPacket& rPacket, uint32_t uSsrc, uint8_t uBlocks)
{
    CRtcpPacketSr::SRtcpSrInfo stInfo{uBlocks};
    void* pResult = nullptr;
    CRtcpPacketFactory::BuildPacket(CRtcpPacketFactory::eTYPE_SR, &stInfo, &rPacket, &pResult);
    CRtcpPacketSr::SSr* pstSr = static_cast<CRtcpPacketSr::SSr*>(pResult);
    pstSr->uSsrc = uSsrc;
    return pstSr;
}

// One chunk with the given items (type, text).
inline void AddSdes(CRtcpPacket& rPacket, uint32_t uSsrc, const std::vector<std::pair<uint8_t, std::string>>& rvecItems)
{
    uint8_t uItems = static_cast<uint8_t>(rvecItems.size());
    std::vector<uint8_t> vecSizes;
    for (const auto& rItem : rvecItems)
    {
        vecSizes.push_back(static_cast<uint8_t>(rItem.second.size()));
    }
    CRtcpPacketSdes::SRtcpSdesInfo stInfo{1, &uItems, vecSizes.data()};
    void* pResult = nullptr;
    CRtcpPacketFactory::BuildPacket(CRtcpPacketFactory::eTYPE_SDES, &stInfo, &rPacket, &pResult);
    CRtcpPacketSdes::SChunk* pstChunk = static_cast<CRtcpPacketSdes::SSdes*>(pResult)->m_ppstSdesChunk[0];
    pstChunk->uSsrc = uSsrc;
    for (size_t i = 0; i < rvecItems.size(); ++i)
    {
        pstChunk->m_ppstSdesItem[i]->uType = rvecItems[i].first;
        memcpy(pstChunk->m_ppstSdesItem[i]->m_puItemData, rvecItems[i].second.data(), rvecItems[i].second.size());
    }
}

inline void AddBye(CRtcpPacket& rPacket, uint32_t uSsrc, const std::string& rstrReason)
{
    CRtcpPacketBye::SRtcpByeInfo stInfo{1, static_cast<uint8_t>(rstrReason.size())};
    void* pResult = nullptr;
    CRtcpPacketFactory::BuildPacket(CRtcpPacketFactory::eTYPE_BYE, &stInfo, &rPacket, &pResult);
    CRtcpPacketBye::SBye* pstBye = static_cast<CRtcpPacketBye::SBye*>(pResult);
    pstBye->m_puSsrc[0] = uSsrc;
    if (!rstrReason.empty())
    {
        memcpy(pstBye->m_puData, rstrReason.data(), rstrReason.size());
    }
}

inline CRtcpPacketApp::SApp* AddApp(CRtcpPacket& rPacket, uint32_t uSsrc, uint8_t uSubtype, uint32_t uDataLength)
{
    CRtcpPacketApp::SRtcpAppInfo stInfo{uSubtype, uDataLength};
    void* pResult = nullptr;
    if (QV_FAILED(CRtcpPacketFactory::BuildPacket(CRtcpPacketFactory::eTYPE_APP, &stInfo, &rPacket, &pResult)))
    {
        return nullptr;
    }
    CRtcpPacketApp::SApp* pstApp = static_cast<CRtcpPacketApp::SApp*>(pResult);
    pstApp->uSsrc = uSsrc;
    memcpy(pstApp->auName, "KVTS", 4);
    for (uint32_t i = 0; i < uDataLength; ++i)
    {
        pstApp->m_puData[i] = static_cast<uint8_t>('a' + i % 26);
    }
    return pstApp;
}
}  // namespace rtcp_test
