// The engine's version report: its lines and their order, the buffers too short for it, and a call
// on channel 5 that plays on while the report is read.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <srtp2/srtp.h>

#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"

using ve_test::CCountingTransport;
using ve_test::CEngineTestClock;
using ve_test::CSteppedEngine;
using ve_test::RtpPacket;

namespace
{
// Reads the whole report as a string. A failed read is recorded but does not stop the calling
// test.
std::string FullVersion(DORIVEBaseImpl& core)
{
    // The filler is not zero, so the string ends properly only if the engine writes its own
    // terminator.
    std::vector<char> vec(2048, 'x');
    EXPECT_EQ(0, core.DORIVE_GetVersion(vec.data(), static_cast<unsigned>(vec.size())));
    return vec.data();
}
}  // namespace

// Before Init: the engine line first, "SPLIB" and a tab, the SRTP library's banner last.
TEST(EngineVersion, ListsTheEngineThenItsComponentsAndEndsWithTheSrtpBanner)
{
    CSteppedEngine engine;
    const std::string str = FullVersion(engine.Core());
    // rfind with start position 0 can match only at the beginning, which makes this a "starts
    // with" test.
    EXPECT_EQ(0u, str.rfind("ZazedErovir 3.4.5.0\n", 0)) << str;
    EXPECT_NE(std::string::npos, str.find("\nSPLIB\t")) << str;
    const std::string strSrtp = srtp_get_version_string();
    // Guards the subtractions below, which would wrap round in size_t if the report were no longer
    // than the banner.
    ASSERT_GT(str.size(), strSrtp.size());
    // Taking one character more than the banner shows that it begins a line of its own and that
    // nothing, not even a newline, follows it.
    EXPECT_EQ("\n" + strSrtp, str.substr(str.size() - strSrtp.size() - 1));
    EXPECT_LT(str.find("\nSPLIB\t"), str.size() - strSrtp.size() - 1);
}

TEST(EngineVersion, RefusesBuffersTooShort)
{
    CSteppedEngine engine;
    DORIVEBaseImpl& core = engine.Core();
    EXPECT_EQ(-1, core.DORIVE_GetVersion(nullptr, 100));
    EXPECT_EQ(kVeInvalidHandle, core.DORIVE_LastError());

    // The engine line alone takes 20 characters with its newline, so ten bytes cannot hold even
    // that.
    char acShort[10];
    memset(acShort, 'x', sizeof(acShort));
    EXPECT_EQ(-1, core.DORIVE_GetVersion(acShort, sizeof(acShort)));
    EXPECT_EQ(kVeBufferTooShort, core.DORIVE_LastError());
    // The refusal leaves an empty string rather than the start of a line.
    EXPECT_STREQ("", acShort);

    // With a length of zero not even a terminator may be written.
    char c = 'x';
    EXPECT_EQ(-1, core.DORIVE_GetVersion(&c, 0));
    EXPECT_EQ('x', c);

    // Room for everything but the SRTP line: every line before it stays. The signal library's
    // line asks for one byte more than it takes.
    const std::string strFull = FullVersion(core);
    const std::string strWithoutSrtp = strFull.substr(0, strFull.rfind('\n'));
    // One byte of the two is for the terminator, the other for the extra one just described.
    std::vector<char> vec(strWithoutSrtp.size() + 2, 'x');
    EXPECT_EQ(-1, core.DORIVE_GetVersion(vec.data(), static_cast<unsigned>(vec.size())));
    EXPECT_EQ(kVeBufferTooShort, core.DORIVE_LastError());
    EXPECT_EQ(strWithoutSrtp, std::string(vec.data()));
    // The smallest buffer for the full report, its characters and a terminator, is enough. The
    // temporary vector lives until the call has returned.
    EXPECT_EQ(0, core.DORIVE_GetVersion(std::vector<char>(strFull.size() + 1).data(),
                                        static_cast<unsigned>(strFull.size() + 1)));
}

// Two engines play the same 1 kHz stream on channel 5; one reads its version mid-call and must
// play on exactly as the other.
TEST(EngineVersion, ReadingItDuringACallLeavesTheCallsAudioAlone)
{
    // The clock and the transport are declared before the engines and so outlive them.
    CEngineTestClock clock{1000};
    CCountingTransport transport;
    CSteppedEngine aEngine[2];
    for (CSteppedEngine& engine : aEngine)
    {
        ASSERT_EQ(0, engine.Init());
        // Channels are numbered from 0, so six are needed to get channel 5.
        for (int i = 0; i < 6; ++i)
        {
            ASSERT_EQ(i, engine.Core().DORIVE_CreateChannel());
        }
        ASSERT_EQ(0, engine.Core().SetExternalTransport(5, &transport));
        ASSERT_EQ(0, engine.Core().DORIVE_StartListen(5));
        ASSERT_EQ(0, engine.Core().DORIVE_StartPlayout(5));
    }
    std::vector<short> vecTone(160);
    std::vector<double> avecOut[2];
    for (int n = 0; n < 40; ++n)
    {
        for (int i = 0; i < 160; ++i)
        {
            // The phase runs on across packets through n * 160 + i. At 8000 samples a second a 1
            // kHz period is 8 samples, so i = 2 gives the peak of 10000.
            vecTone[i] = static_cast<short>(10000 * sin(2 * M_PI * 1000 * (n * 160 + i) / 8000.0));
        }
        std::vector<uint8_t> vecPcmu(160);
        G711_DAVU_encodeM(vecTone.data(), 160, vecPcmu.data());
        const std::vector<char> vecPacket =
            RtpPacket(0, static_cast<uint16_t>(n), static_cast<uint32_t>(n) * 160, vecPcmu);
        for (int e = 0; e < 2; ++e)
        {
            aEngine[e].Core().RTPProcess(5, vecPacket.data(), static_cast<int>(vecPacket.size()));
        }
        // Read once packet 20 has been delivered but before its audio is played; only the effect
        // on engine 0 matters, so the text is dropped.
        if (n == 20)
        {
            FullVersion(aEngine[0].Core());
        }
        // Two 10 ms steps play out the 20 ms that one packet of 160 samples holds.
        for (int k = 0; k < 2; ++k)
        {
            for (int e = 0; e < 2; ++e)
            {
                const size_t uFrom = aEngine[e].Card()->m_vecOut.size();
                aEngine[e].Card()->Step(nullptr);
                // Only audio from the reading onwards is compared; the earlier part would dilute a
                // difference.
                if (n >= 20)
                {
                    avecOut[e].insert(avecOut[e].end(), aEngine[e].Card()->m_vecOut.begin() + static_cast<long>(uFrom),
                                      aEngine[e].Card()->m_vecOut.end());
                }
            }
            // Moves on after both engines have stepped, so both see the same time for each block.
            clock.AdvanceMs(10);
        }
    }
    ASSERT_EQ(avecOut[0].size(), avecOut[1].size());
    double dCross = 0;
    double dPower0 = 0;
    double dPower1 = 0;
    for (size_t i = 0; i < avecOut[0].size(); ++i)
    {
        dCross += avecOut[0][i] * avecOut[1][i];
        dPower0 += avecOut[0][i] * avecOut[0][i];
        dPower1 += avecOut[1][i] * avecOut[1][i];
    }
    // Rules out two silent engines agreeing with each other.
    ASSERT_GT(dPower1, 0);
    // Normalised correlation: equal signals give 1, while a tone shifted by an eighth of a period
    // gives about 0.71. If engine 0 alone were silent, 0 / 0 gives NaN and the comparison fails
    // too.
    EXPECT_GT(dCross / sqrt(dPower0 * dPower1), 0.99);
    for (CSteppedEngine& engine : aEngine)
    {
        engine.Core().DORIVE_Terminate();
    }
}
