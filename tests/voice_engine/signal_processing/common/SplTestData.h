// Reference vectors of tests/data/signal_processing (written by gen_vectors.py there): blocks of
// "vector <name> <count>" followed by the values, '#' lines are comments.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace spltest
{
using Vectors = std::map<std::string, std::vector<double>>;

// A header line picks the vector that the value lines after it fill, until the next header. Its
// count only reserves space and is not compared with the number of values read.
inline Vectors ReadVectors(const std::string& strFile)
{
    Vectors vectors;
    std::ifstream in(std::string(KV_TEST_DATA) + "/signal_processing/" + strFile);
    EXPECT_TRUE(in.good()) << strFile;
    std::string strLine;
    std::vector<double>* pvecCurrent = nullptr;
    while (std::getline(in, strLine))
    {
        if (strLine.empty() || strLine[0] == '#')
        {
            continue;
        }
        std::istringstream line(strLine);
        if (strLine.compare(0, 7, "vector ") == 0)
        {
            std::string strWord, strName;
            size_t uCount = 0;
            line >> strWord >> strName >> uCount;
            // Map elements keep their address when others are inserted, so the pointer stays
            // valid; a repeated name goes on filling the same vector.
            pvecCurrent = &vectors[strName];
            pvecCurrent->reserve(uCount);
            continue;
        }
        double d;
        // Values ahead of the first header are dropped.
        while (pvecCurrent != nullptr && line >> d)
        {
            pvecCurrent->push_back(d);
        }
    }
    return vectors;
}

// Fractions are cut towards zero, 2.7 to 2, and values must fit 16 bits.
inline std::vector<int16_t> ToInt16(const std::vector<double>& rvec)
{
    return std::vector<int16_t>(rvec.begin(), rvec.end());
}
}  // namespace spltest
