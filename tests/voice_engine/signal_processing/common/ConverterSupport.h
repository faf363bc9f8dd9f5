// Runs each half-band filter and rate converter over a whole signal in its own block sizes, and
// fits sine amplitudes at known frequencies to its output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace spltest
{
struct Converter
{
    std::string strName;  // as in converters.txt
    int iRateIn;
    int iRateOut;
    // Converts a whole input signal, returns the output at sample scale.
    std::function<std::vector<double>(const std::vector<int16_t>&)> run;
};

const std::vector<Converter>& Converters();

// Amplitudes of sines at the given frequencies, fitted jointly with a constant by least squares.
std::vector<double> FitAmplitudes(const double* pdY, size_t uCount, const std::vector<double>& rvecFreqs, double dRate);

// round(amplitude sin(2 pi f n / rate)), n = 0 .. count - 1.
std::vector<int16_t> Tone(double dFreq, int iRate, size_t uCount, double dAmplitude);
}  // namespace spltest
