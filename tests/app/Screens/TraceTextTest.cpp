// Trace files as the viewers show them: UTF-8 with replacement characters, read up to a bound.
#include <gtest/gtest.h>

#include <fstream>

#include "app/Screens/TraceText.h"
#include "app/Shell/ShellTestSupport.h"

// Writes byte files into a temporary folder and checks the text that comes back: how undecodable
// bytes appear, how the bound cuts, and how a missing file differs from an empty result.
TEST(TraceText, BytesThatAreNotUtf8ShowAsOneReplacementEachAndTheRestStays)
{
    shell_test::CTempFolder folder;
    const std::string strPath = folder.Path() + "/Kavelo-vumo_SipTraces.txt";
    {
        std::ofstream out(strPath, std::ios::binary);
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // "e" of "end" is one.
        out << "From: \"Zo\xC3\xAB\" <sip:zoe@example.org>\r\n\xFF"
            << "end";
    }
    const std::optional<QString> text = tracetext::Read(strPath, 1 << 20);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(1, text->count(QChar(QChar::ReplacementCharacter)));
    EXPECT_TRUE(text->contains(QString::fromUtf8("\"Zo\xC3\xAB\"")));
    EXPECT_TRUE(text->endsWith(QStringLiteral("end")));
}

TEST(TraceText, ReadsAtMostTheBoundAndNothingForAMissingFile)
{
    shell_test::CTempFolder folder;
    const std::string strPath = folder.Path() + "/big.txt";
    {
        std::ofstream out(strPath, std::ios::binary);
        out << std::string(40000, 'x');
    }
    struct SCase
    {
        size_t uBound;
        qsizetype nLength;
    };
    // A bound of 0 gives an empty text, not a missing one. The last bound exceeds the 40000 bytes,
    // so the file's size decides.
    const SCase astCases[] = {{0, 0}, {1, 1}, {16384, 16384}, {30000, 30000}, {40000, 40000}, {1 << 20, 40000}};
    for (const SCase& rst : astCases)
    {
        SCOPED_TRACE(rst.uBound);
        const std::optional<QString> text = tracetext::Read(strPath, rst.uBound);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(rst.nLength, text->size());
    }
    EXPECT_FALSE(tracetext::Read(folder.Path() + "/missing.txt", 100).has_value());
}
