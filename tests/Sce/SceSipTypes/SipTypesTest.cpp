// The type tables: row i is the bit 1 << i (feature tags: the index), texts convert both ways,
// and every value outside a table has the unknown value and the empty text.
#include <gtest/gtest.h>

#include <string>

#include "Sce/SceSipTypes/SipTypes.h"

namespace
{
// One row describes one type table, so a single test body can check four tables whose enums
// differ. The function pointers use plain unsigned values to hide those enum types.
struct SBitTable
{
    const char* pszName;
    const char* const* ppszTexts;
    unsigned uRows;
    // This is the bit just after the last row's, so it depends on the number of rows and moves
    // when a row is added.
    unsigned uUnknown;
    unsigned (*pfnFromText)(const char*);
    const CString& (*pfnToText)(unsigned);
};

// Each lambda picks an overload by its argument: text gives the value, an enum gives the text. The
// return types are spelled out because the lambda must match the pointer type exactly; without
// them the text versions would return a copy and not a reference.
const SBitTable gs_astTables[] = {
    {"methods", g_aszSIPMETHODTYPE, uSIPMETHODTYPE_ROWS, eSIPMETHODTYPE_UNKNOWN,
     [](const char* psz) -> unsigned { return GetMethodType(psz); },
     [](unsigned u) -> const CString& { return GetMethodType(static_cast<ESipMethodType>(u)); }},
    {"events", g_aszSIPEVENTTYPE, uSIPEVENTTYPE_ROWS, eSIPEVENTTYPE_UNKNOWN,
     [](const char* psz) -> unsigned { return GetEventType(psz); },
     [](unsigned u) -> const CString& { return GetEventType(static_cast<ESipEventType>(u)); }},
    {"option tags", g_aszSIPOPTIONTAG, uSIPOPTIONTAG_ROWS, eSIPOPTIONTAG_UNKNOWN,
     [](const char* psz) -> unsigned { return GetOptionTag(psz); },
     [](unsigned u) -> const CString& { return GetOptionTag(static_cast<ESipOptionTag>(u)); }},
    {"directives", g_aszSIP_REQUEST_DISPOSITION_DIRECTIVE, uSIP_REQUEST_DISPOSITION_DIRECTIVE_ROWS, eDIRECTIVE_UNKNOWN,
     [](const char* psz) -> unsigned { return GetRequestDispositionDirective(psz); },
     [](unsigned u) -> const CString& {
         return GetRequestDispositionDirective(static_cast<ERequestDispositionDirective>(u));
     }},
};

// Only the letters a to z change, whatever the locale, so dashes and digits in the table texts
// stay as they are.
std::string Upper(const char* psz)
{
    std::string str(psz);
    for (char& c : str)
    {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return str;
}

TEST(SipTypes, BitTablesGiveRowIItsBitBothWaysIgnoringCase)
{
    for (const SBitTable& rst : gs_astTables)
    {
        // The table's name is added to each failure message, since all four tables share the lines
        // below.
        SCOPED_TRACE(rst.pszName);
        // A table of 16 rows uses bits 0 to 15, so its unknown value has to be 0x10000. A row
        // added without moving the enum value is caught here.
        EXPECT_EQ(rst.uUnknown, 1u << rst.uRows);
        for (unsigned u = 0; u < rst.uRows; ++u)
        {
            EXPECT_EQ(1u << u, rst.pfnFromText(rst.ppszTexts[u])) << rst.ppszTexts[u];
            EXPECT_EQ(1u << u, rst.pfnFromText(Upper(rst.ppszTexts[u]).c_str())) << rst.ppszTexts[u];
            EXPECT_EQ(rst.ppszTexts[u], std::string(rst.pfnToText(1u << u).CStr()));
        }
        EXPECT_EQ(rst.uUnknown, rst.pfnFromText("not-in-any-table"));
        EXPECT_EQ(rst.uUnknown, rst.pfnFromText(""));
        EXPECT_STREQ("", rst.pfnToText(rst.uUnknown).CStr());
        // Values past the unknown bit must give the empty text as well and not index beyond the
        // table. With all bits set, the highest one decides, which is bit 31.
        EXPECT_STREQ("", rst.pfnToText(rst.uUnknown << 1).CStr());
        EXPECT_STREQ("", rst.pfnToText(0xFFFFFFFFu).CStr());
        // Several bits: the highest one's text; none: row 0's.
        EXPECT_EQ(std::string(rst.ppszTexts[rst.uRows - 1]), rst.pfnToText((1u << rst.uRows) - 1).CStr());
        // Zero has no highest bit, and GetLinearEnumFromBitmask32 gives index 0 for it, so it
        // reads like row 0. A caller that needs to tell "none" apart has to test for zero first.
        EXPECT_EQ(std::string(rst.ppszTexts[0]), rst.pfnToText(0).CStr());
    }
}

TEST(SipTypes, MethodValuesAreThoseOfTheRequestTable)
{
    EXPECT_EQ(eSIPMETHODTYPE_INVITE, GetMethodType("invite"));
    // INVITE is row 4, and 1 << 4 is 0x10. The literal pins the value, so reordering the table
    // breaks this test.
    EXPECT_EQ(0x10u, static_cast<unsigned>(eSIPMETHODTYPE_INVITE));
    // 0x30 holds bits 4 and 5. The higher one wins, so the text is that of row 5 and not INVITE.
    EXPECT_STREQ("MESSAGE", GetMethodType(static_cast<ESipMethodType>(0x30)).CStr());
    EXPECT_STREQ("ACK", GetMethodType(static_cast<ESipMethodType>(0)).CStr());
    EXPECT_EQ(eSIPEVENTTYPE_MESSAGE_SUMMARY, GetEventType("Message-Summary"));
    EXPECT_EQ(eSIPOPTIONTAG_TIMER, GetOptionTag("timer"));
    // 0x20000 is 1 << 17, so timer is row 17, the last of the 18 option tags.
    EXPECT_EQ(0x20000u, static_cast<unsigned>(eSIPOPTIONTAG_TIMER));
    EXPECT_EQ(eDIRECTIVE_NO_QUEUE, GetRequestDispositionDirective("NO-QUEUE"));
}

// A media type is found only when both parts match in the same row, and each part has its own
// function for the way back to text.
TEST(SipTypes, MediaRowsPairTypeAndSubtype)
{
    for (unsigned u = 0; u < uSIPMEDIATYPE_ROWS; ++u)
    {
        const ESipMediaType e = static_cast<ESipMediaType>(1u << u);
        EXPECT_EQ(e, GetMediaType(g_astSIPMEDIATYPE[u].pszMType, g_astSIPMEDIATYPE[u].pszMSubType));
        EXPECT_STREQ(g_astSIPMEDIATYPE[u].pszMType, GetMediaMType(e).CStr());
        EXPECT_STREQ(g_astSIPMEDIATYPE[u].pszMSubType, GetMediaMSubType(e).CStr());
    }
    // 1 << 28 is 0x10000000, which follows from 28 rows on bits 0 to 27.
    EXPECT_EQ(0x10000000u, static_cast<unsigned>(eSIPMEDIATYPE_UNKNOWN));
    EXPECT_EQ(eSIPMEDIATYPE_APPLICATION_SDP, GetMediaType("Application", "SDP"));
    // The asterisk is compared as ordinary text and does not match every subtype.
    EXPECT_EQ(eSIPMEDIATYPE_UNKNOWN, GetMediaType("application", "*"));
    // The subtype of another type's row does not match.
    EXPECT_EQ(eSIPMEDIATYPE_UNKNOWN, GetMediaType("message", "sdp"));
    EXPECT_STREQ("", GetMediaMType(eSIPMEDIATYPE_UNKNOWN).CStr());
    // Bit 31 lies above the table's last row, so the lookup has to stop before it uses 31 as an
    // index.
    EXPECT_STREQ("", GetMediaMSubType(static_cast<ESipMediaType>(0x80000000u)).CStr());
}

// Feature tags are numbered 0 to 23 and are not bits, so they can't be combined in a mask as the
// other types can.
TEST(SipTypes, FeatureTagsArePlainIndexesWithTwentyFourUnknown)
{
    for (unsigned u = 0; u < uSIPFEATURETAG_ROWS; ++u)
    {
        EXPECT_EQ(static_cast<ESipFeatureTag>(u), GetFeatureTag(g_aszSIPFEATURETAG[u]));
        EXPECT_STREQ(g_aszSIPFEATURETAG[u], GetFeatureTag(static_cast<ESipFeatureTag>(u)).CStr());
    }
    EXPECT_EQ(eSIPFEATURETAG_SIP_INSTANCE, GetFeatureTag("+SIP.INSTANCE"));
    EXPECT_EQ(23, static_cast<int>(eSIPFEATURETAG_SIP_INSTANCE));
    EXPECT_EQ(eSIPFEATURETAG_UNKNOWN, GetFeatureTag("+sip.unlisted"));
    // The leading plus sign is part of the tag. Without it the text is a different, unlisted one.
    EXPECT_EQ(eSIPFEATURETAG_UNKNOWN, GetFeatureTag("sip.instance"));
    EXPECT_EQ(24, static_cast<int>(eSIPFEATURETAG_UNKNOWN));
    EXPECT_STREQ("", GetFeatureTag(eSIPFEATURETAG_UNKNOWN).CStr());
    // A negative value must also be caught before it is used as an index.
    EXPECT_STREQ("", GetFeatureTag(static_cast<ESipFeatureTag>(-1)).CStr());
}

TEST(SipTypes, RunTimeTablesHoldTheClosingEmptyRowExceptFeatureTags)
{
    // This one stops the test on failure, because the next line dereferences the pointer.
    ASSERT_NE(nullptr, g_pvecstrSIPMETHODTYPE);
    // The count is one more than the number of methods: 16 rows and the closing empty one. The
    // feature tags have no such row, so their 24 is exactly the indexes 0 to 23.
    EXPECT_EQ(17u, g_pvecstrSIPMETHODTYPE->GetSize());
    EXPECT_EQ(15u, g_pvecstrSIPEVENTTYPE->GetSize());
    EXPECT_EQ(19u, g_pvecstrSIPOPTIONTAG->GetSize());
    EXPECT_EQ(13u, g_pvecstrSIP_REQUEST_DISPOSITION_DIRECTIVE->GetSize());
    EXPECT_EQ(29u, g_pvecstSIPMEDIATYPE->GetSize());
    EXPECT_EQ(24u, g_pvecstrSIPFEATURETAG->GetSize());
}

// The two directions use different data. Finalizing removes the run-time table that value to text
// needs, and the lookup then falls back to the empty text instead of following the null pointer.
TEST(SipTypes, ValueToTextWithoutTablesGivesTheEmptyText)
{
    FinalizeSipMethodTypes();
    EXPECT_EQ(nullptr, g_pvecstrSIPMETHODTYPE);
    EXPECT_STREQ("", GetMethodType(eSIPMETHODTYPE_INVITE).CStr());
    // Text to value reads the constant table.
    EXPECT_EQ(eSIPMETHODTYPE_BYE, GetMethodType("BYE"));
    // The table is shared by the whole test program and is built only once at the start, so it
    // must be put back here or later tests would get empty texts.
    ASSERT_EQ(resS_OK, InitializeSipMethodTypes());
    EXPECT_STREQ("INVITE", GetMethodType(eSIPMETHODTYPE_INVITE).CStr());
}

// The result is the index of the highest set bit: 0x17 is binary 10111, so it is 4. Inputs 0 and 1
// both give 0, which is why a mask without bits reads as the first row.
TEST(SipTypes, HighestBitIndex)
{
    EXPECT_EQ(0u, GetLinearEnumFromBitmask32(0));
    EXPECT_EQ(0u, GetLinearEnumFromBitmask32(1));
    EXPECT_EQ(4u, GetLinearEnumFromBitmask32(0x17));
    EXPECT_EQ(31u, GetLinearEnumFromBitmask32(0x80000000u));
}
}  // namespace
