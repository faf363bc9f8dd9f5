/*
 * Checks the single values of the settings and trace documents through the store's getters and
 * setters: defaults for what is absent, limits for what is malformed, and what ends up in the
 * file. Most tests write a small document, start the fixture's store on it, then compare what the
 * getters return with the serialized document or the saved file. The distinction matters because a
 * value can be filled in or changed in memory well before a save puts it on disk.
 */
#include <gtest/gtest.h>

#include <string>

#include "ConfigTestSupport.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Xml/CXmlElement.h"
#include "ZevEngine/Config/CZezuzSettings.h"

namespace
{
using namespace config_test;

class CStoreValues : public ::testing::Test
{
protected:
    // Loads both files, so a test writes its own documents before calling this; files it leaves
    // out are created with their defaults.
    QvResult Start()
    {
        return m_store.InitializeSettings(CString(m_dir.Path().c_str()), CString(Settings().c_str()),
                                          CString(Trace().c_str()), CString(""), CString(""), true);
    }
    std::string Settings() { return m_dir / "ZurezadeSettings.xml"; }
    std::string Trace() { return m_dir / "TraceSettings.xml"; }
    // Gives the document as the store holds it now, including defaults filled in while loading,
    // without touching the disk.
    std::string Serialized()
    {
        CBlob data;
        m_store.SerializeZurezadeSettings(data);
        return std::string(reinterpret_cast<const char*>(data.GetData()), data.GetSize());
    }
    // The size element is present but empty, which lets a test check the default for an empty
    // value apart from that for a missing one.
    std::string TraceDocument(const std::string& rNodes)
    {
        return "<?xml version=\"1.0\"?><Kavelo-vumoTraceSettings version=\"2\"><SyslogAddress>10.0.0.1"
               "</SyslogAddress><MaximumFileSizeKB></MaximumFileSizeKB>" +
               rNodes + "</Kavelo-vumoTraceSettings>";
    }
    static std::string Node(const std::string& rPath, bool bEnabled)
    {
        return "<Node><Path>" + rPath + "</Path><Enabled>" + (bEnabled ? "1" : "0") +
               "</Enabled><ApplyRecursively>1</ApplyRecursively></Node>";
    }

    CTempDir m_dir;
    CZezuzSettings m_store;
};

// The document has hardly more than its root, so nearly every value read here must come from the
// defaults. These are also entered into the document, not just returned.
TEST_F(CStoreValues, OlderFilesGainMissingValuesWithTheirDefaults)
{
    WriteWhole(Settings(), "<Kavelo-vumoSettings version=\"7\"><Network/></Kavelo-vumoSettings>");
    ASSERT_EQ(resS_OK, Start());
    EXPECT_TRUE(m_store.IsServerUnreachableWarningEnabled());
    EXPECT_EQ(60u, m_store.GetGreyListingMinDurationS());
    EXPECT_EQ(900u, m_store.GetGreyListingMaxDurationS());
    EXPECT_EQ(2, m_store.GetNetworkPreference());
    EXPECT_EQ(1, m_store.GetGprsConnectionPreference());
    EXPECT_TRUE(m_store.IsCallWaitingEnabled());
    EXPECT_FALSE(m_store.IsEchoCancellationEnabled());  // nothing written for it
    std::string strDoc = Serialized();
    for (const char* pszExpected :
         {"<ServerUnreachableWarning>1</ServerUnreachableWarning>", "<Min>60</Min>", "<Max>900</Max>",
          "<NetworkPreference>2</NetworkPreference>", "<EchoCancellation></EchoCancellation>"})
    {
        EXPECT_NE(std::string::npos, strDoc.find(pszExpected)) << pszExpected;
    }
    ASSERT_EQ(resS_OK, m_store.SaveZurezadeSettings());
    // Loading alone does not settle the version in the file; it is checked after the explicit
    // save.
    EXPECT_NE(std::string::npos, ReadWhole(Settings()).find("version=\"8\""));
}

// The provisioning credential is the settings' alone: empty in a new store and in the default
// document, what was set once configured (the password sealed on disk), empty again when cleared.
// The host keeps its default.
TEST_F(CStoreValues, TheProvisioningCredentialIsEmptyUntilConfigured)
{
    ASSERT_EQ(resS_OK, Start());
    EXPECT_STREQ("", m_store.GetProvisioningUser().CStr());
    EXPECT_STREQ("", m_store.GetProvisioningPassword().CStr());
    EXPECT_STREQ(CZezuzSettings::ms_pszDEFAULT_PROVISIONING_HOST, m_store.GetProvisioningHost().CStr());
    m_store.SetProvisioningUser(CString("Provider-7"));
    m_store.SetProvisioningPassword(CString("Zq8-secret"));
    ASSERT_EQ(resS_OK, m_store.SaveZurezadeSettings());
    // The password must not appear in the file as typed, while the second store below must still
    // read it back.
    EXPECT_EQ(std::string::npos, ReadWhole(Settings()).find("Zq8-secret"));
    {
        CZezuzSettings reread;
        ASSERT_EQ(resS_OK, reread.InitializeSettings(CString(m_dir.Path().c_str()), CString(Settings().c_str()),
                                                     CString(Trace().c_str()), CString(""), CString(""), true));
        EXPECT_STREQ("Provider-7", reread.GetProvisioningUser().CStr());
        EXPECT_STREQ("Zq8-secret", reread.GetProvisioningPassword().CStr());
    }
    m_store.SetProvisioningUser(CString(""));
    m_store.SetProvisioningPassword(CString(""));
    // Once cleared, the values read as empty and do not fall back to anything else.
    EXPECT_STREQ("", m_store.GetProvisioningUser().CStr());
    EXPECT_STREQ("", m_store.GetProvisioningPassword().CStr());
}

// The no-answer limit: absent from files of before it (and from the default document), it reads
// 120 and is written; only a whole 32-bit number counts, anything else reads as the default.
TEST_F(CStoreValues, NoAnswerLimitDefaultsTo120AndADamagedValueReadsAsTheDefault)
{
    WriteWhole(Settings(), "<Kavelo-vumoSettings version=\"8\"><Application><Features><CallWaiting>1</CallWaiting>"
                           "</Features></Application></Kavelo-vumoSettings>");
    ASSERT_EQ(resS_OK, Start());
    EXPECT_EQ(120u, m_store.GetNoAnswerLimitS());
    EXPECT_NE(std::string::npos, Serialized().find("<NoAnswerLimitS>120</NoAnswerLimitS>")) << Serialized();
    struct SCase
    {
        const char* pszStored;
        uint32_t uRead;
    };
    // 4294967295 is the largest 32-bit number and still counts. 4294967296 would wrap to 0 if cut
    // to 32 bits, and the twenty-digit number does not fit 64 bits either, so both must be caught
    // as overflow. A sign or a trailing letter spoils the whole value: 12s reads as 120, not 12.
    const SCase astCases[] = {
        {"0", 0},    {"5", 5},     {"4294967295", 4294967295u}, {"4294967296", 120}, {"99999999999999999999", 120},
        {"-1", 120}, {"12s", 120},
    };
    for (const SCase& r : astCases)
    {
        WriteWhole(Settings(),
                   std::string("<Kavelo-vumoSettings version=\"8\"><Application><Features><NoAnswerLimitS>") +
                       r.pszStored + "</NoAnswerLimitS></Features></Application></Kavelo-vumoSettings>");
        // Loads the new file into the store that is already running, so a value left from the
        // previous case would show up as a wrong result.
        m_store.LoadZurezadeSettings(false);
        EXPECT_EQ(r.uRead, m_store.GetNoAnswerLimitS()) << r.pszStored;
    }
    m_store.SetNoAnswerLimitS(7);
    EXPECT_EQ(7u, m_store.GetNoAnswerLimitS());
}

TEST_F(CStoreValues, AccessPointsAndTheirBlacklistState)
{
    WriteWhole(Settings(), "<Kavelo-vumoSettings><Network><AccessPoints>"
                           "<AccessPoint><Id>7</Id><Name>home</Name><Blacklisted>0</Blacklisted><Type>1</Type>"
                           "<Validation>3</Validation></AccessPoint><AccessPoint><Id>9</Id></AccessPoint>"
                           "</AccessPoints></Network></Kavelo-vumoSettings>");
    ASSERT_EQ(resS_OK, Start());
    CVector<CZezuzSettings::SAccessPoint> vecPoints;
    m_store.GetAccessPoints(vecPoints);
    ASSERT_EQ(2u, vecPoints.GetSize());
    EXPECT_EQ(7u, vecPoints[0].uId);
    EXPECT_STREQ("home", vecPoints[0].strName.CStr());
    EXPECT_EQ(1, vecPoints[0].nType);
    EXPECT_EQ(3, vecPoints[0].nValidation);
    // The reported state is not the stored number: Blacklisted 0 in the file reads as state 1.
    EXPECT_EQ(1, vecPoints[0].nState);
    EXPECT_EQ(9u, vecPoints[1].uId);
    // The second point has only an Id. It is still listed, with an empty name in place of the
    // missing one.
    EXPECT_STREQ("", vecPoints[1].strName.CStr());

    std::string strBefore = ReadWhole(Settings());
    m_store.SetAccessPointBlacklistState(7, CZezuzSettings::eNOT_LISTED, true);  // same state: no save
    EXPECT_EQ(strBefore, ReadWhole(Settings()));
    // The changed state is in the file right after this call, without a separate save.
    m_store.SetAccessPointBlacklistState(7, CZezuzSettings::eGREYLISTED, true);
    EXPECT_NE(std::string::npos, ReadWhole(Settings()).find("<Blacklisted>2</Blacklisted>"));
}

TEST_F(CStoreValues, TabBarItems)
{
    ASSERT_EQ(resS_OK, Start());
    CVector<int> vecItems;
    m_store.GetTabBarItems(vecItems);
    // With nothing stored the list is empty, and asking for it must not create the GUI element in
    // the document.
    EXPECT_EQ(0u, vecItems.GetSize());
    EXPECT_EQ(std::string::npos, Serialized().find("GUI"));
    CVector<int> vecSet;
    // The numbers are deliberately not in ascending order, so a list that came back sorted would
    // fail.
    vecSet.Append(4);
    vecSet.Append(2);
    vecSet.Append(9);
    m_store.SetTabBarItems(vecSet);
    m_store.GetTabBarItems(vecItems);
    ASSERT_EQ(3u, vecItems.GetSize());
    EXPECT_EQ(4, vecItems[0]);
    EXPECT_EQ(2, vecItems[1]);
    EXPECT_EQ(9, vecItems[2]);
}

TEST_F(CStoreValues, TraceNodesOfTheDefaultDocument)
{
    ASSERT_EQ(resS_OK, Start());
    CVector<CZezuzSettings::STraceNodeSetting> vecNodes;
    m_store.GetTraceNodes(vecNodes);
    ASSERT_EQ(36u, vecNodes.GetSize());
    for (unsigned i = 0; i < vecNodes.GetSize(); ++i)
    {
        // Only the first node, /Assert, starts out enabled.
        EXPECT_EQ(i == 0, vecNodes[i].bEnabled) << vecNodes[i].strPath.CStr();
        EXPECT_TRUE(vecNodes[i].bApplyRecursively);
    }
    EXPECT_STREQ("/Assert", vecNodes[0].strPath.CStr());
    EXPECT_STREQ("/Mtei/MteiDavu/DCASHandler", vecNodes[35].strPath.CStr());
    // 2048 KB, given in bytes: 2048 * 1024 = 2097152.
    EXPECT_EQ(2097152u, m_store.GetMaxTraceFileSize());
    EXPECT_STREQ("", m_store.GetTraceSyslogIpAddress().CStr());
}

// The expected counts show that the first read returns the nodes of the file, and that missing
// defaults show up from the second read on.
TEST_F(CStoreValues, TraceNodeCountsDecideWhetherDefaultsAreAdded)
{
    struct SCase
    {
        unsigned uStoredDefaults;  // the first n default nodes
        bool bExtra;               // plus one node of our own
        unsigned uFirstRead;
        unsigned uSecondRead;
    };
    // With 34 defaults and one extra node, the first read gives 35; the two missing defaults then
    // bring it to 37. Starting from none, the second read finds the empty node plus 36 defaults,
    // again 37.
    const SCase astCases[] = {
        {35, false, 35, 36},
        {36, true, 37, 37},
        {0, false, 0, 37},  // the first lookup leaves one empty node behind
        {34, true, 35, 37},
    };
    // The default paths, in order.
    std::vector<std::string> vecPaths;
    {
        // Takes the default paths from a store started in an empty folder, so the test keeps no
        // list of its own that could go out of date.
        CTempDir dir;
        CZezuzSettings store;
        store.InitializeSettings(CString(dir.Path().c_str()), CString((dir / "s.xml").c_str()),
                                 CString((dir / "t.xml").c_str()), CString(""), CString(""), true);
        CVector<CZezuzSettings::STraceNodeSetting> vec;
        store.GetTraceNodes(vec);
        for (unsigned i = 0; i < vec.GetSize(); ++i)
        {
            vecPaths.push_back(vec[i].strPath.CStr());
        }
    }
    for (const SCase& rst : astCases)
    {
        // Each case gets a new folder and a new store, because the reads themselves add nodes and
        // would change the counts of the next case.
        CTempDir dir;
        std::string strNodes;
        for (unsigned i = 0; i < rst.uStoredDefaults; ++i)
        {
            strNodes += Node(vecPaths[i], false);
        }
        if (rst.bExtra)
        {
            strNodes += Node("/Mine", true);
        }
        WriteWhole(dir / "t.xml", TraceDocument(strNodes));
        CZezuzSettings store;
        ASSERT_EQ(resS_OK, store.InitializeSettings(CString(dir.Path().c_str()), CString((dir / "s.xml").c_str()),
                                                    CString((dir / "t.xml").c_str()), CString(""), CString(""), true));
        CVector<CZezuzSettings::STraceNodeSetting> vec;
        store.GetTraceNodes(vec);
        EXPECT_EQ(rst.uFirstRead, vec.GetSize()) << rst.uStoredDefaults;
        // The same vector is passed again and must be refilled, not extended: the first case
        // expects 36 here, not 35 + 36.
        store.GetTraceNodes(vec);
        EXPECT_EQ(rst.uSecondRead, vec.GetSize()) << rst.uStoredDefaults;
    }
}

TEST_F(CStoreValues, TraceNodeEditsAndSizes)
{
    // Starts without a single trace node, so each node found later comes from a lookup or from the
    // calls below.
    WriteWhole(Trace(), TraceDocument(""));
    ASSERT_EQ(resS_OK, Start());
    EXPECT_STREQ("10.0.0.1", m_store.GetTraceSyslogIpAddress().CStr());
    // An empty size reads as the default and is written back.
    EXPECT_EQ(2097152u, m_store.GetMaxTraceFileSize());
    m_store.SaveTracesSettings();
    EXPECT_NE(std::string::npos, ReadWhole(Trace()).find("<MaximumFileSizeKB>2048</MaximumFileSizeKB>"));
    struct SSize
    {
        uint32_t uSet;
        uint32_t uRead;
    };
    // Sizes are set in bytes but kept in whole KB, rounded down: 1536 / 1024 gives 1, which reads
    // back as 1024, and 1000 gives 0.
    for (const SSize& rst : {SSize{1048576, 1048576}, SSize{1000, 0}, SSize{1536, 1024}})
    {
        m_store.SetMaxTraceFileSize(rst.uSet);
        EXPECT_EQ(rst.uRead, m_store.GetMaxTraceFileSize()) << rst.uSet;
    }

    // Only SyslogAddress and the size: the lookup leaves one empty node behind.
    EXPECT_FALSE(m_store.IsTraceNodeDefined(CString("/Assert"), nullptr));
    // Setting a state does not create the node; the path has to be added first.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_store.SetTraceNodeState(CString("/Assert"), true));
    EXPECT_EQ(resS_OK, m_store.AddTraceNode(CString("/Assert"), false));
    // A path may be added only once, even when the second call asks for another state.
    EXPECT_EQ(resFE_DUPLICATE, m_store.AddTraceNode(CString("/Assert"), true));
    EXPECT_EQ(resS_OK, m_store.SetTraceNodeState(CString("/Assert"), true));
    CXmlElement* pPath = nullptr;
    // On success the caller receives the node's Path element and not the node itself. Passing
    // null, as above, asks only whether the path is defined.
    EXPECT_TRUE(m_store.IsTraceNodeDefined(CString("/Assert"), &pPath));
    ASSERT_NE(nullptr, pPath);
    EXPECT_STREQ("Path", pPath->GetName());
    m_store.SaveTracesSettings();
    std::string strFile = ReadWhole(Trace());
    // The match includes the line feed and tabs, so it also ties the enabled state to this very
    // node.
    EXPECT_NE(std::string::npos, strFile.find("<Path>/Assert</Path>\n\t\t<Enabled>1</Enabled>")) << strFile;
    // The empty node left by the lookup is part of the document and is therefore saved with it.
    EXPECT_NE(std::string::npos, strFile.find("<Path></Path>")) << strFile;
}
}  // namespace
