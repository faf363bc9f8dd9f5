// Files (reads, writes, limits, names, failures) and the mixing helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "PlatformTestSupport.h"
#include "voice_engine/platform/DAVUFile.h"
#include "voice_engine/platform/DAVUHardwareInfo.h"
#include "voice_engine/platform/DAVUHelp.h"

using ve_test::CTempDir;

namespace
{
// Exercises file access and sample mixing with real files in a temporary folder and small fixed
// arrays. The file tests create their data with the helpers here and open it through a separate
// object, so what they read has already been written and let go. The parameterised tests take one
// table row at a time, holding both the inputs and the expected results. Where a call only fills
// an output, the test sets it beforehand to a value that differs from the expected one, so an
// element left unwritten shows up as a failure.
std::unique_ptr<DAVUFile> NewFile()
{
    return std::unique_ptr<DAVUFile>(DAVUFile::CreateDAVUFile());
}

// The file object is local and is gone before the caller opens the path. A failed ASSERT returns
// from this helper only, which is also why it returns void; the calling test carries on.
void MakeFile(const std::string& strPath, size_t uBytes)
{
    std::unique_ptr<DAVUFile> pFile = NewFile();
    ASSERT_EQ(0, pFile->OpenFile(strPath.c_str(), false));
    const std::vector<char> vecData(uBytes, 'd');
    ASSERT_TRUE(pFile->Write(vecData.data(), static_cast<int>(vecData.size())));
}

// Gives -1 for a path that cannot be examined, which can never equal an expected size of zero or
// more.
long FileSize(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

TEST(DAVUFile, MissingFileOpenedReadOnlyFailsAndLeavesTheOpenFileOpen)
{
    CTempDir dir;
    MakeFile(dir.Path("a"), 10);
    std::unique_ptr<DAVUFile> pFile = NewFile();
    ASSERT_EQ(0, pFile->OpenFile(dir.Path("a").c_str(), true));
    // This open fails while "a" is held by the same object. The checks below prove that the object
    // keeps both its open state and the name of "a".
    EXPECT_EQ(-1, pFile->OpenFile(dir.Path("missing").c_str(), true));
    EXPECT_TRUE(pFile->Open());
    char szName[256];
    ASSERT_EQ(0, pFile->FileName(szName, sizeof(szName)));
    EXPECT_EQ(dir.Path("a"), szName);
    EXPECT_EQ(-1, pFile->OpenFile(nullptr, true));
    // Opened for writing, where a missing file would be created, so absence cannot be the reason
    // for the -1.
    EXPECT_EQ(-1, pFile->OpenFile(std::string(1024, 'n').c_str(), false)) << "1024 characters";
}

// nRewind is the result expected from a Rewind made straight after the read that met the end of
// the file.
struct SReadCase
{
    const char* szName;
    bool bLoop;
    bool bOpenAfter;
    int nRewind;
};

class FileRead : public ::testing::TestWithParam<SReadCase>
{};

// The file has 100 bytes and 320 are asked for, so the read returns 100 and meets the end. That
// closes a plain file, while a looping one stays open so that it can be rewound.
TEST_P(FileRead, ShortReadClosesUnlessLooping)
{
    CTempDir dir;
    MakeFile(dir.Path("a"), 100);
    std::unique_ptr<DAVUFile> pFile = NewFile();
    ASSERT_EQ(0, pFile->OpenFile(dir.Path("a").c_str(), true, GetParam().bLoop));
    char acBuf[320];
    // A negative length returns 0 and consumes nothing: the next read still gets all 100 bytes.
    EXPECT_EQ(0, pFile->Read(acBuf, -5));
    EXPECT_EQ(100, pFile->Read(acBuf, 320));
    EXPECT_EQ(GetParam().bOpenAfter, pFile->Open());
    EXPECT_EQ(GetParam().nRewind, pFile->Rewind());
    if (GetParam().bLoop)
    {
        EXPECT_EQ(100, pFile->Read(acBuf, 320)) << "readable again after Rewind";
    }
    else
    {
        // The short read has already closed the file, so this is a failure, -1, and not an end of
        // file reported as 0.
        EXPECT_EQ(-1, pFile->Read(acBuf, 320));
    }
}

// The row's name becomes part of the test's name, so gtest needs it to be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, FileRead,
                         ::testing::Values(SReadCase{"NotLooping", false, false, -1},
                                           SReadCase{"Looping", true, true, 0}),
                         [](const ::testing::TestParamInfo<SReadCase>& rInfo) { return rInfo.param.szName; });

// In the NotLooping row above, the file has closed itself before Rewind is called. Here nothing
// has been read and the file is still open, so the refusal comes from the way it was opened, and
// it does not close the file.
TEST(DAVUFile, RewindIsRefusedForAReadOnlyFileThatDoesNotLoop)
{
    CTempDir dir;
    MakeFile(dir.Path("a"), 10);
    std::unique_ptr<DAVUFile> pFile = NewFile();
    ASSERT_EQ(0, pFile->OpenFile(dir.Path("a").c_str(), true, false));
    EXPECT_EQ(-1, pFile->Rewind());
    EXPECT_TRUE(pFile->Open());
}

struct SWriteStep
{
    int nLength;
    bool bResult;
    bool bOpenAfter;
};

// The steps run in order on one open file, so each starts from the size and state the previous one
// left.
struct SWriteCase
{
    const char* szName;
    const char* szPath;  // null: the test's own file
    // A negative value means SetMaxFileSize is not called at all; zero would be passed on as a
    // limit.
    long lMaxSize;
    std::vector<SWriteStep> vecSteps;
    long lFinalSize;  // -1: not checked
};

class FileWrite : public ::testing::TestWithParam<SWriteCase>
{};

TEST_P(FileWrite, ReportsEveryByteOrFailure)
{
    const SWriteCase& rCase = GetParam();
    CTempDir dir;
    const std::string strPath = rCase.szPath != nullptr ? rCase.szPath : dir.Path("w");
    std::unique_ptr<DAVUFile> pFile = NewFile();
    ASSERT_EQ(0, pFile->OpenFile(strPath.c_str(), false));
    if (rCase.lMaxSize >= 0)
    {
        EXPECT_EQ(0, pFile->SetMaxFileSize(rCase.lMaxSize));
    }
    for (const SWriteStep& rStep : rCase.vecSteps)
    {
        // For a length of 0 the vector is empty and data() may be null, so Write has to accept
        // that pair.
        const std::vector<char> vecData(static_cast<size_t>(rStep.nLength), 'w');
        EXPECT_EQ(rStep.bResult, pFile->Write(vecData.data(), rStep.nLength)) << rStep.nLength << " bytes";
        EXPECT_EQ(rStep.bOpenAfter, pFile->Open()) << rStep.nLength << " bytes";
    }
    // Closed before the size is taken, because buffered bytes may reach the file only at this
    // point.
    pFile->CloseFile();
    if (rCase.lFinalSize >= 0)
    {
        EXPECT_EQ(rCase.lFinalSize, FileSize(strPath));
    }
}

// With a limit of 1000, the first 600 bytes fit and the next 500 would make 1100. The whole second
// write is refused, not cut to 400, so the size stays 600 and the file stays open. A failing
// device is different: there the file is closed. /dev/full refuses every write for lack of space
// and has no size worth checking.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileWrite,
    ::testing::Values(
        SWriteCase{"LimitRefusesTheWriteThatWouldPassIt", nullptr, 1000, {{600, true, true}, {500, false, true}}, 600},
        SWriteCase{"ZeroLengthWritesNothingAndKeepsTheFile", nullptr, -1, {{0, true, true}, {10, true, true}}, 10},
        // Larger than the stream's buffer, so the device's refusal is seen at once.
        SWriteCase{"FullDeviceFailsAndCloses", "/dev/full", -1, {{65536, false, false}}, -1}),
    [](const ::testing::TestParamInfo<SWriteCase>& rInfo) { return rInfo.param.szName; });

TEST(DAVUFile, WriteTextAndFlush)
{
    CTempDir dir;
    std::unique_ptr<DAVUFile> pFile = NewFile();
    EXPECT_EQ(-1, pFile->WriteText("closed"));
    EXPECT_EQ(-1, pFile->Flush());
    ASSERT_EQ(0, pFile->OpenFile(dir.Path("t").c_str(), false, false, true));
    // Success is 0, not the number of characters printed as with fprintf.
    EXPECT_EQ(0, pFile->WriteText("%s %d\n", "value", 42));
    // The text is read back through another stream while this file is still open, so the check
    // relies on Flush having handed it to the system.
    EXPECT_EQ(0, pFile->Flush());
    EXPECT_EQ("value 42\n", ve_test::ReadWholeFile(dir.Path("t")));
    struct stat st;
    ASSERT_EQ(0, stat(dir.Path("t").c_str(), &st));
    // The mask drops the file type bits. What remains is read and write for the owner and nothing
    // for anyone else.
    EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST(DAVUFile, NameIsCutToTheBuffer)
{
    CTempDir dir;
    std::unique_ptr<DAVUFile> pFile = NewFile();
    char szName[5] = "zzzz";
    EXPECT_EQ(-1, pFile->FileName(szName, sizeof(szName))) << "no name while closed";
    char szCwd[4096];
    ASSERT_NE(nullptr, getcwd(szCwd, sizeof(szCwd)));
    // A relative name keeps the expected text short and fixed; a full path would start with the
    // temporary folder.
    ASSERT_EQ(0, chdir(dir.Root().c_str()));
    ASSERT_EQ(0, pFile->OpenFile("abcdefgh", false));
    EXPECT_EQ(0, pFile->FileName(szName, sizeof(szName)));
    // Five bytes hold four characters and the terminating null, so "abcdefgh" becomes "abcd".
    // Cutting the name still counts as success.
    EXPECT_STREQ("abcd", szName);
    EXPECT_EQ(-1, pFile->FileName(szName, 0));
    pFile->CloseFile();
    // Closing forgets the name, so the result is the same as before the first open.
    EXPECT_EQ(-1, pFile->FileName(szName, sizeof(szName)));
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(0, chdir(szCwd));
}

struct SMixCase
{
    const char* szName;
    short sTarget;
    short sSource;
    // Used by operations 2 and 3 only. Operation 3 in turn ignores sSource.
    float fScale;
    int nOperation;  // 0 add, 1 subtract, 2 add scaled, 3 scale
    short sExpected;
};

class Mixing : public ::testing::TestWithParam<SMixCase>
{};

TEST_P(Mixing, SaturatesAndDropsFractions)
{
    const SMixCase& rCase = GetParam();
    // The calls are told to handle two samples, so the third is a guard. One step too far when
    // adding would turn 1234 into 2233.
    short asTarget[3] = {rCase.sTarget, rCase.sTarget, 1234};
    const short asSource[3] = {rCase.sSource, rCase.sSource, 999};
    switch (rCase.nOperation)
    {
    case 0: DAVUHelp::MixWithSat(asTarget, asSource, 2); break;
    case 1: DAVUHelp::MixSubtractWithSat(asTarget, asSource, 2); break;
    case 2: DAVUHelp::MixAndScaleWithSat(asTarget, asSource, rCase.fScale, 2); break;
    default: DAVUHelp::Scale(asTarget, rCase.fScale, 2); break;
    }
    EXPECT_EQ(rCase.sExpected, asTarget[0]);
    EXPECT_EQ(rCase.sExpected, asTarget[1]);
    EXPECT_EQ(1234, asTarget[2]) << "only n samples";
}

// Sums beyond 16 bits stop at the limits instead of wrapping: 30000 + 10000 = 40000 gives 32767,
// and -40000 gives -32768. Fractions are dropped toward zero: 100 + 101 * 0.5 = 150.5 gives 150,
// and -150.5 gives -150, where rounding down would give -151.
INSTANTIATE_TEST_SUITE_P(Cases, Mixing,
                         ::testing::Values(SMixCase{"AddHigh", 30000, 10000, 0, 0, 32767},
                                           SMixCase{"AddLow", -30000, -10000, 0, 0, -32768},
                                           SMixCase{"AddPlain", 100, -300, 0, 0, -200},
                                           SMixCase{"SubtractLow", -30000, 10000, 0, 1, -32768},
                                           SMixCase{"SubtractHigh", 30000, -10000, 0, 1, 32767},
                                           SMixCase{"AddScaledTruncates", 100, 101, 0.5f, 2, 150},
                                           SMixCase{"AddScaledTruncatesTowardZero", -100, -101, 0.5f, 2, -150},
                                           SMixCase{"AddScaledSaturates", 30000, 20000, 1.0f, 2, 32767},
                                           SMixCase{"ScaleSaturates", 20000, 0, 2.0f, 3, 32767},
                                           SMixCase{"ScaleSaturatesLow", -20000, 0, 2.0f, 3, -32768},
                                           SMixCase{"ScaleTruncates", 101, 0, 0.5f, 3, 50}),
                         [](const ::testing::TestParamInfo<SMixCase>& rInfo) { return rInfo.param.szName; });

// The four vectors of a row have the same length, at most 8, and an index means the same
// participant in each.
struct SSelectionCase
{
    const char* szName;
    std::vector<bool> vecLastMixed;
    std::vector<bool> vecLastActive;
    std::vector<bool> vecActive;
    std::vector<bool> vecExpected;
    short sExpectedCount;
};

class ActiveMixing : public ::testing::TestWithParam<SSelectionCase>
{};

TEST_P(ActiveMixing, ChoosesActiveThenJustSilentThenSilentUpToThree)
{
    const SSelectionCase& rCase = GetParam();
    const size_t uCount = rCase.vecActive.size();
    // Plain arrays are needed because vector<bool> packs its elements and cannot supply a bool
    // pointer.
    bool abLastMixed[8], abLastActive[8], abActive[8], abMixed[8];
    for (size_t i = 0; i < uCount; ++i)
    {
        abLastMixed[i] = rCase.vecLastMixed[i];
        abLastActive[i] = rCase.vecLastActive[i];
        abActive[i] = rCase.vecActive[i];
        abMixed[i] = !rCase.vecExpected[i];
    }
    short sCount = -1;
    EXPECT_EQ(0, DAVUHelp::UpdateActiveMixing(abLastMixed, abMixed, abLastActive, abActive, static_cast<short>(uCount),
                                              &sCount));
    EXPECT_EQ(rCase.sExpectedCount, sCount);
    for (size_t i = 0; i < uCount; ++i)
    {
        EXPECT_EQ(rCase.vecExpected[i], abMixed[i]) << "participant " << i;
    }
}

// In the first row nobody is active: 0 and 2 have just fallen silent, 3 was mixed while silent,
// and 1 was neither, so it stays out. AllActive shows that three is no limit for active
// participants, only for filling up with silent ones. In FillStopsAtThree, 0 is active and 1 and 2
// fill the places, so 3 is left out although it has just fallen silent too. The last row stays at
// one, since the others were neither active nor mixed before.
INSTANTIATE_TEST_SUITE_P(Cases, ActiveMixing,
                         ::testing::Values(SSelectionCase{"JustSilentThenMixedWhileSilent",
                                                          {true, false, true, true},
                                                          {true, false, true, false},
                                                          {false, false, false, false},
                                                          {true, false, true, true},
                                                          3},
                                           SSelectionCase{"AllActive",
                                                          {false, false, false, false},
                                                          {false, false, false, false},
                                                          {true, true, true, true},
                                                          {true, true, true, true},
                                                          4},
                                           SSelectionCase{"FillStopsAtThree",
                                                          {true, true, true, true, true, true, true},
                                                          {true, true, true, true, false, false, false},
                                                          {true, false, false, false, false, false, false},
                                                          {true, true, true, false, false, false, false},
                                                          3},
                                           SSelectionCase{"SilentSinceStartIsNotMixed",
                                                          {false, false, false},
                                                          {false, false, false},
                                                          {false, false, true},
                                                          {false, false, true},
                                                          1}),
                         [](const ::testing::TestParamInfo<SSelectionCase>& rInfo) { return rInfo.param.szName; });

// Null arrays are accepted when the count is 0, and the 5 must still be overwritten with 0.
TEST(DAVUHelp, NoParticipantsChoosesNone)
{
    short sCount = 5;
    EXPECT_EQ(0, DAVUHelp::UpdateActiveMixing(nullptr, nullptr, nullptr, nullptr, 0, &sCount));
    EXPECT_EQ(0, sCount);
}

TEST(DAVUHardwareInfo, ReportsDefaultsOnly)
{
    std::unique_ptr<DAVUHardwareInfo> pInfo(DAVUHardwareInfo::CreateHardwareInfo());
    EXPECT_TRUE(pInfo->Store());
    EXPECT_EQ(0, pInfo->Id());
    char szBuf[16];
    EXPECT_EQ(-1, pInfo->GetDevice(szBuf, sizeof(szBuf)));
    // Creation gives null here, so a caller has to check the pointer before use.
    EXPECT_EQ(nullptr, DAVUCpuUsage::CreateCpuUsage());
}
}  // namespace
