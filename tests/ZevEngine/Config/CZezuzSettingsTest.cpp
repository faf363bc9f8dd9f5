/*
 * Drives the settings store against real files in a temporary folder and checks what it reads,
 * writes, moves aside or refuses. The shared fixture names the paths and starts a store on them,
 * so a second store started on the same folder plays the part of a program restart. Secrets found
 * in a saved file are opened by a separate Python script with the key file, so the stored form is
 * not judged by the code that wrote it. The later parts feed a table of file and backup states
 * through one parameterized test, then cover folder permissions, saves cut off by a kill, saves
 * beside a reading thread, and the cost of many attributes.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "ConfigTestSupport.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Xml/CXmlElement.h"
#include "ZevEngine/Config/CSettingsFiles.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/Config/CZezuzSettingsHelper.h"

namespace
{
using namespace config_test;

const std::string g_strDATA = std::string(KV_TEST_DATA) + "/zevengine/";

// Builds a version 7 document, one older than the version 8 a save writes. The accounts text goes
// in unescaped, so it must be well-formed XML by itself. The dial mode serves as a label that
// later tells which document was loaded.
std::string SettingsDocument(const std::string& rAccounts, const char* pszDialMode = "0")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<Kavelo-vumoSettings version=\"7\"><Application><DialMode>" +
           std::string(pszDialMode) + "</DialMode></Application><Accounts>" + rAccounts +
           "</Accounts></Kavelo-vumoSettings>";
}

// Meant for hex text, where both cases mean the same bytes but string comparison would tell them
// apart.
std::string Upper(std::string s)
{
    for (char& c : s)
    {
        c = static_cast<char>(toupper(c));
    }
    return s;
}

// Every "<Password...>value</Password>" or SrtpPsk element of a file: (marked, value).
std::vector<std::pair<bool, std::string>> StoredSecrets(const std::string& rFile,
                                                        std::vector<const char*> vecNames = {"Password", "SrtpPsk"})
{
    // Results are grouped by element name, then in file order: the Password entries come first,
    // then the SrtpPsk entries. Tests that take index 0 or walk the list beside their own table
    // depend on this.
    std::vector<std::pair<bool, std::string>> vec;
    for (const char* pszName : vecNames)
    {
        // The tag is searched without its closing '>' so that elements with attributes match too.
        // A closing tag does not match because of its slash. For <Password
        // Cipher="2">AB</Password> the entry becomes (true, "AB").
        std::string strOpen = std::string("<") + pszName;
        for (size_t uAt = rFile.find(strOpen); uAt != std::string::npos; uAt = rFile.find(strOpen, uAt + 1))
        {
            size_t uEndTag = rFile.find('>', uAt);
            std::string strTag = rFile.substr(uAt, uEndTag - uAt);
            // A self-closed element has no text and no closing tag. It is still counted, as an
            // unmarked empty value, so that positions keep matching the accounts.
            if (strTag.back() == '/')
            {
                vec.push_back({false, ""});
                continue;
            }
            // The first "</" after the opening tag ends the value, which holds because these
            // elements contain only text.
            size_t uClose = rFile.find("</", uEndTag);
            vec.push_back(
                {strTag.find("Cipher=\"2\"") != std::string::npos, rFile.substr(uEndTag + 1, uClose - uEndTag - 1)});
        }
    }
    return vec;
}

class CSettingsStore : public ::testing::Test
{
protected:
    std::string SettingsPath() { return m_dir / "ZurezadeSettings.xml"; }
    std::string TracePath() { return m_dir / "TraceSettings.xml"; }
    std::string KeyPath() { return m_dir / "ZurezadeSettings.key"; }

    // Reads or creates the files in m_dir, so a test that needs certain contents must write them
    // before this call. It may be called for several stores on one folder in turn.
    QvResult Initialize(CZezuzSettings& rStore)
    {
        return rStore.InitializeSettings(CString(m_dir.Path().c_str()), CString(SettingsPath().c_str()),
                                         CString(TracePath().c_str()), CString("kavelophone.enc"),
                                         CString((m_dir / "Application_Settings.enc").c_str()), true);
    }

    std::string OpenWithPython(const std::string& rHex)
    {
        std::string s = RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/open_gcm.py' '" + KeyPath() + "' " + rHex);
        s = s.substr(0, s.find('\n'));
        if (s == "FAIL")
        {
            return s;
        }
        std::string strBytes;
        // Two digits make one byte, so "6162" gives "ab". Hex output lets values with spaces,
        // UTF-8 or control bytes pass through the shell unchanged.
        for (size_t i = 0; i + 1 < s.size(); i += 2)
        {
            strBytes += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
        }
        return strBytes;
    }

    // GoogleTest builds a new fixture object for each test, so each test gets a folder object of
    // its own.
    CTempDir m_dir;
};

// Compares whole files, so a change in indentation, order or line ends of the default documents
// fails here as well as a changed value.
TEST_F(CSettingsStore, FirstStartWritesTheExactDefaultDocumentsPrivately)
{
    CZezuzSettings store;
    // Missing files on a first start are the normal case and must give plain success, not the
    // warning that damage gives.
    ASSERT_EQ(resS_OK, Initialize(store));
    EXPECT_EQ(ReadWhole(g_strDATA + "ZurezadeSettings.default.xml"), ReadWhole(SettingsPath()));
    EXPECT_EQ(ReadWhole(g_strDATA + "TraceSettings.default.xml"), ReadWhole(TracePath()));
    EXPECT_TRUE(XmllintAccepts(SettingsPath()));
    EXPECT_TRUE(XmllintAccepts(TracePath()));
    EXPECT_EQ(0600u, ModeOf(SettingsPath()));
    EXPECT_EQ(0600u, ModeOf(TracePath()));
    // A backup holds an earlier document, and on a first start there is none to keep.
    EXPECT_FALSE(FileExists(SettingsPath() + ".back"));
    EXPECT_FALSE(FileExists(TracePath() + ".back"));
    // No secret was written, so no key either.
    EXPECT_FALSE(FileExists(KeyPath()));
}
}  // namespace

namespace
{
// ---- Cipher table: files of the old form load right, then hold only sealed values ----
TEST_F(CSettingsStore, OldAndPlainSecretsLoadAndAreResealedInTheFileAndItsBackup)
{
    struct SCase
    {
        const char* pszName;
        std::string strPassword;  // the user's value
        bool bStoredEnciphered;   // in the old form in the file, else plain
    };
    // The lengths lie around the 16-byte cipher block: 5 needs padding, 16 fills one block
    // exactly, 17 spills into a second. The plain hex case is 32 digits long, just like one
    // enciphered block, and must still come back as typed.
    const SCase astCases[] = {
        {"empty", "", false},
        {"five", "abcde", true},
        {"sixteen", "0123456789abcdef", true},
        {"seventeen", "0123456789abcdefg", true},
        {"plain 1234", "1234", false},
        {"plain hex", "0123456789ABCDEF0123456789ABCDEF", false},
        {"utf-8", "p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac", true},
    };
    std::string strAccounts;
    for (const SCase& rst : astCases)
    {
        std::string strStored = rst.strPassword;
        if (rst.bStoredEnciphered)
        {
            std::string strPadded = rst.strPassword;
            // openssl runs with -nopad and so accepts only whole blocks; zero bytes fill the last
            // one. 5 bytes grow to 16, 17 grow to 32, and 16 stay as they are.
            while (strPadded.size() % 16 != 0)
            {
                strPadded += '\0';
            }
            WriteWhole(m_dir / "plain", strPadded);
            std::string strCipher = RunCommand("openssl enc -aes-128-cbc -K 5a3c91e07b2d48f6c1e95a07d3b6248f "
                                               "-iv 00000000000000000000000000000000 -nopad -in '" +
                                               m_dir / "plain" + "' | od -An -tx1 | tr -d ' \\n'");
            // od prints lower-case digits, while the old form is written here in upper case.
            strStored = Upper(strCipher);
        }
        strAccounts +=
            "<Account><Name>" + std::string(rst.pszName) + "</Name><Password>" + strStored + "</Password></Account>";
    }
    // The helper file holds the last enciphered password in plain text and is no part of the
    // store, so it goes before the store starts.
    unlink((m_dir / "plain").c_str());
    WriteWhole(SettingsPath(), SettingsDocument(strAccounts));

    {
        CZezuzSettings store;
        // Any success code will do here, because the point is what was loaded; the exact code is
        // checked on the second start.
        ASSERT_TRUE(QV_SUCCEEDED(Initialize(store)));
        CVector<CZezuzAccountSettings*> vecActive;
        CVector<CZezuzAccountSettings*> vecOthers;
        store.GetAccountsList(vecActive, vecOthers);
        // None of these accounts is marked as enabled, so they are expected in the second list, in
        // file order. The loop below pairs them with the table by index.
        ASSERT_EQ(sizeof(astCases) / sizeof(astCases[0]), vecOthers.GetSize());
        for (unsigned i = 0; i < vecOthers.GetSize(); ++i)
        {
            EXPECT_EQ(astCases[i].strPassword, std::string(vecOthers[i]->GetPassword().CStr())) << astCases[i].pszName;
        }
        // The accounts handed out by GetAccountsList are given back here, before the store goes
        // out of scope.
        CZezuzSettings::ReleaseAccounts(vecOthers);
    }

    ASSERT_TRUE(FileExists(KeyPath()));
    EXPECT_EQ(0600u, ModeOf(KeyPath()));
    EXPECT_EQ(32u, ReadWhole(KeyPath()).size());
    // The backup is checked as strictly as the main file, since a copy of the old document left
    // there would still show the passwords in their former form.
    for (const std::string& rPath : {SettingsPath(), SettingsPath() + ".back"})
    {
        std::string strFile = ReadWhole(rPath);
        ASSERT_TRUE(XmllintAccepts(rPath)) << rPath;
        std::vector<std::pair<bool, std::string>> vecSecrets = StoredSecrets(strFile);
        // The count also shows that no SrtpPsk element was added to accounts that came without
        // one, as StoredSecrets would list those too.
        ASSERT_EQ(sizeof(astCases) / sizeof(astCases[0]), vecSecrets.size()) << rPath;
        for (size_t i = 0; i < vecSecrets.size(); ++i)
        {
            // An empty password has nothing to seal, so it must stay empty and unmarked.
            if (astCases[i].strPassword.empty())
            {
                EXPECT_EQ(std::make_pair(false, std::string()), vecSecrets[i]) << rPath;
                continue;
            }
            EXPECT_TRUE(vecSecrets[i].first) << rPath << " " << astCases[i].pszName;
            EXPECT_EQ(astCases[i].strPassword, OpenWithPython(vecSecrets[i].second)) << astCases[i].pszName;
        }
    }

    // The next start reads the sealed values and rewrites nothing.
    std::string strBefore = ReadWhole(SettingsPath());
    CZezuzSettings store;
    // Plain success rather than a warning: values that are already sealed need no further work.
    ASSERT_EQ(resS_OK, Initialize(store));
    EXPECT_EQ(strBefore, ReadWhole(SettingsPath()));
    CVector<CZezuzAccountSettings*> vecActive;
    CVector<CZezuzAccountSettings*> vecOthers;
    store.GetAccountsList(vecActive, vecOthers);
    ASSERT_EQ(sizeof(astCases) / sizeof(astCases[0]), vecOthers.GetSize());
    for (unsigned i = 0; i < vecOthers.GetSize(); ++i)
    {
        EXPECT_EQ(astCases[i].strPassword, std::string(vecOthers[i]->GetPassword().CStr()));
    }
    CZezuzSettings::ReleaseAccounts(vecOthers);
}

// Covers the life of a damaged secret: it reads as empty with a warning, survives a save
// unchanged, and gives way only when a new value is set.
TEST_F(CSettingsStore, ASealedValueThatDoesNotAuthenticateReadsEmptyAndIsKeptAsStored)
{
    {
        CZezuzSettings store;
        ASSERT_EQ(resS_OK, Initialize(store));
        CZezuzAccountSettings* pAccount = store.AddAndCommitAccount();
        pAccount->SetPassword("hunter2");
        pAccount->Release();
        ASSERT_EQ(resS_OK, store.SaveZurezadeSettings());
    }
    std::string strFile = ReadWhole(SettingsPath());
    std::vector<std::pair<bool, std::string>> vecSecrets = StoredSecrets(strFile);
    ASSERT_FALSE(vecSecrets.empty());
    std::string strSealed = vecSecrets[0].second;
    std::string strDamaged = strSealed;
    // Swaps the last digit for one that surely differs: A becomes B, anything else becomes A.
    // Length and XML stay intact, so this one value is the only damage.
    strDamaged[strDamaged.size() - 1] = strDamaged.back() == 'A' ? 'B' : 'A';
    strFile.replace(strFile.find(strSealed), strSealed.size(), strDamaged);
    WriteWhole(SettingsPath(), strFile);

    CTraceLines::Instance().Clear();
    CZezuzSettings store;
    // One secret that cannot be opened does not condemn the document; the account is still loaded,
    // and the caller learns of the damage from the warning.
    EXPECT_EQ(resSW_WARNING, Initialize(store));
    EXPECT_TRUE(CTraceLines::Instance().Contains("does not authenticate"));
    // The trace may report the failure but must not carry the password.
    EXPECT_FALSE(CTraceLines::Instance().Contains("hunter2"));
    CVector<CZezuzAccountSettings*> vecActive;
    CVector<CZezuzAccountSettings*> vecOthers;
    store.GetAccountsList(vecActive, vecOthers);
    ASSERT_EQ(1u, vecOthers.GetSize());
    EXPECT_STREQ("", vecOthers[0]->GetPassword().CStr());
    // A save writes the stored text back unchanged.
    ASSERT_EQ(resS_OK, store.SaveZurezadeSettings());
    // Looks for the damaged text itself. Had the save sealed the empty value that readers see, the
    // stored text would be lost for good.
    EXPECT_NE(std::string::npos, ReadWhole(SettingsPath()).find(strDamaged));
    // A new value replaces it.
    vecOthers[0]->SetPassword("new one");
    ASSERT_EQ(resS_OK, store.SaveZurezadeSettings());
    std::vector<std::pair<bool, std::string>> vecAfter = StoredSecrets(ReadWhole(SettingsPath()));
    // Setting a value drops the kept text, and the new one is sealed so that it opens with the
    // same key file.
    EXPECT_EQ("new one", OpenWithPython(vecAfter[0].second));
    CZezuzSettings::ReleaseAccounts(vecOthers);
}

// Sealing must work on a copy. If a save changed the live tree, accounts in use would hand out
// cipher text as their password.
TEST_F(CSettingsStore, SavingSealsACopyAndLeavesTheTreePlain)
{
    CZezuzSettings store;
    ASSERT_EQ(resS_OK, Initialize(store));
    CZezuzAccountSettings* pFirst = store.AddAndCommitAccount();
    CZezuzAccountSettings* pSecond = store.AddAndCommitAccount();
    pFirst->SetPassword("s3cret");
    // New accounts get their own random pre-shared key.
    CXmlElement* pPsk1 =
        CZezuzSettingsHelper::FindChildElement(pFirst->GetXmlElement(), 0, "Security", "SrtpPsk", nullptr);
    CXmlElement* pPsk2 =
        CZezuzSettingsHelper::FindChildElement(pSecond->GetXmlElement(), 0, "Security", "SrtpPsk", nullptr);
    ASSERT_NE(nullptr, pPsk1);
    ASSERT_NE(nullptr, pPsk2);
    std::string strPsk1 = pPsk1->GetValue();
    // 64 hex digits make a key of 32 bytes.
    EXPECT_EQ(64u, strPsk1.size());
    EXPECT_NE(strPsk1, std::string(pPsk2->GetValue()));
    // A new account must not receive this fixed value as its key.
    EXPECT_NE("E4B7C29A51F03D86A7E24B91C5D06F38B2A94E71D83C5F062B9E7A14C3D85F6E", strPsk1);

    ASSERT_EQ(resS_OK, store.SaveZurezadeSettings());
    EXPECT_STREQ("s3cret", pFirst->GetPassword().CStr());
    // pPsk1 was fetched before the save and is read again after it, so the save must neither
    // replace the element nor alter its value.
    EXPECT_EQ(strPsk1, std::string(pPsk1->GetValue()));
    std::string strFile = ReadWhole(SettingsPath());
    EXPECT_EQ(std::string::npos, strFile.find("s3cret"));
    EXPECT_EQ(std::string::npos, strFile.find(strPsk1));
    for (const auto& rSecret : StoredSecrets(strFile))
    {
        // Each secret is either marked as sealed or empty; a plain value that is neither fails
        // here.
        EXPECT_TRUE(rSecret.first || rSecret.second.empty());
    }
    // Index 0 is the account added first. The opened text is brought to upper case, the form in
    // which the tree holds the key.
    EXPECT_EQ(strPsk1, Upper(OpenWithPython(StoredSecrets(strFile, {"SrtpPsk"})[0].second)));
    EXPECT_NE(std::string::npos, strFile.find("version=\"8\""));
    pFirst->Release();
    pSecond->Release();
}
}  // namespace

namespace
{
// ---- Load matrix: the file and its backup in every state ----
enum EState
{
    eMISSING,
    eEMPTY,
    eTRUNCATED,
    eUNREADABLE,  // a folder in its place: open succeeds, reading is refused
    eVALID,
    eLONGEST_VALUE,  // valid, with a value of the longest text a CString holds
    eLONG_VALUE,     // well-formed, with a value one character longer
    eLARGEST,        // valid, as long as a document may be (line feeds after the root)
    eTOO_LARGE,      // the same, one byte longer
    eHUGE            // valid at its start, then sparse to 200 MB
};

// One row of the matrix: the state of both files before the start, then the result, the value in
// use and the number of files moved aside. For a refused start the dial mode is left empty and not
// looked at.
struct SLoadCase
{
    EState eMain;
    EState eBack;
    QvResult resExpected;
    const char* pszDialMode;  // the value in use afterwards; "0" for the defaults
    int nCorruptMain;         // files moved aside
    int nCorruptBack;
};

// Puts one file into the given state. The dial mode matters only for the states built around a
// complete document; the others ignore it.
void Place(const std::string& rPath, EState eState, const char* pszDialMode)
{
    switch (eState)
    {
    case eMISSING: break;
    case eEMPTY: WriteWhole(rPath, ""); break;
    // The declaration line takes 56 characters and the root's opening tag 33, so 90 characters end
    // on the '<' of the first child element.
    case eTRUNCATED: WriteWhole(rPath, SettingsDocument("").substr(0, 90)); break;
    case eUNREADABLE: mkdir(rPath.c_str(), 0700); break;
    case eVALID: WriteWhole(rPath, SettingsDocument("", pszDialMode)); break;
    case eLONGEST_VALUE:
    case eLONG_VALUE:
    {
        // Sits right on the limit for one state and one past it for the other, so an off-by-one in
        // the check fails one of the two rows.
        const size_t uLength = CString::uCSTRING_MAX_VALID_SIZE + (eState == eLONG_VALUE ? 1 : 0);
        WriteWhole(rPath, SettingsDocument("<Account><Username>" + std::string(uLength, 'a') + "</Username></Account>",
                                           pszDialMode));
        break;
    }
    case eLARGEST:
    case eTOO_LARGE:
    {
        std::string strDocument = SettingsDocument("", pszDialMode);
        // Line feeds after the root element are allowed in XML, so the document stays valid at any
        // length and size alone decides its fate.
        strDocument.resize(CZezuzSettings::uMAX_DOCUMENT_SIZE + (eState == eTOO_LARGE ? 1 : 0), '\n');
        WriteWhole(rPath, strDocument);
        break;
    }
    case eHUGE:
        WriteWhole(rPath, SettingsDocument("", pszDialMode));
        // Growing the file this way fills it with zero bytes without writing 200 MB to disk.
        std::filesystem::resize_file(rPath, 200u * 1024 * 1024);
        break;
    }
}

class CLoadMatrix : public CSettingsStore, public ::testing::WithParamInterface<SLoadCase>
{};

// The main file carries dial mode 7, the backup 5 and the defaults 0, so the number found
// afterwards names the source that was used.
TEST_P(CLoadMatrix, UsesTheFileElseItsBackupElseDefaultsAndNeverReadsWhatItMustNot)
{
    const SLoadCase& rst = GetParam();
    Place(SettingsPath(), rst.eMain, "7");
    Place(SettingsPath() + ".back", rst.eBack, "5");
    // Only a valid main file is compared afterwards (a huge one is not read here).
    std::string strMainBefore = rst.eMain == eVALID ? ReadWhole(SettingsPath()) : "";

    CZezuzSettings store;
    QvResult res = Initialize(store);
    EXPECT_EQ(rst.resExpected, res);
    EXPECT_EQ(rst.nCorruptMain, CountStartingWith(m_dir.Path(), "ZurezadeSettings.xml.corrupt-"));
    EXPECT_EQ(rst.nCorruptBack, CountStartingWith(m_dir.Path(), "ZurezadeSettings.xml.back.corrupt-"));
    // A refused start must change nothing: a folder standing in place of the main file is still
    // there, and the counts above show that nothing was renamed.
    if (QV_FAILED(res))
    {
        // Left alone for the user to repair.
        EXPECT_EQ(rst.eMain == eUNREADABLE, std::filesystem::is_directory(SettingsPath()));
        return;
    }
    // The value in use, through the document itself.
    CBlob data;
    // Asks the store for its document instead of reading the file, so this checks what is in use
    // and not merely what is on disk.
    ASSERT_EQ(resS_OK, store.SerializeZurezadeSettings(data));
    std::string strDoc(reinterpret_cast<const char*>(data.GetData()), data.GetSize());
    EXPECT_NE(std::string::npos, strDoc.find(std::string("<DialMode>") + rst.pszDialMode + "</DialMode>")) << strDoc;
    // After any successful start the main file exists and is well-formed, also when the value came
    // from the backup or the defaults.
    ASSERT_TRUE(FileExists(SettingsPath()));
    EXPECT_TRUE(XmllintAccepts(SettingsPath()));
    if (rst.eMain == eVALID)
    {
        // A valid file without secrets stays byte for byte the same, even though it still says
        // version 7.
        EXPECT_EQ(strMainBefore, ReadWhole(SettingsPath()));
    }
}

// Damaged files are moved aside and the next source is tried, with a warning. An unreadable main
// file ends the start at once: even a valid backup is not used and a truncated one not moved. With
// a valid main file, the state of the backup has no effect.
const SLoadCase g_astLoadCases[] = {
    {eMISSING, eMISSING, resS_OK, "0", 0, 0},           {eMISSING, eTRUNCATED, resSW_WARNING, "0", 0, 1},
    {eMISSING, eVALID, resSW_WARNING, "5", 0, 0},       {eMISSING, eUNREADABLE, resFE_REFUSED, "", 0, 0},
    {eEMPTY, eMISSING, resSW_WARNING, "0", 1, 0},       {eEMPTY, eEMPTY, resSW_WARNING, "0", 1, 1},
    {eEMPTY, eVALID, resSW_WARNING, "5", 1, 0},         {eTRUNCATED, eMISSING, resSW_WARNING, "0", 1, 0},
    {eTRUNCATED, eTRUNCATED, resSW_WARNING, "0", 1, 1}, {eTRUNCATED, eVALID, resSW_WARNING, "5", 1, 0},
    {eUNREADABLE, eMISSING, resFE_REFUSED, "", 0, 0},   {eUNREADABLE, eTRUNCATED, resFE_REFUSED, "", 0, 0},
    {eUNREADABLE, eVALID, resFE_REFUSED, "", 0, 0},     {eVALID, eMISSING, resS_OK, "7", 0, 0},
    {eVALID, eTRUNCATED, resS_OK, "7", 0, 0},           {eVALID, eVALID, resS_OK, "7", 0, 0},
    {eVALID, eUNREADABLE, resS_OK, "7", 0, 0},
};
INSTANTIATE_TEST_SUITE_P(States, CLoadMatrix, ::testing::ValuesIn(g_astLoadCases));

// Values a CString cannot hold, and documents over the size limit, are damage like any other.
const SLoadCase g_astOversizedCases[] = {
    {eLONGEST_VALUE, eVALID, resS_OK, "7", 0, 0},
    {eLONG_VALUE, eVALID, resSW_WARNING, "5", 1, 0},
    {eLONG_VALUE, eLONG_VALUE, resSW_WARNING, "0", 1, 1},
    {eLARGEST, eVALID, resS_OK, "7", 0, 0},
    {eTOO_LARGE, eVALID, resSW_WARNING, "5", 1, 0},
    {eHUGE, eVALID, resSW_WARNING, "5", 1, 0},
    {eHUGE, eHUGE, resSW_WARNING, "0", 1, 1},
    {eVALID, eHUGE, resS_OK, "7", 0, 0},
};
// Runs the same test body on the size limits. The longest value and the largest document load
// normally, and one character or byte more sends the file aside like a truncated one.
INSTANTIATE_TEST_SUITE_P(Oversized, CLoadMatrix, ::testing::ValuesIn(g_astOversizedCases));
}  // namespace

namespace
{
// ---- Folder and file safety ----
TEST_F(CSettingsStore, RefusesLinkedForeignOrSharedFoldersAndLinkedFiles)
{
    std::string strReal = m_dir / "real";
    ASSERT_EQ(0, mkdir(strReal.c_str(), 0700));
    std::string strLink = m_dir / "link";
    ASSERT_EQ(0, symlink(strReal.c_str(), strLink.c_str()));
    std::string strShared = m_dir / "shared";
    ASSERT_EQ(0, mkdir(strShared.c_str(), 0700));
    // The mode given to mkdir is cut down by the umask, so the open permissions need a separate
    // chmod.
    chmod(strShared.c_str(), 0777);
    std::string strForeign = m_dir / "foreign";
    ASSERT_EQ(0, mkdir(strForeign.c_str(), 0700));
    // Giving a folder to another user needs root rights; without them the assertion ends the test
    // here.
    ASSERT_EQ(0, chown(strForeign.c_str(), 12345, 12345));

    for (const std::string& rDir : {strLink, strShared, strForeign})
    {
        EXPECT_EQ(resFE_REFUSED, CSettingsFiles::PrepareDirectory(rDir.c_str())) << rDir;
    }
    EXPECT_EQ(resS_OK, CSettingsFiles::PrepareDirectory(strReal.c_str()));
    // Neither a nor b exists yet, and the path ends in a slash. The missing parents must be
    // created too, with the same private mode as the last folder.
    std::string strNew = m_dir / "a/b/kavelo-vumo/";
    EXPECT_EQ(resS_OK, CSettingsFiles::PrepareDirectory(strNew.c_str()));
    EXPECT_EQ(0700u, ModeOf(m_dir / "a/b/kavelo-vumo"));
    EXPECT_EQ(0700u, ModeOf(m_dir / "a"));

    // A settings file that is a link, or that others may write, is not read.
    WriteWhole(m_dir / "elsewhere.xml", SettingsDocument("", "3"));
    ASSERT_EQ(0, symlink((m_dir / "elsewhere.xml").c_str(), SettingsPath().c_str()));
    {
        CZezuzSettings store;
        EXPECT_EQ(resFE_REFUSED, Initialize(store));
    }
    // Removes only the link; the document it points to stays.
    unlink(SettingsPath().c_str());
    WriteWhole(SettingsPath(), SettingsDocument("", "3"), 0666);
    {
        CZezuzSettings store;
        EXPECT_EQ(resFE_REFUSED, Initialize(store));
    }
}

TEST(CSettingsFiles, DefaultFolderFollowsXdgConfigHomeElseHome)
{
    // The values are copied into strings because setenv and unsetenv may invalidate what getenv
    // returned.
    std::string strOldXdg = getenv("XDG_CONFIG_HOME") != nullptr ? getenv("XDG_CONFIG_HOME") : "";
    std::string strOldHome = getenv("HOME") != nullptr ? getenv("HOME") : "";
    setenv("XDG_CONFIG_HOME", "/x/config", 1);
    EXPECT_STREQ("/x/config/kavelo-vumo/", CSettingsFiles::DefaultDirectory(nullptr).CStr());
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/u", 1);
    // An empty argument counts like a null one: both ask for the default folder.
    EXPECT_STREQ("/home/u/.config/kavelo-vumo/", CSettingsFiles::DefaultDirectory("").CStr());
    // A folder given by the caller wins over the environment and only gains its trailing slash.
    EXPECT_STREQ("/data/dir/", CSettingsFiles::DefaultDirectory("/data/dir").CStr());
    if (!strOldXdg.empty())
    {
        setenv("XDG_CONFIG_HOME", strOldXdg.c_str(), 1);
    }
    setenv("HOME", strOldHome.c_str(), 1);
}

// ---- A save killed at any point leaves the old or the new document ----
TEST_F(CSettingsStore, ASaveKilledAtAnyPointLeavesTheOldOrTheNewDocument)
{
    // The two documents differ in length by 10000 bytes as well as in dial mode, so a partly
    // written or mixed file equals neither of them.
    const std::string strOld = SettingsDocument("", "1") + std::string(20000, '\n');
    const std::string strNew = SettingsDocument("", "2") + std::string(30000, '\n');
    // The fixed seed gives the same series of delays in each run, though the moment a kill lands
    // still depends on scheduling.
    std::mt19937 random(39);
    for (int i = 0; i < 150; ++i)
    {
        ASSERT_EQ(resS_OK, CSettingsFiles::SaveFile(SettingsPath().c_str(),
                                                    reinterpret_cast<const unsigned char*>(strOld.data()),
                                                    static_cast<unsigned>(strOld.size()), true));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            // The child must never leave this loop, or it would go on running the tests as a
            // second process. Only the kill ends it.
            for (;;)
            {
                // After the fork the child draws from its own copy of the generator, so its draws
                // do not shift the parent's delays.
                const std::string& rText = (random() & 1) ? strNew : strOld;
                CSettingsFiles::SaveFile(SettingsPath().c_str(), reinterpret_cast<const unsigned char*>(rText.data()),
                                         static_cast<unsigned>(rText.size()), true);
            }
        }
        usleep(static_cast<useconds_t>(random() % 3000));
        kill(pid, SIGKILL);
        int nStatus = 0;
        // Waiting until the child is gone ensures that nobody is writing while the files are read.
        waitpid(pid, &nStatus, 0);
        std::string strMain = ReadWhole(SettingsPath());
        ASSERT_TRUE(strMain == strOld || strMain == strNew) << "iteration " << i << ", " << strMain.size() << " bytes";
        if (FileExists(SettingsPath() + ".back"))
        {
            std::string strBack = ReadWhole(SettingsPath() + ".back");
            ASSERT_TRUE(strBack == strOld || strBack == strNew) << "iteration " << i;
        }
    }
}

// ---- Saving beside readers: readers only ever see the plain value ----
TEST_F(CSettingsStore, SavesBesideReadersNeverShowCipherText)
{
    // A static switch that affects the whole process, so it is turned back on below for the tests
    // that follow.
    CSettingsFiles::SetDurable(false);
    CZezuzSettings store;
    ASSERT_EQ(resS_OK, Initialize(store));
    CZezuzAccountSettings* pAccount = store.AddAndCommitAccount();
    pAccount->SetPassword("plain-value");
    // The reader fetches its account through GetActiveAccount, so the account is enabled and made
    // the active one before the thread starts.
    pAccount->Enable(true, false);
    store.UpdateActiveAccount();
    pAccount->Release();
    std::atomic<bool> bStop(false);
    std::atomic<int> nWrong(0);
    std::thread reader([&] {
        // Fetched once, so the thread reads one and the same object during the saves; a value
        // swapped even briefly would be counted.
        CZezuzAccountSettings* pActive = store.GetActiveAccount();
        while (!bStop.load())
        {
            if (pActive->GetPassword() != "plain-value")
            {
                ++nWrong;
            }
        }
    });
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ(resS_OK, store.SaveZurezadeSettings());
    }
    bStop = true;
    // The thread uses the store and both counters by reference, so it must end before they go out
    // of scope and before the result is judged.
    reader.join();
    CSettingsFiles::SetDurable(true);
    EXPECT_EQ(0, nWrong.load());
}
}  // namespace

namespace
{
// A document of many attributes loads and saves at a cost that follows its size: its attributes
// are never searched once each (the square of their number), and all of them are kept in order.
TEST_F(CSettingsStore, ManyAttributesLoadAndSaveInStepsOfTheDocumentsSize)
{
    // Searching the earlier attributes for each new one would take about 20000 * 20000 / 2, or 200
    // million steps. The bound below allows 80000.
    constexpr unsigned uCOUNT = 20000;
    std::string strText = ReadWhole(g_strDATA + "ZurezadeSettings.default.xml");
    const std::string strVersion = "version=\"8\"";
    const size_t uAt = strText.find(strVersion);
    ASSERT_NE(std::string::npos, uAt);
    std::string strAttributes;
    for (unsigned u = 0; u < uCOUNT; ++u)
    {
        strAttributes += " a" + std::to_string(u) + "=\"" + std::to_string(u) + "\"";
    }
    // Placed right after the version, inside the root's opening tag, so the additions become
    // attributes of the root element.
    strText.insert(uAt + strVersion.size(), strAttributes);
    WriteWhole(SettingsPath(), strText);

    // The counter is static and earlier tests have moved it too, so only the difference counts.
    const uint64_t uBefore = CXmlElement::AttributeSearchSteps();
    {
        CZezuzSettings store;
        ASSERT_EQ(resS_OK, Initialize(store));
        ASSERT_EQ(resS_OK, store.SaveSettings());
    }
    EXPECT_LE(CXmlElement::AttributeSearchSteps() - uBefore, 4u * uCOUNT);
    const std::string strSaved = ReadWhole(SettingsPath());
    const size_t uFirst = strSaved.find(" a0=\"0\"");
    const size_t uLast = strSaved.find(" a" + std::to_string(uCOUNT - 1) + "=\"");
    ASSERT_NE(std::string::npos, uFirst);
    ASSERT_NE(std::string::npos, uLast);
    EXPECT_LT(uFirst, uLast);
    // The first '>' after the root's name closes its opening tag, as the added values are only
    // digits. The last attribute must lie before it, so it still belongs to the root.
    EXPECT_LT(uLast, strSaved.find('>', strSaved.find("<Kavelo-vumoSettings")));
}
}  // namespace
