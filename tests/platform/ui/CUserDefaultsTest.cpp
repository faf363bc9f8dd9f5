/*
 * Checks the settings store through real files: values written by one object are read back by
 * another, damaged text is parsed, and a saving process is killed again and again. Values reach
 * the disk on Synchronize, and Open on the same path loads them into a fresh object. The kill test
 * compares raw file bytes with the output of Serialize, so it relies on Synchronize writing
 * exactly that text. The tests that save use a temporary folder of their own and remove it at the
 * end.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ui/CUserDefaults.h"

using platform::ui::CUserDefaults;

namespace
{
// mkdtemp replaces the X's in place, hence the writable array; on failure the result is empty.
std::string TempFolder()
{
    char szTemplate[] = "/tmp/kv-defaults-XXXXXX";
    const char* psz = mkdtemp(szTemplate);
    return psz != nullptr ? psz : "";
}

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as empty
// text.
std::string ReadAll(const std::string& rstrPath)
{
    std::ifstream in(rstrPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace

TEST(CUserDefaults, TypedValuesSurviveARoundTripThroughTheFile)
{
    const std::string strFolder = TempFolder();
    const std::string strPath = strFolder + "/UserDefaults.txt";
    {
        CUserDefaults defaults;
        defaults.Open(strPath);
        defaults.SetBool("applicationDidReceiveMemoryWarningInBackground", true);
        defaults.SetInteger("num_recents", -3);
        // A backslash, quotes and a line break must be escaped, as the format holds one value per
        // line.
        defaults.SetString("speed_dial_label_name_1", "Bob \\ \"the\"\nbuilder");
        defaults.SetString("ringtone", "");
        ASSERT_TRUE(defaults.Synchronize());
    }
    struct stat st;
    ASSERT_EQ(0, stat(strPath.c_str(), &st));
    // The mask drops the file type bits; only the owner may read and write.
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    CUserDefaults again;
    again.Open(strPath);
    EXPECT_TRUE(again.GetBool("applicationDidReceiveMemoryWarningInBackground"));
    EXPECT_EQ(-3, again.GetInteger("num_recents"));
    EXPECT_EQ("Bob \\ \"the\"\nbuilder", again.GetString("speed_dial_label_name_1"));
    EXPECT_TRUE(again.Has("ringtone"));
    EXPECT_EQ("Default", again.GetString("missing", "Default"));
    // A value of another type reads as the default.
    EXPECT_EQ(7, again.GetInteger("ringtone", 7));
    system(("rm -rf " + strFolder).c_str());
}

TEST(CUserDefaults, DamagedLinesAreSkippedAndTheRestKept)
{
    // Only "good" and "ok" survive. The others fail by a boolean of 2, trailing text after a
    // number, an unknown type letter, an unknown escape, an empty key, a lone type letter and a
    // number too big for 64 bits.
    const auto map =
        CUserDefaults::Parse("i good 5\nb bad 2\ni worse 5x\nx odd 1\ns broken \\q\ns  empty-key\nb ok 1\ns"
                             "\ni big 99999999999999999999999\n");
    EXPECT_EQ(2u, map.size());
    EXPECT_EQ("5", map.at("good").second);
    EXPECT_EQ("1", map.at("ok").second);
}

// A writer killed at any instant of its saves leaves the old file or the new one, whole.
TEST(CUserDefaults, TwoHundredKillsDuringSavesLeaveTheOldOrTheNewFile)
{
    const std::string strFolder = TempFolder();
    const std::string strPath = strFolder + "/UserDefaults.txt";
    std::map<std::string, std::pair<char, std::string>> mapA;
    std::map<std::string, std::pair<char, std::string>> mapB;
    for (int i = 0; i < 200; ++i)
    {
        // The two states differ in type and length, 200 letters against at most three digits, so a
        // mixed or cut file equals neither.
        mapA["key_" + std::to_string(i)] = {'s', std::string(200, 'a')};
        mapB["key_" + std::to_string(i)] = {'i', std::to_string(i)};
    }
    const std::string strA = CUserDefaults::Serialize(mapA);
    const std::string strB = CUserDefaults::Serialize(mapB);
    {
        CUserDefaults first;
        first.Open(strPath);
        for (const auto& r : mapA)
        {
            first.SetString(r.first, r.second.second);
        }
        ASSERT_TRUE(first.Synchronize());
    }
    // A fixed seed gives the same sequence of delays in every test run.
    unsigned uSeed = 12345;
    for (int nRun = 0; nRun < 200; ++nRun)
    {
        const pid_t nChild = fork();
        if (nChild == 0)
        {
            // The child never leaves its loop; it ends only by the parent's SIGKILL. Even rounds
            // save the state of mapB, odd rounds that of mapA.
            CUserDefaults defaults;
            defaults.Open(strPath);
            for (unsigned u = 0;; ++u)
            {
                for (int i = 0; i < 200; ++i)
                {
                    if (u % 2 == 0)
                    {
                        defaults.SetInteger("key_" + std::to_string(i), i);
                    }
                    else
                    {
                        defaults.SetString("key_" + std::to_string(i), std::string(200, 'a'));
                    }
                }
                defaults.Synchronize();
            }
        }
        ASSERT_GT(nChild, 0);
        // Unsigned arithmetic wraps by definition. The delay below is 200 plus 0 to 2999, so the
        // kill falls 200 to 3199 microseconds after it is computed.
        uSeed = uSeed * 1103515245u + 12345u;
        // While the writer runs, a reader too sees only whole files.
        const auto tKill = std::chrono::steady_clock::now() + std::chrono::microseconds(200 + (uSeed >> 8) % 3000);
        while (std::chrono::steady_clock::now() < tKill)
        {
            const std::string strSeen = ReadAll(strPath);
            ASSERT_TRUE(strSeen == strA || strSeen == strB)
                << "run " << nRun << ": read " << strSeen.size() << " bytes";
        }
        kill(nChild, SIGKILL);
        // Waiting until the child is gone ensures that the last read sees its final state and that
        // the next run has a single writer.
        waitpid(nChild, nullptr, 0);
        const std::string strText = ReadAll(strPath);
        ASSERT_TRUE(strText == strA || strText == strB) << "run " << nRun << ": " << strText.size() << " bytes";
    }
    system(("rm -rf " + strFolder).c_str());
}
