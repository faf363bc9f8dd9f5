// Real H.263 pictures with coded macroblocks, written by tests/data/video/h263_picture.py, with
// the end bit and first motion vector difference of every macroblock as the writer placed them.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/TsharkFields.h"

namespace h263_test
{
struct SGeneratedMb
{
    int entry;
    uint32_t endBit;  // from the first byte of the macroblock's GOB entry
    int h;
    int v;
};

struct SGenerated
{
    std::vector<uint8_t> picture;
    std::vector<SGeneratedMb> mbs;
};

// rstrArgs as the writer takes them, e.g. "format=2 gobs=1,2 inter=1".
inline SGenerated Generate(const std::string& rstrArgs)
{
    SGenerated g;
    // the system interpreter when there is one: a version manager's shim costs seconds a call
    std::istringstream in(test_support::CommandOutput(
        "P=python3; [ -x /usr/bin/python3 ] && P=/usr/bin/python3; $P " KV_TEST_DATA "/video/h263_picture.py " +
        rstrArgs + " 2>&1"));
    std::string strHex;
    in >> strHex;
    for (size_t u = 0; u + 1 < strHex.size(); u += 2)
    {
        g.picture.push_back(static_cast<uint8_t>(strtoul(strHex.substr(u, 2).c_str(), nullptr, 16)));
    }
    std::string strTag;
    SGeneratedMb mb{};
    while (in >> strTag >> mb.entry >> mb.endBit >> mb.h >> mb.v)
    {
        g.mbs.push_back(mb);
    }
    return g;
}
}  // namespace h263_test
