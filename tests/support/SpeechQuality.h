// Test support: the segmental SNR of a degraded signal against its reference after alignment,
// measured by numpy (tests/support/segmental_snr.py) over samples handed to it in temporary files.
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
struct SSegmentalSnr
{
    double dSnrDb = 0.0;
    long lLag = 0;
    bool bValid = false;
};

inline std::string WriteTempSamples(const std::vector<int16_t>& vecSamples)
{
    char szPath[] = "/tmp/kv_segsnr_XXXXXX";
    const int nFd = mkstemp(szPath);
    if (nFd < 0)
    {
        ADD_FAILURE() << "cannot make a temporary file";
        return std::string();
    }
    // Little-endian on every host these tests run on.
    const ssize_t nBytes = ssize_t(vecSamples.size() * sizeof(int16_t));
    EXPECT_EQ(nBytes, write(nFd, vecSamples.data(), size_t(nBytes)));
    close(nFd);
    return szPath;
}

inline SSegmentalSnr MeasureSegmentalSnr(const std::vector<int16_t>& vecReference,
                                         const std::vector<int16_t>& vecDegraded, int nRate)
{
    SSegmentalSnr s;
    const std::string strRef = WriteTempSamples(vecReference);
    const std::string strDeg = WriteTempSamples(vecDegraded);
    const std::string strCommand = "/usr/bin/python3 " KV_TEST_SUPPORT_DIR "/segmental_snr.py " + strRef + " " +
                                   strDeg + " " + std::to_string(nRate);
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe != nullptr)
    {
        s.bValid = fscanf(pPipe, "%lf %ld", &s.dSnrDb, &s.lLag) == 2;
        EXPECT_EQ(0, pclose(pPipe)) << strCommand;
    }
    EXPECT_TRUE(s.bValid) << strCommand;
    unlink(strRef.c_str());
    unlink(strDeg.c_str());
    return s;
}
}  // namespace test_support
