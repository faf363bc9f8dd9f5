// The front end's recording files: only into the folder set for them, 0600, byte for byte in
// their record layouts, and never through a planted link or into a non-regular file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RezTestSupport.h"
#include "voice_engine/signal_processing/rez/voice_quality.h"

using namespace reztest;

namespace
{
// The high 16 bits hold 500 and the low 16 bits 100, so the packed value is 500 * 65536 + 100 =
// 32768100. kLevels is packed the same way, with 255 above 0.
constexpr uint32_t kDelay = (500u << 16) | 100u;
constexpr uint32_t kLevels = 255u << 16;
const char* const kNames[] = {"init.dat", "capture.dat", "event.dat", "render.dat"};

// A file that cannot be opened reads as an empty string, so comparing with empty contents does not
// prove that the file exists; the layout test also calls stat for that.
std::string ReadFile(const std::string& rstrPath)
{
    std::ifstream in(rstrPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Appends the value's bytes in host order. The argument's type sets the field's width:
// uint16_t(80) adds two bytes where a plain 80 would add four. Writing field by field also keeps
// struct padding out of the expected bytes.
template <typename T>
void Put(std::string& rstr, T value)
{
    rstr.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Adds no length; the caller puts the sample count first where the layout has one.
void PutSamples(std::string& rstr, const std::vector<int16_t>& rvec)
{
    rstr.append(reinterpret_cast<const char*>(rvec.data()), rvec.size() * sizeof(int16_t));
}

// Sets the folder for one test and clears it after.
class RecordingFolder
{
public:
    // Setting a folder that does not exist still returns 0; it is VEROVAV_Create that fails later.
    explicit RecordingFolder(const std::string& rstr) { EXPECT_EQ(0, VEROVAV_SetRecordingFolder(rstr.c_str())); }
    // The setting belongs to no instance, so without this it would carry over into the next test.
    ~RecordingFolder() { VEROVAV_SetRecordingFolder(nullptr); }
};

// lstat does not follow links, so even a dangling symlink counts as existing.
bool Exists(const std::string& rstrPath)
{
    struct stat st;
    return lstat(rstrPath.c_str(), &st) == 0;
}

TEST(VqeRecording, WithoutAFolderCreateWithRecordingFailsAndLeavesNothing)
{
    TempDir dir;
    // With the working directory inside the temporary folder, a file opened by bare name would
    // land where the checks below look.
    ASSERT_EQ(0, chdir(dir.Path().c_str()));
    VEROVAV_inst* p = nullptr;
    EXPECT_EQ(-1, VEROVAV_Create(&p, 16000, kDelay, kLevels, 0xffff, 1));
    EXPECT_EQ(nullptr, p);
    for (const char* pszName : kNames)
    {
        EXPECT_FALSE(Exists(dir.Path() + "/" + pszName)) << pszName;
        EXPECT_FALSE(Exists(std::string("./") + pszName)) << pszName;
    }
    EXPECT_EQ(0, chdir("/"));
    // A folder that is not there is no folder either.
    RecordingFolder folder(dir.Path() + "/missing");
    EXPECT_EQ(-1, VEROVAV_Create(&p, 16000, kDelay, kLevels, 0xffff, 1));
    EXPECT_EQ(nullptr, p);
    // PATH_MAX characters leave no room for the terminating null in a PATH_MAX buffer; such a name
    // is refused when it is set, not at creation.
    const std::string strLong(PATH_MAX, 'a');
    EXPECT_EQ(-1, VEROVAV_SetRecordingFolder(strLong.c_str()));
}

// Init, a render block, two capture blocks (the second with a delay above 500 ms), a reset and
// free: the four files hold exactly those calls.
TEST(VqeRecording, FilesMatchTheirLayoutsByteForByte)
{
    TempDir dir;
    RecordingFolder folder(dir.Path());
    VEROVAV_inst* p = nullptr;
    ASSERT_EQ(0, VEROVAV_Create(&p, 16000, kDelay, kLevels, 0xffff, 1));
    ASSERT_EQ(0, VEROVAV_Init(p, 8000, 48000));
    // Leaves no trace in the expected files: neither init.dat nor event.dat gains a byte for it.
    ASSERT_EQ(0, VEROVAV_SetNcMode(p, 1, 3));
    std::vector<int16_t> vecRender(80), vecFirst(80), vecSecond(80);
    for (int i = 0; i < 80; ++i)
    {
        vecRender[i] = int16_t(i * 100 - 4000);
        vecFirst[i] = int16_t((i * 7919) % 3000 - 1500);
        vecSecond[i] = int16_t(-vecFirst[i] / 2 - 1);
    }
    ASSERT_EQ(0, VEROVAV_ProcessRender(p, vecRender.data(), 80));
    std::string strCapture;
    struct
    {
        std::vector<int16_t>* pvec;
        // The delay passed and the delay expected in the file differ for the second block: 650 is
        // recorded as 500 and the call returns -1, yet its record is still complete.
        uint16_t uDelay, uRecordedDelay;
        int32_t iTag, iResult;
    } const aBlocks[] = {{&vecFirst, 40, 40, 7, 0}, {&vecSecond, 650, 500, -3, -1}};
    for (const auto& rBlock : aBlocks)
    {
        std::vector<int16_t>& rvec = *rBlock.pvec;
        uint16_t uLevel = 200;
        uint8_t uVad = 1;
        // The input half must be built before the call, because the block is processed in place.
        // At 80 samples it takes 2 + 160 + 2 + 4 + 2 + 1 = 171 bytes.
        Put(strCapture, uint16_t(80));
        PutSamples(strCapture, rvec);
        Put(strCapture, rBlock.uRecordedDelay);
        Put(strCapture, rBlock.iTag);
        Put(strCapture, uint16_t(200));
        Put(strCapture, uint8_t(1));
        ASSERT_EQ(rBlock.iResult,
                  VEROVAV_ProcessCapture(p, rvec.data(), 80, rBlock.uDelay, rBlock.iTag, &uLevel, &uVad));
        // The same buffer now holds the output. Samples, level and flag add 160 + 2 + 1 = 163
        // bytes with no second count, making 334 bytes a record.
        PutSamples(strCapture, rvec);
        Put(strCapture, uLevel);
        Put(strCapture, uVad);
    }
    ASSERT_EQ(0, VEROVAV_Reset(p, 16000, 48000));
    ASSERT_EQ(0, VEROVAV_Free(p));

    // The 14-byte header is written once; Init and then Reset each add their two rates as 32-bit
    // integers, 14 + 16 = 30 bytes in all.
    std::string strInit = "#!vqetrace1.0\n";
    for (int32_t i : {8000, 48000, 16000, 48000})
    {
        Put(strInit, i);
    }
    std::string strRender;
    Put(strRender, uint16_t(80));
    PutSamples(strRender, vecRender);
    // One byte a call: 0 for Init, 1 for render, 2 for each capture and 3 for Reset. The explicit
    // length is needed because the first byte is zero and would otherwise end the string.
    const std::string strEvent("\x00\x01\x02\x02\x03", 5);
    EXPECT_EQ(strInit, ReadFile(dir.Path() + "/init.dat"));
    EXPECT_EQ(strEvent, ReadFile(dir.Path() + "/event.dat"));
    EXPECT_EQ(strRender, ReadFile(dir.Path() + "/render.dat"));
    EXPECT_EQ(strCapture, ReadFile(dir.Path() + "/capture.dat"));
    for (const char* pszName : kNames)
    {
        struct stat st;
        ASSERT_EQ(0, stat((dir.Path() + "/" + pszName).c_str(), &st)) << pszName;
        EXPECT_EQ(0600u, st.st_mode & 0777u) << pszName;
    }
}

// A planted symlink, a hard link to another file, a FIFO or a folder in place of a recording
// file makes creation fail; what the link points to is not touched. A plain file left from
// before is emptied and made private.
TEST(VqeRecording, PlantedLinksAndSpecialFilesAreRefused)
{
    enum class Plant
    {
        Symlink,
        HardLink,
        Fifo,
        Folder,
        OldFile
    };
    // Each of the 20 pairs gets fresh folders with a single planted entry, so a refusal can be put
    // down to that entry alone.
    for (const char* pszName : kNames)
    {
        for (Plant plant : {Plant::Symlink, Plant::HardLink, Plant::Fifo, Plant::Folder, Plant::OldFile})
        {
            TempDir dir, other;
            const std::string strTarget = other.Path() + "/victim";
            {
                // The inner scope closes the stream, so the text is on disk before anything links
                // to it.
                std::ofstream victim(strTarget);
                victim << "keep me";
            }
            chmod(strTarget.c_str(), 0644);
            const std::string strPath = dir.Path() + "/" + pszName;
            switch (plant)
            {
            case Plant::Symlink: ASSERT_EQ(0, symlink(strTarget.c_str(), strPath.c_str())); break;
            case Plant::HardLink:
                // Leaves a regular file with two names, which a check for symlinks alone would
                // miss. Both link and rename need the two temporary folders on one file system.
                ASSERT_EQ(0, link(strTarget.c_str(), (other.Path() + "/second").c_str()));
                ASSERT_EQ(0, rename((other.Path() + "/second").c_str(), strPath.c_str()));
                break;
            // Nothing reads this FIFO, so a blocking open for writing would hang the test instead
            // of failing it.
            case Plant::Fifo: ASSERT_EQ(0, mkfifo(strPath.c_str(), 0600)); break;
            case Plant::Folder: ASSERT_EQ(0, mkdir(strPath.c_str(), 0700)); break;
            case Plant::OldFile:
            {
                std::ofstream old(strPath);
                old << "an old recording";
                // The wider mode makes the later 0600 check meaningful: creation itself has to
                // tighten it.
                chmod(strPath.c_str(), 0644);
                break;
            }
            }
            RecordingFolder folder(dir.Path());
            VEROVAV_inst* p = nullptr;
            const int32_t iResult = VEROVAV_Create(&p, 8000, kDelay, kLevels, 0, 1);
            if (plant == Plant::OldFile)
            {
                ASSERT_EQ(0, iResult) << pszName;
                VEROVAV_Free(p);
                struct stat st;
                ASSERT_EQ(0, stat(strPath.c_str(), &st));
                EXPECT_EQ(0600u, st.st_mode & 0777u) << pszName;
                // Creation alone writes the 14-byte header to init.dat; the other three files stay
                // empty until a call is recorded. The 16 old bytes must be gone in either case.
                EXPECT_EQ(std::string(pszName) == "init.dat" ? 14 : 0, st.st_size) << pszName;
            }
            else
            {
                EXPECT_EQ(-1, iResult) << pszName << " plant " << int(plant);
                EXPECT_EQ(nullptr, p);
            }
            EXPECT_EQ("keep me", ReadFile(strTarget)) << pszName << " plant " << int(plant);
            struct stat st;
            ASSERT_EQ(0, stat(strTarget.c_str(), &st));
            // A mode change made through the planted link would show here as 0600.
            EXPECT_EQ(0644u, st.st_mode & 0777u) << pszName;
            if (plant == Plant::Folder)
            {
                rmdir(strPath.c_str());
            }
        }
    }
}
}  // namespace
