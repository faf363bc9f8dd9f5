// The screens' shared helpers: the Basic credential against the system's base64 tool, the form
// cell geometry, the keyboard adjustment, switches wired again and the account-change reaction.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "FakeManagerDelegate.h"
#include "app/Shell/Engine/CHelpers.h"

namespace
{
// What coreutils' base64 makes of the bytes.
std::string SystemBase64(const std::string& rstrBytes)
{
    // mkstemp writes the name it chose over the six X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char szPath[] = "/tmp/kv-b64-XXXXXX";
    const int nFd = mkstemp(szPath);
    // Without a file the result is empty, and the comparison in the test fails instead of the
    // helper crashing.
    if (nFd < 0)
    {
        return std::string();
    }
    // The stream takes the descriptor over, so fclose closes both and nFd needs no close of its
    // own.
    FILE* pFile = fdopen(nFd, "wb");
    fwrite(rstrBytes.data(), 1, rstrBytes.size(), pFile);
    // Closing flushes the buffered bytes. It has to come before the tool starts, or the tool could
    // read an incomplete file.
    fclose(pFile);
    // -w0 turns line wrapping off. The 300-byte case encodes to 400 characters, which the tool
    // would otherwise break into lines.
    FILE* pPipe = popen((std::string("base64 -w0 ") + szPath).c_str(), "r");
    std::string strOut;
    char acBuf[512];
    size_t uRead = 0;
    while (pPipe != nullptr && (uRead = fread(acBuf, 1, sizeof(acBuf), pPipe)) > 0)
    {
        // The buffer is not null-terminated, so the count from fread decides how much is appended.
        strOut.append(acBuf, uRead);
    }
    if (pPipe != nullptr)
    {
        pclose(pPipe);
    }
    // pclose has waited for the tool to end, so the file is no longer needed.
    unlink(szPath);
    return strOut;
}

struct SCredential
{
    const char* pszCase;
    std::string strUser;
    std::string strPassword;
};

TEST(CHelpers, BasicValueIsTheBase64OfUserColonPasswordOfAnyLength)
{
    // The long case joins 150 + 1 + 149 = 300 bytes. The utf-8 case has characters of two and
    // three bytes, so a conversion through a single-byte encoding would give another result.
    const SCredential astCases[] = {
        {"ascii", "u", "p"},
        {"ascii longer", "alice", "s3cret!"},
        {"utf-8", "J\xc3\xbcrgen", "p\xc3\xa4ss\xe2\x82\xac"},
        {"300 bytes", std::string(150, 'u'), std::string(149, 'p')},
        {"empty password", "bob", ""},
    };
    for (const SCredential& rstCase : astCases)
    {
        const std::string strJoined = rstCase.strUser + ":" + rstCase.strPassword;
        const QByteArray value = CHelpers::BasicAuthorization(QString::fromUtf8(rstCase.strUser.c_str()),
                                                              QString::fromUtf8(rstCase.strPassword.c_str()));
        EXPECT_EQ(value.toStdString(), "Basic " + SystemBase64(strJoined)) << rstCase.pszCase;
    }
    // A fixed expected value, which checks the encoding without relying on the external tool.
    EXPECT_EQ(CHelpers::BasicAuthorization(QStringLiteral("Aladdin"), QStringLiteral("open sesame")).toStdString(),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(CHelpers, Base64MatchesTheRfc4648Vectors)
{
    // The lengths run from 0 to 6, so each remainder after division by three occurs twice, apart
    // from zero, which occurs three times: one byte left over gives "==", two give "=", none gives
    // no padding.
    const char* const apszVectors[][2] = {{"", ""},
                                          {"f", "Zg=="},
                                          {"fo", "Zm8="},
                                          {"foo", "Zm9v"},
                                          {"foob", "Zm9vYg=="},
                                          {"fooba", "Zm9vYmE="},
                                          {"foobar", "Zm9vYmFy"}};
    for (const auto& rVector : apszVectors)
    {
        EXPECT_EQ(CHelpers::Base64(QByteArray(rVector[0])), QByteArray(rVector[1])) << rVector[0];
    }
}

TEST(CHelpers, BasicValueEndsWithTheRfc4648Padding)
{
    // "f", "fo", "foo" behind "u:" leave one, two and no pending bytes.
    EXPECT_EQ(CHelpers::BasicAuthorization(QStringLiteral("u"), QStringLiteral("f")), QByteArray("Basic dTpm"));
    // "u:fo" is four bytes: one full group of three and one byte left over, hence "==". "u:foo" on
    // the next line leaves two bytes and ends in a single "=".
    EXPECT_EQ(CHelpers::BasicAuthorization(QStringLiteral("u"), QStringLiteral("fo")), QByteArray("Basic dTpmbw=="));
    EXPECT_EQ(CHelpers::BasicAuthorization(QStringLiteral("u"), QStringLiteral("foo")), QByteArray("Basic dTpmb28="));
}

TEST(CHelpers, DisplayNameAndUri)
{
    EXPECT_EQ(CHelpers::getApplicationDisplayName(), QStringLiteral("Kavelo-vumo"));
    EXPECT_EQ(CHelpers::updateUriForDisplay(QStringLiteral("sip:a@b")), QStringLiteral("sip:a@b"));
}

TEST(CHelpers, TextFieldStartsAfterTheLabelOfAtLeastAHundredPoints)
{
    // The expected values follow from a label width of 100 for labels under 100, and of the label
    // plus 10 from 100 on. The field starts 20 after that width and is 320 - width - 50 wide: 99.5
    // gives 120 and 170, while 100 gives 110 and so 130 and 160.
    const struct
    {
        double dLabel;
        double dX;
        double dWidth;
    } astCases[] = {{60, 120, 320 - 100 - 50}, {99.5, 120, 170}, {100, 130, 160}, {130, 160, 320 - 140 - 50}};
    for (const auto& rstCase : astCases)
    {
        const SFieldFrame stFrame = CHelpers::TextFieldFrame(rstCase.dLabel, 320);
        EXPECT_DOUBLE_EQ(stFrame.dX, rstCase.dX) << rstCase.dLabel;
        EXPECT_DOUBLE_EQ(stFrame.dWidth, rstCase.dWidth) << rstCase.dLabel;
        EXPECT_DOUBLE_EQ(stFrame.dY, 9);
        EXPECT_DOUBLE_EQ(stFrame.dHeight, 30);
    }
}

TEST(CHelpers, KeyboardShrinksTheViewOnceByWhatItCovers)
{
    // With the flag false, the last argument is taken off the keyboard's height first: 216 - 49 =
    // 167, which leaves 200. With it true, the full 216 counts: 416 - 216 = 200.
    EXPECT_EQ(CHelpers::KeyboardAdjustedHeight(367, 367, 216, false, 49), 367.0 - 167);
    EXPECT_EQ(CHelpers::KeyboardAdjustedHeight(416, 416, 216, true, 49), 416.0 - 216);
    // Shown again over the adjusted view: nothing more.
    EXPECT_EQ(CHelpers::KeyboardAdjustedHeight(200, 367, 216, false, 49), std::nullopt);
}

TEST(CHelpers, SwitchWiredTwiceRunsOnlyTheSecondAction)
{
    SFormCell cell;
    std::vector<std::string> vecRan;
    SFormSwitch& rFirst = CHelpers::addSwitchToCell(cell, false, [&](bool) { vecRan.push_back("first"); });
    SFormSwitch& rSecond = CHelpers::addSwitchToCell(cell, true, [&](bool) { vecRan.push_back("second"); });
    // Wiring the cell again returns the same switch object, so the new action replaces the old
    // one, and the new initial state applies too.
    EXPECT_EQ(&rFirst, &rSecond);
    EXPECT_TRUE(rSecond.bOn);
    rSecond.Toggle(false);
    EXPECT_EQ(vecRan, std::vector<std::string>{"second"});
}

TEST(CHelpers, AccountChangeBitsChooseTheEngineReaction)
{
    // Bit 2 updates the media configuration and bit 4 resets the keep-alive, so 6 does both, in
    // that order. -1 has every bit set and yet must give only the registration reset, so it has to
    // be told apart before the bits are tested.
    const struct
    {
        int32_t nBits;
        std::vector<std::string> vecExpected;
    } astCases[] = {
        {-1, {"resetRegistration"}},
        {6, {"updateMediaConfiguration", "ResetKeepAlive"}},
        {2, {"updateMediaConfiguration"}},
        {4, {"ResetKeepAlive"}},
        {1, {}},
        {0, {}},
    };
    for (const auto& rstCase : astCases)
    {
        // A new delegate for each case, so that no calls carry over from the one before.
        shell_test::CFakeManagerDelegate delegate;
        // The keep-alive action writes into the delegate's own list, which lets one comparison
        // check both reactions and their order.
        CHelpers::applyActiveAccountModification(rstCase.nBits, &delegate,
                                                 [&] { delegate.vecCalls.push_back("ResetKeepAlive"); });
        EXPECT_EQ(delegate.vecCalls, rstCase.vecExpected) << rstCase.nBits;
    }
}
}  // namespace
