// Test and bench support: a whole file read as text (empty when it is missing, as a trace file
// is before the program first writes it) and how often a text stands in it.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace test_support
{
inline std::string ReadWholeFile(const std::string& rPath)
{
    std::ifstream in(rPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline size_t CountOccurrences(const std::string& rText, const std::string& rWhat)
{
    size_t n = 0;
    for (size_t u = rText.find(rWhat); u != std::string::npos; u = rText.find(rWhat, u + 1))
    {
        ++n;
    }
    return n;
}
}  // namespace test_support
