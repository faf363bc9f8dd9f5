// Test support for the front end and its stages: raw speech files, the noisy mixes made by
// make_noisy.py, energy-based speech labels and python models run as peers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace reztest
{
using Samples = std::vector<int16_t>;

// 16-bit little-endian mono raw file; an unreadable file fails the test.
Samples ReadRaw(const std::string& rstrPath);
void WriteRaw(const std::string& rstrPath, const Samples& rvec);
// Standard output of a command; a non-zero exit fails the test.
std::string RunCommand(const std::string& rstrCommand);

// A private temporary folder removed with everything in it.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// A clean speech file at a rate: the two synthetic voices and the LibriVox reading.
struct Speech
{
    std::string strName;  // file stem
    int iRate;
    std::string strPath;
};
const std::vector<Speech>& SpeechFiles();
const Speech& FindSpeech(const std::string& rstrName);

// The noisy mixes of every speech file, made once per test run: noise "white", "pink" or
// "brown" at an SNR of 0, 5, 10 or 20 dB.
Samples Noisy(const Speech& rSpeech, const std::string& rstrNoise, int iSnr);

// Energy of each frame of n samples.
std::vector<double> FrameEnergies(const Samples& rvec, size_t uFrame, size_t uDelay = 0);
// 1 for a speech frame of the clean speech: within 35 dB of the loudest 10 ms frame, with gaps
// under 100 ms between speech frames bridged (the pauses between words).
std::vector<int> SpeechLabels(const Samples& rvecClean, int iRate, int iFrameMs);

// Level in dB of a sum of energies.
double Db(double dEnergy);

// Runs a whole signal through a 10 ms block step.
template <typename Step>
Samples ProcessBlocks(const Samples& rvecIn, int iRate, Step step)
{
    const size_t uBlock = size_t(iRate / 100);
    Samples vecOut(rvecIn.size() / uBlock * uBlock);
    for (size_t i = 0; i + uBlock <= rvecIn.size(); i += uBlock)
    {
        step(rvecIn.data() + i, vecOut.data() + i);
    }
    return vecOut;
}
}  // namespace reztest
