// The support e-mail: which files go with each kind and in which order, the secrets masked in
// every copy, and the message as Python's email package reads it from the outbox.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <regex>

#include "app/Screens/SupportMail.h"
#include "app/Shell/ShellTestSupport.h"

namespace
{
// Runs texts with known secrets through the masking functions, first directly and then inside
// complete messages. The constants are shared by both tests: the secrets list is searched for in
// the masked text and also handed to a Python script as a file. Messages are composed and written
// to the outbox one after another, then a single script run reads them all, and its output is cut
// back into one block per case in the same order. A last test checks the argument list for the
// mail program.
const char* const g_pszSETTINGS = "<?xml version=\"1.0\"?>\n<Zurezade><Accounts><Account><Username>alice</Username>"
                                  "<Password>Sekr3t-Pw</Password><Security><SrtpPsk>PskKeyValue42</SrtpPsk></Security>"
                                  "<Presence><Password/></Presence></Account></Accounts>"
                                  "<ProvisioningPassword>ProvPw99</ProvisioningPassword></Zurezade>\n";
// Covers the forms a secret takes here: a quoted response, an unquoted one under a lower-case
// header name, and an inline key followed by "|" parameters. The Subject line holds the same
// response= text outside an authorization header and has to survive.
const char* const g_pszSIP_TRACE =
    "REGISTER sip:example.org SIP/2.0\r\n"
    "Authorization: Digest username=\"alice\", realm=\"example.org\", nonce=\"abc\", "
    "response=\"0123456789abcdef0123456789abcdef\", algorithm=MD5\r\n"
    "proxy-authorization: Digest username=\"alice\",response=fedcba9876543210fedcba9876543210\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4\r\n"
    "Subject: response=\"kept-in-other-headers\"\r\n";
// Holds every secret of the two texts above, three from each. A secret added to a text but not
// here would go unchecked.
const char* const g_apszSECRETS[] = {"Sekr3t-Pw",
                                     "PskKeyValue42",
                                     "ProvPw99",
                                     "0123456789abcdef0123456789abcdef",
                                     "fedcba9876543210fedcba9876543210",
                                     "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz"};

// Standard error is not captured, so it cannot mix with the text that is parsed later. If the
// command cannot be run, the result is empty and the search for the first message fails.
std::string Output(const std::string& rstrCommand)
{
    std::string strOut;
    std::unique_ptr<FILE, int (*)(FILE*)> pPipe(popen(rstrCommand.c_str(), "r"), &pclose);
    char ac[4096];
    size_t u;
    while (pPipe && (u = fread(ac, 1, sizeof(ac), pPipe.get())) > 0)
    {
        strOut.append(ac, u);
    }
    return strOut;
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next line uses it.
void Write(const std::string& rstrPath, const std::string& rstrText)
{
    std::ofstream(rstrPath, std::ios::binary) << rstrText;
}
}  // namespace

TEST(SupportMail, SecretsAreMaskedAndTheRestKept)
{
    const std::string strSettings = supportmail::RedactSettings(g_pszSETTINGS);
    const std::string strTrace = supportmail::RedactTrace(g_pszSIP_TRACE);
    for (const char* pszSecret : g_apszSECRETS)
    {
        EXPECT_EQ(std::string::npos, strSettings.find(pszSecret)) << pszSecret;
        EXPECT_EQ(std::string::npos, strTrace.find(pszSecret)) << pszSecret;
    }
    EXPECT_NE(std::string::npos, strSettings.find("<Password>***</Password>"));
    // An element closed in itself has no value. Masking must not run on from it to a later closing
    // tag.
    EXPECT_NE(std::string::npos, strSettings.find("<Presence><Password/></Presence>"));
    EXPECT_NE(std::string::npos, strSettings.find("<Username>alice</Username>"));
    // Only the text between the quotes is replaced; the parameter after it and the line end stay.
    EXPECT_NE(std::string::npos, strTrace.find("response=\"***\", algorithm=MD5\r\n"));
    EXPECT_NE(std::string::npos, strTrace.find("inline:***|2^20|1:4\r\n"));
    EXPECT_NE(std::string::npos, strTrace.find("Subject: response=\"kept-in-other-headers\""));
    // Input that ends inside a tag or a value stays within the text.
    EXPECT_EQ("<Password", supportmail::RedactSettings("<Password"));
    // Without a closing tag the value reaches to the end of the text: "abc" is masked and no tag
    // is added. The open quote in the next check is treated likewise.
    EXPECT_EQ("<Password>***", supportmail::RedactSettings("<Password>abc"));
    EXPECT_EQ("Authorization: x response=\"***", supportmail::RedactTrace("Authorization: x response=\"ab"));
}

TEST(SupportMail, EachKindAttachesItsFilesInOrderAsPythonReadsThem)
{
    shell_test::CTempFolder folder;
    const std::string& rstrDir = folder.Path();
    // The trace files carry the prefix that is passed to Compose below, while the attachments are
    // expected under names without it, such as SipTraces.txt.
    Write(rstrDir + "/ZurezadeSettings.xml", g_pszSETTINGS);
    Write(rstrDir + "/Kavelo-vumo_SipTraces.txt", g_pszSIP_TRACE);
    Write(rstrDir + "/Kavelo-vumo_SipTraces.bak", "");  // empty: left out
    Write(rstrDir + "/Kavelo-vumo_Traces.txt", "app trace\n");
    Write(rstrDir + "/Kavelo-vumo_Traces.bak", "older app trace\n");
    // No case expects this file as a part, and its content is on the list of secrets given to the
    // script.
    Write(rstrDir + "/kavelophone.enc", "KEYFILE");

    struct SCase
    {
        int nKind;
        const char* pszParts;
    };
    // Each string is the full list of parts in order, starting with the one marked "-". Kind 1 has
    // no backup because that file is empty, kind 2 has both files because neither is empty, and
    // kind 5 attaches nothing.
    const SCase astCases[] = {
        {0, "part text/plain -\npart text/plain ZurezadeSettings.xml\npart text/plain SipTraces.txt\n"},
        {1, "part text/plain -\npart text/plain SipTraces.txt\n"},
        {2, "part text/plain -\npart text/plain AppTraces.txt\npart text/plain AppTracesBackup.txt\n"},
        {5, "part text/plain -\n"},
    };
    const std::string strSecrets = rstrDir + "/secrets.txt";
    {
        // The inner block closes the stream, so the list is fully written before Python opens it.
        std::ofstream out(strSecrets);
        out << "KEYFILE\n";
        for (const char* psz : g_apszSECRETS)
        {
            out << psz << "\n";
        }
    }
    std::string strCommand = "python3 " KV_TEST_SOURCE_DIR "/parse_eml.py " + strSecrets;
    long long nNow = 1797238800;  // 2026-12-14
    for (const SCase& rst : astCases)
    {
        SCOPED_TRACE(rst.nKind);
        const supportmail::SMessage stMessage = supportmail::Compose(rst.nKind, rstrDir, "Kavelo-vumo", 1 << 20, nNow);
        EXPECT_TRUE(stMessage.strCc.empty()) << "no Cc without a translation";
        // The time moves on after each write, so a message is composed and written with the same
        // second but no two cases share one: the first uses 1797238800, the second 1797238801.
        const std::optional<std::string> path = supportmail::WriteToOutbox(rstrDir, stMessage, nNow++);
        ASSERT_TRUE(path.has_value());
        struct stat st = {};
        ASSERT_EQ(0, stat(path->c_str(), &st));
        // The message holds traces and settings, so only its owner may read or write it. The mask
        // keeps the nine permission bits.
        EXPECT_EQ(0600u, st.st_mode & 0777);
        strCommand += " " + *path;
    }

    // One run of Python for all: its start is slow under the sanitizers.
    const std::string strOut = Output(strCommand);
    size_t uStart = 0;
    for (const SCase& rst : astCases)
    {
        SCOPED_TRACE(rst.nKind);
        // A block has to begin exactly where the previous one ended, so unexpected output ahead of
        // the first message fails here.
        ASSERT_EQ(uStart, strOut.find("message\n", uStart)) << strOut;
        // Searching from uStart + 1 skips the current heading, which is 8 characters long. With
        // blocks at 0 and 120, the text is the 112 characters from 8 on; the last block ends with
        // the output.
        size_t uEnd = strOut.find("message\n", uStart + 1);
        uEnd = uEnd == std::string::npos ? strOut.size() : uEnd;
        const std::string strMessage = strOut.substr(uStart + 8, uEnd - uStart - 8);
        uStart = uEnd;
        EXPECT_EQ(0u, strMessage.find("type multipart/mixed\ncc no\nsubject ")) << strMessage;
        EXPECT_TRUE(std::regex_search(strMessage, std::regex("subject [^\n]*[0-9]{14}"))) << strMessage;
        const size_t uParts = strMessage.find("part ");
        ASSERT_NE(std::string::npos, uParts) << strMessage;
        // The whole remainder is compared, so an extra, missing or reordered part fails, as does
        // any additional line from the script.
        EXPECT_EQ(rst.pszParts, strMessage.substr(uParts)) << "no secret in any part";
    }
}

TEST(SupportMail, TheMailProgramGetsAnArgumentListWithTheMessageFile)
{
    supportmail::SMessage st;
    st.strTo = "Support <s@example.org>";
    // The shell characters must arrive unchanged within one list element, while the line break
    // becomes a space.
    st.strSubject = "Subject; rm -rf ~\nX";
    st.strBody = "body";
    const std::vector<std::string> vec = supportmail::XdgEmailArguments(st, "/tmp/x/support.eml");
    const std::vector<std::string> vecExpected = {
        "--utf8", "--subject", "Subject; rm -rf ~ X", "--body",
        "body",   "--attach",  "/tmp/x/support.eml",  "Support <s@example.org>"};
    EXPECT_EQ(vecExpected, vec);
}
