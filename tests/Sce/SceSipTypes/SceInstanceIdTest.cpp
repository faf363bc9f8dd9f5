// The device instance identifier: the documented vector, and random inputs read by Python's
// uuid module as version-1 UUIDs of the RFC 4122 variant carrying the given time and node.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <string>

#include "Framework/Cap/CString.h"
#include "Sce/SceSipTypes/SceInstanceId.h"

namespace
{
// The time is written low part first: 89abcdef is its low 32 bits, 4567 the next 16, and 123 the
// next 12 with the version digit 1 in front. The clock sequence 0x1234 gets the variant bits 10 at
// the top, which makes it 9234.
TEST(SceInstanceId, FormatsTheVersionOneUrn)
{
    CString str;
    FormatInstanceId(CString("00:1a:2b:3c:4d:5e"), 0x0123456789ABCDEFull, 0x1234, str);
    EXPECT_STREQ("urn:uuid:89abcdef-4567-1123-9234-001a2b3c4d5e", str.CStr());
    // Only the low 14 bits of the clock sequence and 60 bits of the time are used.
    FormatInstanceId(CString("001A2B3C4D5E"), 0xFFFFFFFFFFFFFFFFull, 0xFFFF, str);
    // 0xFFFF cut to 14 bits is 0x3FFF, and with the variant bit added it is bfff. The node keeps
    // the letter case it was given.
    EXPECT_STREQ("urn:uuid:ffffffff-ffff-1fff-bfff-001A2B3C4D5E", str.CStr());
    FormatInstanceId(CString(""), 0, 0, str);
    // An empty node is not padded, so the last field stays empty, while the version and variant
    // bits are still set.
    EXPECT_STREQ("urn:uuid:00000000-0000-1000-8000-", str.CStr());
}

TEST(SceInstanceId, RandomInputsParseAsVersionOneUuids)
{
    char szPath[] = "/tmp/kv-instance-id-XXXXXX";
    // mkstemp writes the real name into szPath, which is why it is an array and not a literal. The
    // descriptor is closed because the stream below opens the file by name.
    const int nFd = mkstemp(szPath);
    ASSERT_GE(nFd, 0);
    close(nFd);
    // The fixed seed makes times and nodes the same in every run; the clock sequence is not drawn
    // from it.
    std::mt19937_64 random(20261212);
    std::set<std::string> setClocks;
    {
        // The inner block closes the stream, so all lines are on disk before Python reads them.
        std::ofstream out(szPath);
        for (int i = 0; i < 200; ++i)
        {
            // The time is cut to 60 bits, since higher bits would be lost in the identifier and
            // the comparison in Python would fail.
            const unsigned long long uTime = random() & 0x0FFFFFFFFFFFFFFFull;
            char szNode[18];
            const unsigned long long uNode = random();
            snprintf(szNode, sizeof(szNode), "%02x:%02x:%02x:%02x:%02x:%02x", static_cast<unsigned>(uNode & 0xFF),
                     static_cast<unsigned>((uNode >> 8) & 0xFF), static_cast<unsigned>((uNode >> 16) & 0xFF),
                     static_cast<unsigned>((uNode >> 24) & 0xFF), static_cast<unsigned>((uNode >> 32) & 0xFF),
                     static_cast<unsigned>((uNode >> 40) & 0xFF));
            CString strId;
            GenerateInstanceId(CString(szNode), uTime, strId);
            // The prefix takes 9 characters and the three time fields with their dashes 19, so the
            // clock field starts at 28. Repeats are possible among 200 draws, hence the loose
            // limit below.
            setClocks.insert(std::string(strId.CStr()).substr(28, 4));
            out << strId.CStr() << ' ' << uTime << ' ' << szNode << '\n';
        }
    }
    // The clock sequence is drawn afresh each time.
    EXPECT_GT(setClocks.size(), 100u);
    // The script stands in single quotes for the shell, so it may contain only double quotes
    // itself. The path after it arrives as sys.argv[1].
    const std::string strCommand = std::string("/usr/bin/python3 -c '\n"
                                               "import sys, uuid\n"
                                               "n = 0\n"
                                               "for line in open(sys.argv[1]):\n"
                                               "    urn, t, node = line.split()\n"
                                               "    assert urn.startswith(\"urn:uuid:\"), urn\n"
                                               "    u = uuid.UUID(urn[9:])\n"
                                               "    assert u.version == 1 and u.variant == uuid.RFC_4122, urn\n"
                                               "    assert u.time == int(t), urn\n"
                                               "    assert u.node == int(node.replace(\":\", \"\"), 16), urn\n"
                                               "    n += 1\n"
                                               "assert n == 200\n"
                                               "' ") +
                                   szPath;
    const int nStatus = system(strCommand.c_str());
    // The file is removed before the status is checked, so it does not stay behind when the script
    // fails.
    unlink(szPath);
    EXPECT_EQ(0, nStatus);
}
}  // namespace
