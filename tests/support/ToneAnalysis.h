// Test support: one tone's frequency and SNR measured by numpy (tests/support/tone_analysis.py)
// over 16-bit samples handed to it in a temporary file.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support
{
// Passes samples through a temporary file to a Python child process and parses the four numbers it
// prints. Failures are recorded as non-fatal gtest failures, so callers still get a struct and
// must check bValid.
struct SToneMeasure
{
    double dPeakHz = 0.0;
    double dBinHz = 0.0;
    double dSnrDb = 0.0;
    double dRms = 0.0;
    bool bValid = false;
};

// The path enters a shell command unquoted, so it must hold no spaces or shell characters.
inline SToneMeasure MeasureToneFile(const std::string& strPath, int nRate, size_t uSkip = 0)
{
    SToneMeasure st;
    const std::string strCommand = "/usr/bin/python3 " KV_TEST_SUPPORT_DIR "/tone_analysis.py " + strPath + " " +
                                   std::to_string(nRate) + " " + std::to_string(uSkip);
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr)
    {
        ADD_FAILURE() << "cannot run " << strCommand;
        return st;
    }
    // With fewer than four numbers read, for example two, the last two fields keep 0.0 and bValid
    // stays false.
    st.bValid = fscanf(pPipe, "%lf %lf %lf %lf", &st.dPeakHz, &st.dBinHz, &st.dSnrDb, &st.dRms) == 4;
    EXPECT_EQ(0, pclose(pPipe)) << strCommand;
    EXPECT_TRUE(st.bValid) << strCommand;
    return st;
}

inline SToneMeasure MeasureTone(const std::vector<int16_t>& vecSamples, int nRate, size_t uSkip = 0)
{
    char szPath[] = "/tmp/kv_tone_XXXXXX";
    const int nFd = mkstemp(szPath);
    if (nFd < 0)
    {
        ADD_FAILURE() << "cannot make a temporary file";
        return SToneMeasure();
    }
    // Little-endian on every host these tests run on.
    const ssize_t nBytes = ssize_t(vecSamples.size() * sizeof(int16_t));
    EXPECT_EQ(nBytes, write(nFd, vecSamples.data(), size_t(nBytes)));
    close(nFd);
    const SToneMeasure st = MeasureToneFile(szPath, nRate, uSkip);
    // The file can go only now: pclose in MeasureToneFile has waited for the script to exit.
    unlink(szPath);
    return st;
}
}  // namespace test_support
