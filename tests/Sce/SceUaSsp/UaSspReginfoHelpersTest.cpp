// Which contact of a reg-info document is this device's, and what its state and event ask of the
// registration: RFC 3680's example with this device's contact changed case by case.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/AssertRecorder.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Xml/CXmlParserExpat.h"
#include "Sce/SceUaSsp/UaSspReginfoHelpers.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "support/FrameworkModules.h"

namespace
{
// A file that cannot be opened gives an empty string, which then shows up as a failed search in
// Replaced().
std::string ExampleDocument()
{
    std::ifstream in(std::string(KV_TEST_DATA) + "/sip/rfc3680-reginfo.xml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Changes the first occurrence only, in its own copy of the text. A search text that is absent
// fails the test without ending it, and the document comes back unchanged; otherwise a row could
// pass on an unedited example.
std::string Replaced(std::string strText, const std::string& rstrFrom, const std::string& rstrTo)
{
    const size_t uPos = strText.find(rstrFrom);
    EXPECT_NE(std::string::npos, uPos) << rstrFrom;
    if (uPos != std::string::npos)
    {
        strText.replace(uPos, rstrFrom.size(), rstrTo);
    }
    return strText;
}

class UaSspReginfoHelpers : public ::testing::Test
{
protected:
    test_support::CAssertWatch m_assertWatch;
    // The modules come up before the URIs are parsed, and the assert watch starts last, once the
    // fixture is complete. TearDown() deletes the URIs while the modules are still up, then
    // finalizes these in reverse order.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        ASSERT_EQ(resS_OK, InitializeCHeaderDefinition());
        ASSERT_EQ(resS_OK, InitializeCXmlParserExpat());
        m_pAor = NewUri("sip:user@example.com");
        m_pContact = NewUri("sip:user@pc887.example.com");
        ASSERT_NE(nullptr, m_pAor);
        ASSERT_NE(nullptr, m_pContact);
        m_assertWatch.Start();
    }
    void TearDown() override
    {
        delete m_pAor;
        delete m_pContact;
        FinalizeCXmlParserExpat();
        FinalizeCHeaderDefinition();
        test_support::FinalizeBaseModules();
        m_assertWatch.Check();
    }
    // The result of the parse is not looked at here: a pointer left null is caught by the
    // assertions in SetUp(). The caller owns the returned URI.
    static IUri* NewUri(const char* pszText)
    {
        IUri* pUri = nullptr;
        const char* pcPos = pszText;
        CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_NOT_ALLOWED, pcPos, pUri);
        return pUri;
    }

    // Both are owned by the fixture and stand for the device: the address of record it registered
    // and the contact it registered there.
    IUri* m_pAor = nullptr;
    IUri* m_pContact = nullptr;
};

// Each row edits one place of the example, parses the result, looks up the contact and, if there
// is one, classifies it. The device's own URIs stay the same throughout; only the document varies.
TEST_F(UaSspReginfoHelpers, FindsThisDeviceAndTellsWhatItsStateAndEventAsk)
{
    // Must match the example file character for character, spacing included, because Replaced()
    // searches for it literally.
    const std::string strOwn = "id=\"76\" state=\"active\" event=\"registered\"";
    struct SCase
    {
        const char* m_pszName;
        std::string m_strFrom;
        std::string m_strTo;
        bool m_bFound;
        // Compared only when a contact is found; in rows that expect none, the value has no
        // effect.
        EUaSspRegContactAction m_eAction;
    };
    // Two rows depend on more than the contact's own attributes. Ending registration "as9" leaves
    // the contact active with event "registered", yet the expected action changes from nothing to
    // unknown event. Giving the second entry this device's URI makes two entries match, and the
    // expected expiry comes from the later one, not from the active first one.
    const SCase astCases[] = {
        {"the example as written", strOwn, strOwn, true, eREGCONTACT_NOTHING},
        {"shortened", strOwn, "id=\"76\" state=\"active\" event=\"shortened\" expires=\"60\"", true,
         eREGCONTACT_SHORTENED},
        {"shortened without expires is not a valid document", strOwn, "id=\"76\" state=\"active\" event=\"shortened\"",
         false, eREGCONTACT_NOTHING},
        {"expired", strOwn, "id=\"76\" state=\"terminated\" event=\"expired\"", true, eREGCONTACT_EXPIRED},
        {"deactivated", strOwn, "id=\"76\" state=\"terminated\" event=\"deactivated\"", true, eREGCONTACT_DEACTIVATED},
        {"probation", strOwn, "id=\"76\" state=\"terminated\" event=\"probation\" retry-after=\"120\"", true,
         eREGCONTACT_PROBATION},
        {"unregistered", strOwn, "id=\"76\" state=\"terminated\" event=\"unregistered\"", true,
         eREGCONTACT_UNREGISTERED},
        {"rejected", strOwn, "id=\"76\" state=\"terminated\" event=\"rejected\"", true, eREGCONTACT_REJECTED},
        {"terminated but refreshed", strOwn, "id=\"76\" state=\"terminated\" event=\"refreshed\"", true,
         eREGCONTACT_UNKNOWN_EVENT},
        {"a terminated registration ends an active contact", "id=\"as9\"\n                state=\"active\"",
         "id=\"as9\" state=\"terminated\"", true, eREGCONTACT_UNKNOWN_EVENT},
        {"another address of record", "sip:user@example.com", "sip:other@example.com", false, eREGCONTACT_NOTHING},
        {"another contact", "sip:user@pc887.example.com", "sip:user@pc888.example.com", false, eREGCONTACT_NOTHING},
        {"the last of two entries for the contact counts", "<uri>sip:user@university.edu</uri>",
         "<uri>sip:user@pc887.example.com</uri>", true, eREGCONTACT_EXPIRED},
    };
    for (const SCase& rstCase : astCases)
    {
        SCOPED_TRACE(rstCase.m_pszName);
        const std::string strDocument = Replaced(ExampleDocument(), rstCase.m_strFrom, rstCase.m_strTo);
        CReginfo reginfo;
        const bool bParsed = QV_SUCCEEDED(reginfo.Parse(static_cast<unsigned int>(strDocument.size()),
                                                        reinterpret_cast<const unsigned char*>(strDocument.data())));
        // Filled in by the lookup and handed on to the classification, which needs it beside the
        // contact to tell a terminated registration from an active one.
        bool bTerminated = false;
        // A document that fails to parse and one without a matching contact both end as a null
        // pointer, so m_bFound being false covers either outcome.
        const CReginfo::SContact* pstContact =
            bParsed ? UaSspFindOwnContact(reginfo, *m_pAor, *m_pContact, bTerminated) : nullptr;
        EXPECT_EQ(rstCase.m_bFound, pstContact != nullptr);
        // The expectation above does not stop the test, so a missing contact must be kept from
        // being dereferenced here.
        if (pstContact != nullptr)
        {
            EXPECT_EQ(rstCase.m_eAction, UaSspClassifyContact(*pstContact, bTerminated));
        }
    }
}
}  // namespace
