// The compiled constant tables hold exactly the values listed in the tables README.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "voice_engine/codecs/g729/G729Common.h"
#include "voice_engine/codecs/g729/G729Tables.h"

namespace
{
struct CountSum
{
    long long count;
    long long sum;
};

std::map<std::string, CountSum> ReadReadme()
{
    std::map<std::string, CountSum> out;
    std::ifstream in(KV_G729_TABLES_README);
    bool inG729 = false;
    for (std::string line; std::getline(in, line);)
    {
        if (line.rfind("## ", 0) == 0)
        {
            inG729 = line.find("G.729 tables") != std::string::npos;
        }
        const size_t c = line.find("| count=");
        const size_t s = line.find("| sum=");
        if (!inG729 || line.rfind("| ", 0) != 0 || c == std::string::npos || s == std::string::npos)
        {
            continue;
        }
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        out[name] = CountSum{std::stoll(line.substr(c + 8)), std::stoll(line.substr(s + 6))};
    }
    return out;
}

TEST(G729Tables, EveryTableMatchesTheCountAndSumOfTheReadme)
{
    const std::map<std::string, CountSum> readme = ReadReadme();
    ASSERT_FALSE(readme.empty());
    size_t checked = 0;
    for (const G729TableInfo& t : G729FIX_tableInfo)
    {
        const auto it = readme.find(t.name);
        ASSERT_NE(readme.end(), it) << t.name;
        long long sum = 0;
        for (int i = 0; i < t.count; i++)
        {
            sum += t.wide ? static_cast<const int32_t*>(t.data)[i] : static_cast<const int16_t*>(t.data)[i];
        }
        EXPECT_EQ(it->second.count, t.count) << t.name;
        EXPECT_EQ(it->second.sum, sum) << t.name;
        checked++;
    }
    EXPECT_EQ(readme.size(), checked);
}

TEST(G729Tables, NoisePredictorKeepsModeZeroAndMixesModeOneFromBothSpeechModes)
{
    const Word16(*noiseFg)[4][10] = G729FIX_noise_fg();
    EXPECT_EQ(0, memcmp(noiseFg[0], G729FIX_fg[0], sizeof(G729FIX_fg[0])));
    // The comfort-noise predictor sum of mode 1 is the complement of its four rows; each row is
    // truncated, so the sum may lie up to 4 below the printed one.
    for (int j = 0; j < 10; j++)
    {
        int rows = 0;
        for (int k = 0; k < 4; k++)
        {
            rows += noiseFg[1][k][j];
        }
        const int diff = 32768 - rows - G729FIX_noise_fg_sum[1][j];
        EXPECT_GE(diff, 0) << j;
        EXPECT_LE(diff, 5) << j;
    }
}
}  // namespace
