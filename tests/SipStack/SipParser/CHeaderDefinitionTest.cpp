/*
 * Checks the header descriptor table and the lookups built on it: long and compact names to their
 * rows, the record shared for a name spelled as in the table, and the flags and default order of
 * the types. Method names and status codes get the same treatment further down. Several tests walk
 * the table by index and expect that index back as the enum value, so the rows and ESipHeaderType
 * have to stay in step. eHDR_EXTENSION is the row after the named ones and also the answer for an
 * unknown name. The table is global and writable through QvSetGenCombined, so the test that
 * changes a flag puts it back.
 */
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipParser/SipStatusCode.h"

namespace
{
TEST(CHeaderDefinition, LongNamesAreInAscendingCaseInsensitiveOrder)
{
    // Each row is compared with the one before it, hence the start at 1. Strictly less also rules
    // out two rows whose names differ in letter case alone. The loop stops before eHDR_EXTENSION
    // because that row's text is out of order: "UNKNOWN" would sort ahead of "WWW-Authenticate".
    for (unsigned int i = 1; i < eHDR_EXTENSION; ++i)
    {
        EXPECT_LT(strcasecmp(g_astHeaderDescriptor[i - 1].pszLongName, g_astHeaderDescriptor[i].pszLongName), 0)
            << g_astHeaderDescriptor[i].pszLongName;
    }
    EXPECT_STREQ("UNKNOWN", g_astHeaderDescriptor[eHDR_EXTENSION].pszLongName);
}

TEST(CHeaderDefinition, EveryLongNameInAnyLetterCaseFindsItsRow)
{
    // The fixed seed gives the same letter cases in every run, so a failure can be repeated.
    std::mt19937 generator(77);
    for (unsigned int i = 0; i < eHDR_EXTENSION; ++i)
    {
        std::string strName = g_astHeaderDescriptor[i].pszLongName;
        // The table's own spelling is tried first, because the rounds below overwrite strName.
        EXPECT_EQ(static_cast<ESipHeaderType>(i), QvConvertSipHeader(CString(strName.c_str()))) << strName;
        for (int nRound = 0; nRound < 8; ++nRound)
        {
            for (char& c : strName)
            {
                // One random bit per character picks its case. Digits and '-' come through toupper
                // and tolower unchanged, so the name differs from the row in letter case alone.
                c = (generator() & 1) ? static_cast<char>(toupper(c)) : static_cast<char>(tolower(c));
            }
            EXPECT_EQ(static_cast<ESipHeaderType>(i), QvConvertSipHeader(CString(strName.c_str()))) << strName;
        }
    }
}

TEST(CHeaderDefinition, CompactFormsInEitherCaseFindTheirRow)
{
    // Counted because the loop skips a row without a compact form: a row that lost its letter
    // would otherwise go unnoticed.
    unsigned int uCompact = 0;
    for (unsigned int i = 0; i < eHDR_EXTENSION; ++i)
    {
        const char* pszShort = g_astHeaderDescriptor[i].pszShortName;
        if (pszShort == nullptr)
        {
            continue;
        }
        ++uCompact;
        // The upper-case variant below is built from the first character alone, so a longer
        // compact form would turn into a different name.
        ASSERT_EQ(1u, strlen(pszShort));
        // Two elements, so that the single letter is a terminated string.
        const char szUpper[2] = {static_cast<char>(toupper(pszShort[0])), '\0'};
        EXPECT_EQ(static_cast<ESipHeaderType>(i), QvConvertSipHeader(CString(pszShort)));
        EXPECT_EQ(static_cast<ESipHeaderType>(i), QvConvertSipHeader(CString(szUpper)));
    }
    // Ten of these are tied to their long names by the map below; the other eight are checked
    // against their own rows alone.
    EXPECT_EQ(18u, uCompact);
    // The compact forms of RFC 3261 section 7.3.3.
    const std::map<std::string, std::string> mapRfc3261 = {
        {"c", "Content-Type"},   {"e", "Content-Encoding"}, {"f", "From"},    {"i", "Call-ID"}, {"k", "Supported"},
        {"l", "Content-Length"}, {"m", "Contact"},          {"s", "Subject"}, {"t", "To"},      {"v", "Via"},
    };
    for (const auto& [strShort, strLong] : mapRfc3261)
    {
        // Letter and long name are both looked up and must meet in one type. This ties the letter
        // to the name the RFC gives it, where the loop above accepts whichever row holds the
        // letter.
        EXPECT_EQ(QvConvertSipHeader(CString(strLong.c_str())), QvConvertSipHeader(CString(strShort.c_str())))
            << strShort;
    }
}

TEST(CHeaderDefinition, UnknownNamesAreExtensions)
{
    // Mostly near misses: "Vi" and "Vias" are one letter either side of Via, "Content" and
    // "Accept-" are beginnings shared with longer names. "UNKNOWN" is the placeholder row's own
    // text and gives the same answer as any other unknown name.
    const char* const apszNames[] = {"z", "X-Foo", "", "Vias", "Vi", "Accept-", "UNKNOWN", "Content", "?"};
    for (const char* pszName : apszNames)
    {
        EXPECT_EQ(eHDR_EXTENSION, QvConvertSipHeader(CString(pszName))) << pszName;
    }
    // These only have to be known; which row a name finds is checked by the tests above.
    const char* const apszKnown[] = {"v",       "V",    "Via",          "VIA",  "call-id",  "CALL-ID",
                                     "Call-ID", "CSeq", "MIME-Version", "RSeq", "SIP-ETag", "WWW-Authenticate",
                                     "cseq",    "rseq"};
    for (const char* pszName : apszKnown)
    {
        EXPECT_NE(eHDR_EXTENSION, QvConvertSipHeader(CString(pszName))) << pszName;
    }
    // A name with a NUL byte is not its prefix.
    CString strNul("Viax");
    // The string still has four bytes, "Via" and a NUL. A lookup that stopped at the NUL, as the C
    // string functions do, would answer eHDR_VIA.
    strNul.SetAt(3, '\0');
    EXPECT_EQ(eHDR_EXTENSION, QvConvertSipHeader(strNul));
}

// Received names are read in place, in a buffer that may end right after them.
ESipHeaderType ConvertInPlace(const std::string& rstrName, const CString*& rpstrShared)
{
    std::unique_ptr<char[]> pcName(new char[rstrName.size() + 1]);
    memcpy(pcName.get(), rstrName.data(), rstrName.size());
    // Past the name, as the ": " after a received one: no part of it.
    pcName[rstrName.size()] = ':';
    // The allocation ends with the last byte of the name, so a memory checker such as
    // AddressSanitizer reports a read beyond it.
    std::unique_ptr<char[]> pcExact(new char[rstrName.size()]);
    memcpy(pcExact.get(), rstrName.data(), rstrName.size());
    const CString* pstrShared = nullptr;
    const ESipHeaderType eType =
        QvConvertSipHeaderNameShared(pcName.get(), static_cast<unsigned int>(rstrName.size()), pstrShared);
    // Nothing past the name is read: the same answer from a buffer holding the name alone.
    const ESipHeaderType eExact =
        QvConvertSipHeaderNameShared(pcExact.get(), static_cast<unsigned int>(rstrName.size()), rpstrShared);
    EXPECT_EQ(eType, eExact) << rstrName;
    // Pointers are compared, not text: both calls must hand out the very same record, or none.
    EXPECT_EQ(pstrShared, rpstrShared) << rstrName;
    return eExact;
}

TEST(CHeaderDefinition, OnlyTheTablesExactSpellingSharesItsRecord)
{
    for (unsigned int i = 0; i < eHDR_EXTENSION; ++i)
    {
        const std::string strName = g_astHeaderDescriptor[i].pszLongName;
        const CString* pstrShared = nullptr;
        EXPECT_EQ(static_cast<ESipHeaderType>(i), ConvertInPlace(strName, pstrShared)) << strName;
        // Fatal, since the next line reads through the pointer.
        ASSERT_NE(nullptr, pstrShared) << strName;
        EXPECT_STREQ(strName.c_str(), pstrShared->CStr());
        std::string strLower = strName;
        for (char& c : strLower)
        {
            c = static_cast<char>(tolower(c));
        }
        // A name without capitals equals its lower-case form and would rightly share the record,
        // so it is left out.
        if (strLower != strName)
        {
            // pstrShared still holds the record from the exact spelling. The null expected
            // afterwards shows that the call clears it for a name that matches in another case.
            EXPECT_EQ(static_cast<ESipHeaderType>(i), ConvertInPlace(strLower, pstrShared)) << strLower;
            EXPECT_EQ(nullptr, pstrShared) << strLower;
        }
    }
}

TEST(CHeaderDefinition, ANameOneByteAwayFromARowIsNotThatRow)
{
    // Every byte of every name counts, wherever the comparison reads it from.
    const char acReplacements[] = {'#', '\0', '\x80', '-'};
    // Each position of each name is replaced by up to four bytes: one that is no letter, a NUL,
    // one with the top bit set, and '-', which does occur in names.
    for (unsigned int i = 0; i < eHDR_EXTENSION; ++i)
    {
        const std::string strName = g_astHeaderDescriptor[i].pszLongName;
        for (size_t k = 0; k < strName.size(); ++k)
        {
            for (char cReplacement : acReplacements)
            {
                // Putting '-' over a '-' changes nothing: "Call-ID" at position 4 would still be
                // its own row.
                if (strName[k] == cReplacement)
                {
                    continue;
                }
                std::string strChanged = strName;
                strChanged[k] = cReplacement;
                const CString* pstrShared = nullptr;
                const ESipHeaderType eType = ConvertInPlace(strChanged, pstrShared);
                // Not this row is all that is asked; the lookup may answer with any other type.
                EXPECT_NE(static_cast<ESipHeaderType>(i), eType) << strChanged;
                EXPECT_EQ(nullptr, pstrShared) << strChanged;
            }
        }
        // Neither is the name one byte shorter (a single letter may be its compact form) nor one
        // byte longer.
        const CString* pstrShared = nullptr;
        // "To" cut by one byte is "T", the compact form of To, and would rightly find the row
        // again. Names of two letters are therefore skipped.
        if (strName.size() > 2)
        {
            EXPECT_NE(static_cast<ESipHeaderType>(i),
                      ConvertInPlace(strName.substr(0, strName.size() - 1), pstrShared));
        }
        EXPECT_NE(static_cast<ESipHeaderType>(i), ConvertInPlace(strName + "x", pstrShared));
    }
}

TEST(CHeaderDefinition, FlagsFollowTheRowsKind)
{
    EXPECT_EQ(eDT_VIA, QvGetHeaderDataType(eHDR_VIA));
    EXPECT_EQ(eDT_CONTACT, QvGetHeaderDataType(eHDR_CONTACT));
    EXPECT_EQ(eDT_MAILBOX, QvGetHeaderDataType(eHDR_CONTENT_ID));
    // The combined bit makes the list write all values of a type on one line, as in "Via: a, b".
    EXPECT_NE(0, g_astHeaderDescriptor[eHDR_VIA].uFlags & uHDRFLAG_SERIALIZE_COMBINED);
    // Call-ID is a single type: without the list flag a second line of it is not chained to the
    // first.
    EXPECT_EQ(0, g_astHeaderDescriptor[eHDR_CALL_ID].uFlags & uHDRFLAG_LIST);
    // RFC 3261's grammar allows an empty Subject.
    EXPECT_NE(0, g_astHeaderDescriptor[eHDR_SUBJECT].uFlags & uHDRFLAG_EMPTY_ALLOWED);
    EXPECT_EQ(0, g_astHeaderDescriptor[eHDR_FROM].uFlags & uHDRFLAG_EMPTY_ALLOWED);
    // The mask 0xFC10 below is 0x10 plus the six bits from 0x400 to 0x8000, so a flag placed in
    // any of them fails here.
    for (unsigned int i = 0; i < uHEADER_TYPE_COUNT; ++i)
    {
        // Bit 0x10 and the bits above 0x200 are never set.
        EXPECT_EQ(0, g_astHeaderDescriptor[i].uFlags & 0xFC10) << i;
        // The data type is a number held in the masked bits, not a set of flags, so it is checked
        // as a range with eDT_MAILBOX as its upper end.
        EXPECT_LE(g_astHeaderDescriptor[i].uFlags & uHDRFLAG_DATA_TYPE_MASK, eDT_MAILBOX);
    }
}

TEST(CHeaderDefinition, OnlyTheCombinedBitChanges)
{
    // The whole flag word is kept, so a change to any other bit shows up in the comparisons.
    const uint16_t uBefore = g_astHeaderDescriptor[eHDR_VIA].uFlags;
    QvSetGenCombined(eHDR_VIA, false);
    EXPECT_EQ(uBefore & ~uHDRFLAG_SERIALIZE_COMBINED, g_astHeaderDescriptor[eHDR_VIA].uFlags);
    // Also puts the global table back for the tests that run later. The result can equal uBefore
    // because Via starts with the bit set.
    QvSetGenCombined(eHDR_VIA, true);
    EXPECT_EQ(uBefore, g_astHeaderDescriptor[eHDR_VIA].uFlags);
}

TEST(CHeaderDefinition, DefaultOrderPutsRoutingFirstAndBodyHeadersLast)
{
    // g_auHeaderOrder is indexed by header type and holds a weight; the smaller weight is written
    // first. Comparing neighbours is enough to order the whole row.
    const ESipHeaderType aeFirst[] = {
        eHDR_VIA,          eHDR_ROUTE, eHDR_RECORD_ROUTE, eHDR_PROXY_REQUIRE, eHDR_PROXY_AUTHORIZATION,
        eHDR_MAX_FORWARDS, eHDR_FROM,  eHDR_TO,           eHDR_CALL_ID,       eHDR_CSEQ,
        eHDR_ACCEPT};
    for (size_t i = 1; i < std::size(aeFirst); ++i)
    {
        EXPECT_LT(g_auHeaderOrder[aeFirst[i - 1]], g_auHeaderOrder[aeFirst[i]]) << i;
    }
    for (unsigned int i = 0; i < uHEADER_TYPE_COUNT; ++i)
    {
        // Content-Length cannot be less than itself; all other types must come before it.
        if (i != eHDR_CONTENT_LENGTH)
        {
            EXPECT_LT(g_auHeaderOrder[i], g_auHeaderOrder[eHDR_CONTENT_LENGTH]) << i;
        }
    }
    // Extension headers come after the headers listed above but still ahead of the ones that
    // describe the body.
    EXPECT_LT(g_auHeaderOrder[eHDR_EXTENSION], g_auHeaderOrder[eHDR_MIME_VERSION]);
    EXPECT_EQ(84000u, g_auHeaderOrder[eHDR_EXTENSION]);
}

TEST(SipMethod, NamesConvertBothWaysCaseSensitively)
{
    // The loop relies on ACK being the first enum value and eSIP_METHOD_UNKNOWN coming right after
    // the last real method.
    for (int i = eSIP_METHOD_ACK; i < eSIP_METHOD_UNKNOWN; ++i)
    {
        const char* pszName = QvConvertSipMethod(static_cast<ESipMethod>(i));
        EXPECT_EQ(static_cast<ESipMethod>(i), QvConvertSipMethod(CString(pszName))) << pszName;
        // The value 0 has no predecessor. From there on the names must ascend by strcmp, that is
        // by byte value, unlike the header table, whose order ignores case.
        if (i > 0)
        {
            EXPECT_LT(strcmp(QvConvertSipMethod(static_cast<ESipMethod>(i - 1)), pszName), 0);
        }
    }
    // An unknown method gives an empty string rather than null, so the result can be used as text
    // without a check.
    EXPECT_STREQ("", QvConvertSipMethod(eSIP_METHOD_UNKNOWN));
    EXPECT_EQ(eSIP_METHOD_UPDATE, QvConvertSipMethod(CString("UPDATE")));
    // SIP method names are case-sensitive, where header names are not, so lower case is another
    // and unknown method.
    EXPECT_EQ(eSIP_METHOD_UNKNOWN, QvConvertSipMethod(CString("update")));
    EXPECT_EQ(eSIP_METHOD_UNKNOWN, QvConvertSipMethod(CString("invite")));
    EXPECT_EQ(eSIP_METHOD_UNKNOWN, QvConvertSipMethod(CString("FOO")));
    EXPECT_EQ(eSIP_METHOD_UNKNOWN, QvConvertSipMethod(CString("")));
    EXPECT_EQ(eSIP_METHOD_UNKNOWN, QvConvertSipMethod(CString("INVITES")));
    CString strNul("ACKx");
    // Four bytes, "ACK" and a NUL: the length counts, so this is not ACK.
    strNul.SetAt(3, '\0');
    EXPECT_EQ(eSIP_METHOD_UNKNOWN, QvConvertSipMethod(strNul));
}

TEST(SipStatusCode, ClassesCoverOneHundredToSixHundredNinetyNine)
{
    // 99 and 700 lie just outside the valid range, 0 and 65535 are the ends of a 16-bit code.
    EXPECT_EQ(eSIP_STATUS_CLASS_INVALID, QvGetSipStatusClass(99));
    EXPECT_EQ(eSIP_STATUS_CLASS_INVALID, QvGetSipStatusClass(700));
    EXPECT_EQ(eSIP_STATUS_CLASS_INVALID, QvGetSipStatusClass(0));
    EXPECT_EQ(eSIP_STATUS_CLASS_INVALID, QvGetSipStatusClass(65535));
    EXPECT_EQ(eSIP_STATUS_CLASS_PROVISIONAL, QvGetSipStatusClass(100));
    EXPECT_EQ(eSIP_STATUS_CLASS_SUCCESS, QvGetSipStatusClass(299));
    EXPECT_EQ(eSIP_STATUS_CLASS_REDIRECTION, QvGetSipStatusClass(302));
    EXPECT_EQ(eSIP_STATUS_CLASS_CLIENT_ERROR, QvGetSipStatusClass(486));
    EXPECT_EQ(eSIP_STATUS_CLASS_SERVER_ERROR, QvGetSipStatusClass(503));
    // 699 has no reason phrase of its own, yet it has a class: the class follows from the
    // hundreds, not from a list of known codes.
    EXPECT_EQ(eSIP_STATUS_CLASS_GLOBAL_FAILURE, QvGetSipStatusClass(699));
}

TEST(SipStatusCode, ReasonPhrasesAgreeWithRfc3261Section21)
{
    // The reason phrases of RFC 3261 section 21.
    const std::map<uint16_t, std::string> mapRfc3261 = {
        {100, "Trying"},
        {180, "Ringing"},
        {181, "Call Is Being Forwarded"},
        {182, "Queued"},
        {183, "Session Progress"},
        {200, "OK"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Moved Temporarily"},
        {305, "Use Proxy"},
        {380, "Alternative Service"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {410, "Gone"},
        {413, "Request Entity Too Large"},
        {414, "Request-URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Unsupported URI Scheme"},
        {420, "Bad Extension"},
        {421, "Extension Required"},
        {423, "Interval Too Brief"},
        {480, "Temporarily Unavailable"},
        {481, "Call/Transaction Does Not Exist"},
        {482, "Loop Detected"},
        {483, "Too Many Hops"},
        {484, "Address Incomplete"},
        {485, "Ambiguous"},
        {486, "Busy Here"},
        {487, "Request Terminated"},
        {488, "Not Acceptable Here"},
        {491, "Request Pending"},
        {493, "Undecipherable"},
        {500, "Server Internal Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Server Time-out"},
        {505, "Version Not Supported"},
        {513, "Message Too Large"},
        {600, "Busy Everywhere"},
        {603, "Decline"},
        {604, "Does Not Exist Anywhere"},
        {606, "Not Acceptable"},
    };
    // This system's phrases keep RFC 2543's wording for these codes;
    // a reason phrase is informational only, and peers key on the code.
    const std::map<uint16_t, std::string> mapKeptWording = {
        {414, "Request-URI Too Large"},
        {480, "Temporarily not available"},
        {481, "Call Leg/Transaction Does Not Exist"},
        {500, "Internal Server Error"},
        {505, "SIP Version not supported"},
        {604, "Does not exist anywhere"},
    };
    for (const auto& [uCode, strPhrase] : mapRfc3261)
    {
        // The kept wording wins over the RFC's. For 480 the expected text becomes "Temporarily not
        // available"; for 486, which is not in the second map, it stays "Busy Here".
        const auto it = mapKeptWording.find(uCode);
        const std::string strExpected = it != mapKeptWording.end() ? it->second : strPhrase;
        EXPECT_EQ(strExpected, QvGetDefaultReasonPhrase(uCode)) << uCode;
    }
    // Extensions beyond RFC 3261.
    EXPECT_STREQ("Accepted", QvGetDefaultReasonPhrase(202));
    EXPECT_STREQ("Conditional Request Failed", QvGetDefaultReasonPhrase(412));
    EXPECT_STREQ("Session Interval Too Small", QvGetDefaultReasonPhrase(422));
    EXPECT_STREQ("Bad Event", QvGetDefaultReasonPhrase(489));
    // A code without a phrase gives an empty string, not null, whether it lies inside a class,
    // like 199 and 699, or outside, like 0.
    EXPECT_STREQ("", QvGetDefaultReasonPhrase(199));
    EXPECT_STREQ("", QvGetDefaultReasonPhrase(699));
    EXPECT_STREQ("", QvGetDefaultReasonPhrase(0));
    unsigned int uWithPhrase = 0;
    for (unsigned int uCode = 0; uCode < 1000; ++uCode)
    {
        // A phrase counts when its first character is not the terminator, which relies on the
        // result not being null for any code.
        uWithPhrase += QvGetDefaultReasonPhrase(static_cast<uint16_t>(uCode))[0] != '\0' ? 1 : 0;
    }
    // The RFC map has 50 codes and the four extensions above make 54, so two more codes have a
    // phrase that is counted here but not spelled out. Adding or dropping a phrase changes this
    // number.
    EXPECT_EQ(56u, uWithPhrase);
}
}  // namespace
