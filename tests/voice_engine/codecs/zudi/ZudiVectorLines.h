// Reads a vector file of tests/data/codecs/zudi: its lines, without comments and empty lines.
#pragma once

#include <fstream>
#include <string>
#include <vector>

inline std::vector<std::string> ZudiVectorLines(const char* pszName)
{
    std::ifstream file(std::string(KV_TEST_DATA) + "/codecs/zudi/" + pszName);
    std::vector<std::string> vec;
    for (std::string s; std::getline(file, s);)
    {
        if (!s.empty() && s[0] != '#')
        {
            vec.push_back(s);
        }
    }
    return vec;
}
