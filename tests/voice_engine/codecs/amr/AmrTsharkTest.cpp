// Payloads written by the wrapper, read back by Wireshark's AMR dissector: the mode request,
// table of contents and frame count it sees are what the storage frames say.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/CommandOutput.h"
#include "voice_engine/codecs/amr/amr_interface.h"
#include "AmrTestSupport.h"

using namespace amr_test;

namespace
{
struct Packet
{
    std::vector<uint8_t> vecPayload;
    std::string strExpected;  // "cmr|f,f|ft,ft|q,q"
};

std::string RunCommand(const std::string& rstrCommand)
{
    return test_support::CommandOutput(rstrCommand);
}

std::string Join(const std::vector<int>& rvec)
{
    std::string str;
    for (size_t u = 0; u < rvec.size(); ++u)
    {
        str += (u ? "," : "") + std::to_string(rvec[u]);
    }
    return str;
}

// Encodes with the wrapper in iFormat and, in step, in storage format for the expectation.
std::vector<Packet> MakePackets(int iFormat)
{
    const std::vector<int16_t> vecSpeech = ReadSpeech8k();
    std::vector<Packet> vecPackets;
    for (int iDtx = 0; iDtx <= 1; ++iDtx)
    {
        AMRENC_DAVU_inst_t* pWire = nullptr;
        AMRENC_DAVU_inst_t* pStorage = nullptr;
        AMRENC_DAVU_create(&pWire);
        AMRENC_DAVU_create(&pStorage);
        AMRFIX_DAVU_encoderinit(pWire, static_cast<int16_t>(iDtx));
        AMRFIX_DAVU_encoderinit(pStorage, static_cast<int16_t>(iDtx));
        AMRFIX_DAVU_encodeBitMode(pWire, static_cast<int16_t>(iFormat));
        AMRFIX_DAVU_encodeBitMode(pStorage, 2);
        std::vector<int16_t> vecIn(vecSpeech.begin(), vecSpeech.begin() + 9600);
        vecIn.resize(vecIn.size() + 4800, 0);
        for (size_t uPos = 0, uCall = 0; uPos + 480 <= vecIn.size(); ++uCall)
        {
            const int iFrames = 1 + static_cast<int>(uCall % 3);
            const int16_t sMode = static_cast<int16_t>(uCall % 8);
            uint8_t auWire[128];
            uint8_t auStorage[128];
            const int iWire =
                AMRFIX_DAVU_encode(pWire, &vecIn[uPos], static_cast<int16_t>(160 * iFrames), auWire, sMode);
            const int iStorage =
                AMRFIX_DAVU_encode(pStorage, &vecIn[uPos], static_cast<int16_t>(160 * iFrames), auStorage, sMode);
            uPos += 160 * iFrames;
            std::vector<int> vecF;
            std::vector<int> vecFt;
            std::vector<int> vecQ;
            int iPos = 0;
            for (int i = 0; i < iFrames && iPos < iStorage; ++i)
            {
                vecFt.push_back((auStorage[iPos] >> 3) & 15);
                vecQ.push_back((auStorage[iPos] >> 2) & 1);
                iPos += vecFt.back() == 15 ? 1 : (SpeechBits(vecFt.back()) + 7) / 8 + 1;
            }
            while (!vecFt.empty() && vecFt.back() == 15)
            {
                vecFt.pop_back();
                vecQ.pop_back();
            }
            if (iWire <= 0)
            {
                EXPECT_TRUE(vecFt.empty());
                continue;
            }
            for (size_t u = 0; u < vecFt.size(); ++u)
            {
                vecF.push_back(u + 1 < vecFt.size());
            }
            vecPackets.push_back({std::vector<uint8_t>(auWire, auWire + iWire),
                                  "15|" + Join(vecF) + "|" + Join(vecFt) + "|" + Join(vecQ)});
        }
        AMRENC_DAVU_free(pWire);
        AMRENC_DAVU_free(pStorage);
    }
    return vecPackets;
}
}  // namespace

TEST(AmrTshark, DissectorReadsTheSameModeRequestTableOfContentsAndCount)
{
    if (access("/usr/bin/tshark", X_OK) != 0 || access("/usr/bin/text2pcap", X_OK) != 0)
    {
        GTEST_SKIP() << "tshark or text2pcap missing";
    }
    char acDir[] = "/tmp/kv_amr_tshark_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(acDir));
    const std::string strDir = acDir;
    const char* const apszEncoding[] = {"RFC 3267 BW-efficient", "RFC 3267 octet aligned"};
    for (int iFormat = 0; iFormat <= 1; ++iFormat)
    {
        SCOPED_TRACE(iFormat);
        const std::vector<Packet> vecPackets = MakePackets(iFormat);
        ASSERT_GT(vecPackets.size(), 20u);
        std::ofstream dump(strDir + "/dump.txt");
        for (size_t u = 0; u < vecPackets.size(); ++u)
        {
            // RTP version 2, payload type 96, sequence number u.
            std::vector<uint8_t> vecRtp = {0x80, 0x60, uint8_t(u >> 8), uint8_t(u), 0, 0, 0, 0, 0, 0, 0, 1};
            vecRtp.insert(vecRtp.end(), vecPackets[u].vecPayload.begin(), vecPackets[u].vecPayload.end());
            dump << "0000";
            for (uint8_t uByte : vecRtp)
            {
                char ac[4];
                std::snprintf(ac, sizeof ac, " %02x", uByte);
                dump << ac;
            }
            dump << "\n";
        }
        dump.close();
        RunCommand("/usr/bin/text2pcap -q -u 40000,40002 " + strDir + "/dump.txt " + strDir + "/amr.pcap 2>&1");
        const std::string strOut = RunCommand(
            "/usr/bin/tshark -r " + strDir +
            "/amr.pcap -d udp.port==40002,rtp -d rtp.pt==96,amr -o 'amr.encoding.version:" + apszEncoding[iFormat] +
            "' -T fields -e amr.nb.cmr -e amr.toc.f -e amr.nb.toc.ft -e amr.toc.q -e _ws.expert -E separator='|' "
            "-E occurrence=a -E aggregator=, 2>/dev/null");
        std::istringstream lines(strOut);
        std::string strLine;
        size_t uIndex = 0;
        while (std::getline(lines, strLine) && uIndex < vecPackets.size())
        {
            // The last field (expert notes: missing or superfluous data, bad padding) stays empty.
            EXPECT_EQ(vecPackets[uIndex].strExpected + "|", strLine) << "packet " << uIndex;
            ++uIndex;
        }
        EXPECT_EQ(vecPackets.size(), uIndex);
    }
    RunCommand("rm -rf " + strDir);
}
