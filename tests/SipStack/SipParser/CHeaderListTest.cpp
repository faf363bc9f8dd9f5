// Raw header lines, the header list's reception of a header block, its changes, comparison and
// both serialized forms.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SipMessageTestUtil.h"
#include "SipParserTestUtil.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipHeaderBlock.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CToken.h"

namespace
{
// A header of the type whose raw value is the text, as the layers above build one.
CSipHeader* MakeRawHeader(ESipHeaderType eType, const char* pszValue, const char* pszName = nullptr)
{
    // The caller owns the returned header. Most tests pass it straight to CHeaderList::Insert,
    // which takes it over.
    CSipHeader* pHeader = new CSipHeader(eType);
    // An extension header has no name from its type, so one must be given here; the other types do
    // without.
    if (pszName != nullptr)
    {
        pHeader->SetExtensionName(CString(pszName));
    }
    CRawHeader* pRaw = new CRawHeader();
    // The raw header is attached first and filled afterwards through the same pointer. It is not
    // deleted here, since it now belongs to the header.
    EXPECT_EQ(resS_OK, pHeader->SetRawHeader(pRaw));
    const char* pc = pszValue;
    // More data needed is the expected answer: the text has no line end, so the raw line stays
    // open, but its value can already be read and parsed.
    EXPECT_EQ(resSW_SIPPARSER_MORE_DATA_NEEDED, pRaw->AppendRawData(pc));
    return pHeader;
}

// The URI type picks the form: eABSOLUTE gives header lines joined by CRLF, eSIP and eSIPS give
// the escaped form that goes into a URI.
std::string SerializeList(const CHeaderList& rList, IUri::EUriType eType = IUri::eABSOLUTE)
{
    CBlob blob;
    rList.Serialize(eType, blob);
    return BlobString(blob);
}

// Feeds pieces one after the other and collects the result of each.
std::vector<QvResult> FeedPieces(CHeaderList& rList, const std::vector<std::string>& rvecPieces)
{
    std::vector<QvResult> vecResults;
    for (const std::string& rPiece : rvecPieces)
    {
        // The end pointer is passed along so that a NUL in a piece does not cut it short. How far
        // the list read is dropped here; tests that need it call AppendRawData themselves.
        const char* pc = rPiece.c_str();
        vecResults.push_back(rList.AppendRawData(pc, pc + rPiece.size()));
    }
    return vecResults;
}

const CRawHeader* RawLine(const CHeaderList& rList, unsigned int uIndex)
{
    // Null comes back both when the list has no raw lines and when the index is past the last one,
    // so callers can loop until null. The line stays the list's property.
    CVector<CRawHeader*>* pvecpRaw = nullptr;
    rList.GetRawDataList(pvecpRaw);
    return pvecpRaw != nullptr && uIndex < pvecpRaw->GetSize() ? *pvecpRaw->GetAt(uIndex) : nullptr;
}
}  // namespace

TEST(CRawHeader, CompletesALineOnlyWhenTheNextCharacterRulesOutAFold)
{
    CRawHeader raw;
    // A CRLF alone does not end the line: the next line may start with a space or tab and continue
    // it. The raw header has to wait for one more character.
    const char* pc = "Subject: a\r\n";
    EXPECT_EQ(resSW_SIPPARSER_MORE_DATA_NEEDED, raw.AppendRawData(pc));
    EXPECT_FALSE(raw.IsComplete());
    // Leading spaces make this a continuation of the same value, and its own CRLF leaves the
    // question open again.
    pc = "  b\r\n";
    EXPECT_EQ(resSW_SIPPARSER_MORE_DATA_NEEDED, raw.AppendRawData(pc));
    pc = "X";
    EXPECT_EQ(resS_SIPPARSER_HEADER_LINE_COMPLETE, raw.AppendRawData(pc));
    // The character that closed the line is not consumed; it belongs to the next line, and the
    // caller goes on reading from it.
    EXPECT_EQ('X', *pc);
    EXPECT_EQ("Subject", Text(raw.GetName()));
    // The fold stays in the value as received, with its CRLF and both spaces.
    EXPECT_EQ("a\r\n  b", Text(raw.GetValue()));
    // A completed line takes no more text; the following line needs a raw header of its own.
    EXPECT_EQ(resFE_INVALID_STATE, raw.AppendRawData(pc));
}

TEST(CRawHeader, KeepsABareLineFeedInsideTheValue)
{
    CRawHeader raw;
    // Only CRLF ends a line. The bare line feed is ordinary text, so "To: b" stays part of the
    // Subject and does not become a header.
    const char* pc = "Subject: a\nTo: b\r\nX";
    EXPECT_EQ(resS_SIPPARSER_HEADER_LINE_COMPLETE, raw.AppendRawData(pc));
    EXPECT_EQ("a\nTo: b", Text(raw.GetValue()));
}

TEST(CRawHeader, RefusesALineWithoutColon)
{
    CRawHeader raw;
    // The X after the CRLF rules out a fold, so the line is over and still has no colon to split
    // it at.
    const char* pc = "NoColonHere\r\nX";
    EXPECT_EQ(resFE_UNEXPECTED, raw.AppendRawData(pc));
    EXPECT_FALSE(raw.IsComplete());
}

TEST(CRawHeader, KeepsNulBytesOfTheReceivedLine)
{
    CRawHeader raw;
    // The length is given because a string built from the literal alone would end at the NUL after
    // the 'a'.
    const std::string strLine("X-Bin: a\0b\r\nZ", 14);
    const char* pc = strLine.data();
    // The end pointer is what makes the bytes after the NUL count; the form with one argument used
    // above works on terminated text.
    EXPECT_EQ(resS_SIPPARSER_HEADER_LINE_COMPLETE, raw.AppendRawData(pc, strLine.data() + strLine.size()));
    EXPECT_EQ(std::string("a\0b", 3), Text(raw.GetValue()));
}

// A line of 65,535 bytes is the largest a string holds. The length handed in is taken as it is,
// never measured up to a NUL: received bytes may hold NULs and need not be terminated.
TEST(CRawHeader, TakesEveryByteUpToTheLargestString)
{
    struct SCase
    {
        const char* pszName;
        size_t uNulAt;  // npos: no NUL in the bytes
        bool bThroughAppendRawData;
    };
    const size_t npos = std::string::npos;
    // Both ways in are covered, AppendText and AppendRawData, each once with a NUL inside the
    // value and once with no NUL anywhere. In the second case a length measured up to a NUL would
    // run past the buffer.
    const SCase aCases[] = {
        {"text with a NUL", 10, false},
        {"text without terminator", npos, false},
        {"received line with a NUL", 20, true},
        {"received line without terminator", npos, true},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        // Exactly 65,535 bytes on the heap, nothing after them.
        std::vector<char> vecBytes(CString::uCSTRING_MAX_VALID_SIZE, 'v');
        // Puts a name and colon over the first eight bytes, so the text is a well-formed start of
        // a line. The NULs at 10 and 20 fall behind it.
        memcpy(vecBytes.data(), "X-Long: ", 8);
        if (rCase.uNulAt != npos)
        {
            vecBytes[rCase.uNulAt] = '\0';
        }
        CRawHeader raw;
        if (rCase.bThroughAppendRawData)
        {
            const char* pc = vecBytes.data();
            // More data needed, not complete: all the bytes are taken, but no line end has
            // arrived.
            EXPECT_EQ(resSW_SIPPARSER_MORE_DATA_NEEDED, raw.AppendRawData(pc, vecBytes.data() + vecBytes.size()));
            EXPECT_EQ(vecBytes.data() + vecBytes.size(), pc);
        }
        else
        {
            EXPECT_EQ(resS_OK, raw.AppendText(vecBytes.data(), static_cast<unsigned int>(vecBytes.size())));
        }
        // The open line has not been split into name and value yet, so the value holds all 65,535
        // bytes, "X-Long: " included.
        EXPECT_EQ(std::string(vecBytes.begin(), vecBytes.end()), Text(raw.GetValue()));
        // Nothing more fits: refused, and the value stays as it was.
        const char* pcMore = "\r\nZ";
        // The string is full, so even the line end that would complete the header is refused.
        EXPECT_EQ(resFE_UNEXPECTED, raw.AppendRawData(pcMore));
        EXPECT_EQ(resFE_UNEXPECTED, raw.AppendText("x", 1));
        // Checked after both refusals: a failed append must not have cut or emptied what was
        // there.
        EXPECT_EQ(vecBytes.size(), raw.GetValue().GetSize());
        EXPECT_FALSE(raw.IsComplete());
    }
}

TEST(CHeaderList, ClosesALineOnlyWhenTheNextLineStarts)
{
    CHeaderList list;
    // The first piece stops inside the value. The second ends in CRLF, which a fold could still
    // follow, so it also asks for more. The T of the third closes the Via line, and the blank line
    // then ends the block.
    const std::vector<QvResult> vecResults = FeedPieces(list, {"Via: a", ",b\r\n", "To: x\r\n\r\n"});
    EXPECT_EQ((std::vector<QvResult>{resSW_SIPPARSER_MORE_DATA_NEEDED, resSW_SIPPARSER_MORE_DATA_NEEDED,
                                     resS_SIPPARSER_END_OF_HEADERS}),
              vecResults);
    // Fatal, as the line is read through this pointer next.
    ASSERT_NE(nullptr, RawLine(list, 0));
    EXPECT_EQ("a,b", Text(RawLine(list, 0)->GetValue()));
    EXPECT_EQ("x", Text(RawLine(list, 1)->GetValue()));
}

TEST(CHeaderList, JoinsFoldedLinesKeepingTheirLineEnds)
{
    CHeaderList list;
    FeedPieces(list, {"Subject: first\r\n \tsecond\r\nTo: x\r\n\r\n"});
    // Joining means keeping everything between the two parts: the CRLF, the space and the tab. No
    // unfolding happens at this stage.
    EXPECT_EQ("first\r\n \tsecond", Text(RawLine(list, 0)->GetValue()));
}

TEST(CHeaderList, AcceptsABlankLineSplitBetweenTwoChunks)
{
    CHeaderList list;
    // The first piece ends in a lone CR. That cannot start a fold, so the To line is complete, but
    // the block is not: the line feed that finishes the blank line comes with the second piece.
    EXPECT_EQ((std::vector<QvResult>{resS_SIPPARSER_HEADER_LINE_COMPLETE, resS_SIPPARSER_END_OF_HEADERS}),
              FeedPieces(list, {"To: x\r\n\r", "\n"}));
}

TEST(CHeaderList, RefusesMalformedBlocks)
{
    const std::vector<std::vector<std::string>> aCases = {
        {"To: x\r\nno colon\r\n\r\n"},  // a line without colon
        {"To: x\r\n\n"},                // a bare LF where a line should start
        {"To: x\r\n\r", "\rY: z\r\n"},  // a second lone CR
    };
    for (const auto& rCase : aCases)
    {
        CHeaderList list;
        // Only the result of the last piece is compared, since that is where the error shows. In
        // the third case the first piece ends just like a blank line cut in two, and the second CR
        // spoils it.
        EXPECT_EQ(resFE_UNEXPECTED, FeedPieces(list, rCase).back()) << rCase[0];
    }
}

TEST(CHeaderList, RejectsASecondHeaderOfASingleType)
{
    CHeaderList list;
    // Two lines are at fault here: the second From, because From is a single type, and "z", which
    // is no compact form. The To after them shows that the commit carries on past a rejected line.
    FeedPieces(list, {"From: <sip:a@x>\r\nFrom: <sip:b@x>\r\nz: odd\r\nTo: <sip:c@x>\r\n\r\n"});
    CVector<CSipHeader*> vecpRejected;
    // A rejection is a warning, not a failure: the list is committed with the headers that remain.
    EXPECT_EQ(resSW_SIPPARSER_HEADER_REJECTED, list.CommitRawDataList(&vecpRejected));
    ASSERT_EQ(2u, vecpRejected.GetSize());
    EXPECT_EQ(eHDR_FROM, (*vecpRejected.GetAt(0))->GetHeaderType());
    // The first From wins and the later one is handed out, so the order of the lines decides which
    // is kept.
    EXPECT_EQ("<sip:b@x>", SerializeHeader(**vecpRejected.GetAt(0)));
    // A one-letter name outside the compact forms has no long form to be written with.
    EXPECT_EQ(eHDR_EXTENSION, (*vecpRejected.GetAt(1))->GetHeaderType());
    // Rejected headers belong to the caller once they are in the vector, so they are deleted here.
    for (unsigned int i = 0; i < vecpRejected.GetSize(); ++i)
    {
        delete *vecpRejected.GetAt(i);
    }
    // The first From and the To are left.
    EXPECT_EQ(2u, list.GetSize());
    CVector<CRawHeader*>* pvecpRaw = nullptr;
    // The commit uses up the raw lines: afterwards there is nothing to get, and the pointer is set
    // to null.
    EXPECT_EQ(resSW_SIPPARSER_NOTHING_THERE, list.GetRawDataList(pvecpRaw));
    EXPECT_EQ(nullptr, pvecpRaw);
}

// A received list makes a type's headers when that type is first asked for; whatever is asked
// first, the list afterwards holds the same entries in the order of their first lines.
TEST(CHeaderList, ReceivedHeadersMadeOnDemandKeepTheOrderOfTheirLines)
{
    const std::string strBlock = "Via: SIP/2.0/UDP a;branch=z9hG4bK1\r\nX-Foo: 1\r\nCall-ID: abc\r\n"
                                 "Call-ID: def\r\nVia: SIP/2.0/UDP b;branch=z9hG4bK2\r\nx-foo: 2\r\n"
                                 "Max-Forwards: 70\r\n\r\n";
    // An entry stands where the first line of its type stood. The second Via joins the first,
    // "x-foo" joins "X-Foo" under the first spelling, and the second Call-ID is gone, which turns
    // seven lines into four entries.
    const std::string strWhole = "Via: SIP/2.0/UDP a;branch=z9hG4bK1, SIP/2.0/UDP b;branch=z9hG4bK2\r\n"
                                 "X-Foo: 1, 2\r\nCall-ID: abc\r\nMax-Forwards: 70";
    struct SCase
    {
        const char* pszName;
        std::vector<ESipHeaderType> vecAskFirst;
    };
    // Each case asks for headers in another order before the list is read as a whole. The outcome
    // checked below is the same for all of them.
    const SCase aCases[] = {
        {"nothing asked", {}},
        {"last type first", {eHDR_MAX_FORWARDS}},
        {"list type, then an earlier one", {eHDR_CALL_ID, eHDR_VIA}},
        {"absent type", {eHDR_CONTACT}},
        {"same type twice", {eHDR_VIA, eHDR_VIA}},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        CHeaderList list;
        FeedPieces(list, {strBlock});
        CVector<CSipHeader*> vecpRejected;
        // The second Call-ID is rejected at the commit already, although no header has been asked
        // for yet.
        EXPECT_EQ(resSW_SIPPARSER_HEADER_REJECTED, list.CommitRawDataList(&vecpRejected));
        ASSERT_EQ(1u, vecpRejected.GetSize());
        EXPECT_EQ("def", SerializeHeader(**vecpRejected.GetAt(0)));
        delete *vecpRejected.GetAt(0);
        // The list counts as filled while its headers are still waiting to be made.
        EXPECT_FALSE(list.IsEmpty());
        std::vector<const CSipHeader*> vecpAsked;
        for (ESipHeaderType eType : rCase.vecAskFirst)
        {
            QvResult res = resS_OK;
            vecpAsked.push_back(list.Get(eType, &res, 0));
            // Asking for a type the block does not have reports it as absent and must not disturb
            // the entries made later.
            EXPECT_EQ(eType == eHDR_CONTACT ? resFE_SIPPARSER_HEADER_ABSENT : resS_OK, res);
        }
        // Holds for the last case alone, the one that asks for Via twice.
        if (!rCase.vecAskFirst.empty() && rCase.vecAskFirst[0] == eHDR_VIA)
        {
            // The chain handed out is the one the list keeps.
            ASSERT_NE(nullptr, vecpAsked[0]);
            EXPECT_EQ(vecpAsked[0], vecpAsked[1]);
            // The two Via lines form one chain: the first header plus one next header.
            EXPECT_EQ(1u, vecpAsked[0]->GetNbNextHeaders());
        }
        EXPECT_EQ(4u, list.GetSize());
        EXPECT_EQ(strWhole, SerializeList(list));
        // A start value that is no valid index here, so that a call which left it alone would
        // show.
        unsigned int uIndex = 9;
        EXPECT_EQ(resS_OK, list.FindTypeIndex(eHDR_MAX_FORWARDS, uIndex));
        EXPECT_EQ(3u, uIndex);
        // Pointers handed out before the rest of the list was made must still be the list's own
        // entries. Replacing a header while making the others would leave callers with dangling
        // pointers.
        for (size_t i = 0; i < vecpAsked.size(); ++i)
        {
            if (vecpAsked[i] != nullptr)
            {
                ASSERT_EQ(resS_OK, list.FindTypeIndex(rCase.vecAskFirst[i], uIndex));
                EXPECT_EQ(vecpAsked[i], list.GetEntry(uIndex));
            }
        }
    }
}

// A block whose every line is of another type, taken whole or in pieces and asked for by type
// first or as a whole: each line is its own entry, in the order of the lines.
TEST(CHeaderList, ReceivedLinesOfDistinctTypesKeepTheirOrder)
{
    const std::string strBlock = "Via: SIP/2.0/UDP a;branch=z9hG4bK1\r\nX-Foo: 1, 2\r\nCall-ID: abc\r\n"
                                 "Allow: INVITE, ACK\r\nMax-Forwards: 70\r\n\r\n";
    const std::string strWhole = "Via: SIP/2.0/UDP a;branch=z9hG4bK1\r\nX-Foo: 1, 2\r\nCall-ID: abc\r\n"
                                 "Allow: INVITE, ACK\r\nMax-Forwards: 70";
    // The cut at 40 lies inside a name: the Via line takes 36 bytes with its CRLF, so the first
    // piece ends in "X-Fo".
    const std::vector<std::vector<std::string>> vecPieces = {{strBlock}, {strBlock.substr(0, 40), strBlock.substr(40)}};
    const std::vector<std::vector<ESipHeaderType>> vecAsks = {{}, {eHDR_MAX_FORWARDS, eHDR_ALLOW}, {eHDR_VIA}};
    for (const std::vector<std::string>& rPieces : vecPieces)
    {
        for (const std::vector<ESipHeaderType>& rAsk : vecAsks)
        {
            SCOPED_TRACE(testing::Message() << rPieces.size() << " pieces, " << rAsk.size() << " asked");
            CHeaderList list;
            FeedPieces(list, rPieces);
            ASSERT_EQ(resS_OK, list.CommitRawDataList(nullptr));
            std::vector<const CSipHeader*> vecpAsked;
            for (ESipHeaderType eType : rAsk)
            {
                // Starts as a failure, so the success expected below must have been written by
                // Get.
                QvResult res = resFE_FAIL;
                vecpAsked.push_back(list.Get(eType, &res, 0));
                EXPECT_EQ(resS_OK, res);
            }
            ASSERT_EQ(5u, list.GetSize());
            EXPECT_EQ(strWhole, SerializeList(list));
            // This is the order of the lines in the block, not that of the enum or of Sort.
            const ESipHeaderType aeOrder[] = {eHDR_VIA, eHDR_EXTENSION, eHDR_CALL_ID, eHDR_ALLOW, eHDR_MAX_FORWARDS};
            for (unsigned int i = 0; i < 5; ++i)
            {
                EXPECT_EQ(aeOrder[i], list.GetEntry(i)->GetHeaderType());
            }
            // Allow is a single entry until it is parsed. Parsing splits its value at the comma:
            // INVITE stays in the entry and ACK becomes its one next header.
            ASSERT_EQ(resS_OK, list.GetEntry(3)->Parse(0));
            EXPECT_EQ(1u, list.GetEntry(3)->GetNbNextHeaders());
            for (size_t i = 0; i < vecpAsked.size(); ++i)
            {
                unsigned int uIndex = 9;
                ASSERT_EQ(resS_OK, list.FindTypeIndex(rAsk[i], uIndex));
                EXPECT_EQ(vecpAsked[i], list.GetEntry(uIndex));
            }
        }
    }
}

// A block of more lines than the index holds is made at once: each type's lines chain in their
// order whatever lies between them, and a second line of a single type is rejected as before.
TEST(CHeaderList, ManyLinesOfInterleavedTypesChainInTheirOrder)
{
    std::string strBlock;
    for (int i = 0; i < 120; ++i)
    {
        strBlock += "Via: SIP/2.0/UDP h" + std::to_string(i) + ";branch=z9hG4bK" + std::to_string(i) + "\r\n";
        // True for 0, 30, 60 and 90, so four groups of three lines lie between the Vias, 132 lines
        // in all.
        if (i % 30 == 0)
        {
            strBlock += "Route: <sip:r" + std::to_string(i) + "@h;lr>\r\nRecord-Route: <sip:r" + std::to_string(i) +
                        "@h;lr>\r\nCall-ID: c" + std::to_string(i) + "\r\n";
        }
    }
    strBlock += "\r\n";
    CHeaderList list;
    EXPECT_EQ(resS_SIPPARSER_END_OF_HEADERS, FeedPieces(list, {strBlock}).back());
    CVector<CSipHeader*> vecpRejected;
    EXPECT_EQ(resSW_SIPPARSER_HEADER_REJECTED, list.CommitRawDataList(&vecpRejected));
    // Four Call-ID lines came in; the first is kept.
    EXPECT_EQ(3u, vecpRejected.GetSize()) << "the Call-IDs after the first";
    for (unsigned int u = 0; u < vecpRejected.GetSize(); ++u)
    {
        delete *vecpRejected.GetAt(u);
    }
    // The n-th line of a chain carries the number n times uStep. The third Route, at index 2, is
    // thus "<sip:r60@h;lr>", while the Vias count one by one.
    const struct
    {
        ESipHeaderType eType;
        // The value of the n-th line is the prefix, n and the suffix; a Via's names n twice.
        const char* pszPrefix;
        const char* pszSuffix;
        unsigned int uCount;
        unsigned int uStep;
    } aChains[] = {{eHDR_VIA, nullptr, nullptr, 120, 1},
                   {eHDR_ROUTE, "<sip:r", "@h;lr>", 4, 30},
                   {eHDR_RECORD_ROUTE, "<sip:r", "@h;lr>", 4, 30}};
    for (const auto& rChain : aChains)
    {
        SCOPED_TRACE(rChain.eType);
        QvResult res = resFE_FAIL;
        CSipHeader* pHeader = const_cast<CSipHeader*>(list.Get(rChain.eType, &res, 0));
        ASSERT_NE(nullptr, pHeader);
        // The header at the head of a chain is not among its next headers, hence one less than the
        // count.
        ASSERT_EQ(rChain.uCount - 1, pHeader->GetNbNextHeaders());
        for (unsigned int u = 0; u < rChain.uCount; ++u)
        {
            // Next headers are numbered from the second value on, so value u sits at index u - 1.
            CSipHeader* pValue = u == 0 ? pHeader : pHeader->InternalGetNextHeader(u - 1);
            ASSERT_NE(nullptr, pValue);
            // The raw header is still there after Get has parsed the value, which lets the
            // received text be compared.
            const CRawHeader* pRaw = pValue->GetRawHeader();
            ASSERT_NE(nullptr, pRaw);
            const std::string strN = std::to_string(u * rChain.uStep);
            const std::string strExpected = rChain.eType == eHDR_VIA
                                                ? "SIP/2.0/UDP h" + strN + ";branch=z9hG4bK" + strN
                                                : std::string(rChain.pszPrefix) + strN + rChain.pszSuffix;
            EXPECT_EQ(strExpected, std::string(pRaw->GetValue().CStr(), pRaw->GetValue().GetSize())) << u;
        }
    }
}

// Released before some of its types were asked for, or copied and compared while pending: the
// lines not made into headers go with the list.
TEST(CHeaderList, ReceivedListPartlyMadeCopiesComparesAndReleases)
{
    // Step 0 copies with no header made, step 1 makes CSeq and releases without a copy, and step 2
    // makes CSeq and then copies. The release at the end therefore meets lines in both states.
    for (int iStep = 0; iStep < 3; ++iStep)
    {
        SCOPED_TRACE(iStep);
        auto pList = std::make_unique<CHeaderList>();
        FeedPieces(*pList, {"To: <sip:b@x>\r\nCSeq: 1 INVITE\r\nAllow: INVITE, ACK\r\n\r\n"});
        ASSERT_EQ(resS_OK, pList->CommitRawDataList(nullptr));
        QvResult res = resS_OK;
        const CSipHeader* pCSeq = iStep >= 1 ? pList->Get(eHDR_CSEQ, &res, 0) : nullptr;
        if (iStep != 1)
        {
            const CHeaderList copy(*pList);
            // Comparing needs the headers of both lists, so it has to make those still pending on
            // either side.
            EXPECT_TRUE(copy == *pList);
            EXPECT_EQ("To: <sip:b@x>\r\nCSeq: 1 INVITE\r\nAllow: INVITE, ACK", SerializeList(copy));
        }
        if (pCSeq != nullptr)
        {
            // The header was handed out before the copy was made and still belongs to the first
            // list, so it must be read before the reset below.
            EXPECT_EQ("1", Text(pCSeq->GetTokenForm().m_tok1));
        }
        pList.reset();
    }
}

// Two threads reading one received list at once, by type and as a whole: each header is made
// once and both see the same chains.
TEST(CHeaderList, ReceivedListReadFromTwoThreadsMakesEachHeaderOnce)
{
    // Repeated because one run may not bring the two threads together at the critical point.
    for (int iRound = 0; iRound < 20; ++iRound)
    {
        CHeaderList list;
        FeedPieces(list, {"Via: SIP/2.0/UDP a\r\nCall-ID: abc\r\nVia: SIP/2.0/UDP b\r\nCSeq: 2 BYE\r\n\r\n"});
        ASSERT_EQ(resS_OK, list.CommitRawDataList(nullptr));
        // Both threads use const calls alone. These still make headers inside the list, so the
        // list itself has to guard that work.
        const CHeaderList& rList = list;
        const CSipHeader* apVia[2] = {};
        unsigned int auSize[2] = {};
        // This thread asks by type first and then for the whole, the main thread the other way
        // round, so that both ways of making headers can overlap.
        std::thread other([&] {
            apVia[1] = rList.Get(eHDR_VIA, nullptr, 0);
            auSize[1] = rList.GetSize();
        });
        auSize[0] = rList.GetSize();
        apVia[0] = rList.Get(eHDR_VIA, nullptr, 0);
        other.join();
        // All results are read after the join, so the checks themselves do not race with the other
        // thread.
        ASSERT_NE(nullptr, apVia[0]);
        // The same pointer in both threads means the chain was made once and not once per thread.
        EXPECT_EQ(apVia[0], apVia[1]);
        EXPECT_EQ(1u, apVia[0]->GetNbNextHeaders());
        // Via, Call-ID and CSeq: the two Via lines share an entry whichever thread made it.
        EXPECT_EQ(3u, auSize[0]);
        EXPECT_EQ(3u, auSize[1]);
        EXPECT_EQ(apVia[0], rList.GetEntry(0));
    }
}

TEST(CHeaderList, CommitWithoutRawLinesIsRefused)
{
    CHeaderList list;
    // No line was ever received, so there is nothing to commit. A null vector for the rejected
    // headers is accepted.
    EXPECT_EQ(resFE_SIPPARSER_NO_START_LINE, list.CommitRawDataList(nullptr));
}

TEST(CHeaderList, ChainsExtensionHeadersByNameIgnoringCase)
{
    CHeaderList list;
    // All three are of type eHDR_EXTENSION; the name alone decides which of them belong together.
    FeedPieces(list, {"X-Foo: 1\r\nx-foo: 2\r\nX-Bar: 3\r\n\r\n"});
    ASSERT_EQ(resS_OK, list.CommitRawDataList(nullptr));
    EXPECT_EQ(2u, list.GetSize());
    EXPECT_EQ("X-Foo: 1, 2\r\nX-Bar: 3", SerializeList(list));
    unsigned int uIndex = 9;
    // Finding by name ignores letter case as well, and the index counts chains, not lines: X-Bar
    // is entry 1 although it was the third line.
    EXPECT_EQ(resS_OK, list.FindTypeIndex(CString("X-BAR"), uIndex));
    EXPECT_EQ(1u, uIndex);
    // An empty name matches no header, not even an extension header.
    EXPECT_EQ(resFE_SIPPARSER_HEADER_ABSENT, list.FindTypeIndex(CString(""), uIndex));
}

TEST(CHeaderList, InsertsBeforeOrAfterTheHeadersOfTheType)
{
    CHeaderList list;
    // The list owns the header from here on, which is why nothing is deleted for the inserts that
    // succeed.
    ASSERT_EQ(resS_OK, list.Insert(MakeRawHeader(eHDR_ROUTE, "<sip:b>"), CHeaderList::eINSERT_AFTER, false));
    ASSERT_EQ(resS_OK, list.Insert(MakeRawHeader(eHDR_ROUTE, "<sip:c>"), CHeaderList::eINSERT_AFTER, false));
    // Before and after refer to the values of the same type: this one becomes the head of the
    // Route chain.
    ASSERT_EQ(resS_OK, list.Insert(MakeRawHeader(eHDR_ROUTE, "<sip:a>"), CHeaderList::eINSERT_BEFORE, false));
    EXPECT_EQ("Route: <sip:a>, <sip:b>, <sip:c>", SerializeList(list));

    ASSERT_EQ(resS_OK, list.Insert(MakeRawHeader(eHDR_CALL_ID, "1"), CHeaderList::eINSERT_AFTER, false));
    // Call-ID takes one header only. With the last argument false the list takes the header over
    // even when it refuses it, so it is not deleted here.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, list.Insert(MakeRawHeader(eHDR_CALL_ID, "2"), CHeaderList::eINSERT_AFTER, false));
    CSipHeader* pKept = MakeRawHeader(eHDR_CALL_ID, "3");
    // With the last argument true a refused header stays with the caller, hence the delete that
    // follows.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, list.Insert(pKept, CHeaderList::eINSERT_BEFORE, true));
    delete pKept;
    EXPECT_EQ("Route: <sip:a>, <sip:b>, <sip:c>\r\nCall-ID: 1", SerializeList(list));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, list.Insert(nullptr, CHeaderList::eINSERT_AFTER, false));
    // An extension header without a name cannot be assigned to any chain.
    EXPECT_EQ(resFE_UNEXPECTED, list.Insert(new CSipHeader(eHDR_EXTENSION), CHeaderList::eINSERT_AFTER, false));
}

TEST(CHeaderList, RemovesHeadersAndWholeTypes)
{
    CHeaderList list;
    list.Insert(MakeRawHeader(eHDR_VIA, "SIP/2.0/UDP a"), CHeaderList::eINSERT_AFTER, false);
    list.Insert(MakeRawHeader(eHDR_VIA, "SIP/2.0/UDP b"), CHeaderList::eINSERT_AFTER, false);
    list.Insert(MakeRawHeader(eHDR_VIA, "SIP/2.0/UDP c"), CHeaderList::eINSERT_AFTER, false);
    list.Insert(MakeRawHeader(eHDR_TO, "<sip:t>"), CHeaderList::eINSERT_AFTER, false);

    // Index 1 is the middle of a, b, c. The removal closes the gap, so index 0 below removes a and
    // leaves c as the head.
    EXPECT_EQ(resS_OK, list.RemoveHeader(eHDR_VIA, 1));
    EXPECT_EQ(resS_OK, list.RemoveHeader(eHDR_VIA, 0));
    EXPECT_EQ("Via: SIP/2.0/UDP c\r\nTo: <sip:t>", SerializeList(list));
    // One Via is left, at index 0; index 1 no longer exists.
    EXPECT_EQ(resFE_FAIL, list.RemoveHeader(eHDR_VIA, 1));
    // Removing the last value of a type removes its entry too: the next call finds no Via, and the
    // size falls to one.
    EXPECT_EQ(resS_OK, list.RemoveHeader(eHDR_VIA, 0));
    EXPECT_EQ(resFE_FAIL, list.RemoveHeader(eHDR_VIA, 0));
    EXPECT_EQ(1u, list.GetSize());

    CSipHeader* pRemoved = nullptr;
    // With an out pointer the chain is handed over instead of being released, and the caller has
    // to delete it.
    EXPECT_EQ(resS_OK, list.RemoveHeaderType(eHDR_TO, &pRemoved));
    ASSERT_NE(nullptr, pRemoved);
    EXPECT_EQ("<sip:t>", SerializeHeader(*pRemoved));
    delete pRemoved;
    EXPECT_TRUE(list.IsEmpty());
    // Removing a type that is not there is a failure, not a silent success, by type as well as by
    // name.
    EXPECT_EQ(resFE_FAIL, list.RemoveHeaderType(eHDR_TO, nullptr));
    EXPECT_EQ(resFE_FAIL, list.RemoveHeaderType(CString("To")));
}

// Headers of a received message, their split values and their parameters share one block:
// whatever is handed on must stay readable and changeable after the list is gone, also when a
// header has more parameters than the block has room for.
TEST(CHeaderList, ReceivedHeadersAndParametersOutliveTheirList)
{
    // With the branch the first Via has 101 parameters, p0 to p99 after it.
    std::string strManyParams = "Via: SIP/2.0/UDP h;branch=z9hG4bK1";
    for (int i = 0; i < 100; ++i)
    {
        strManyParams += ";p" + std::to_string(i) + "=" + std::to_string(i);
    }
    CSipHeader* pVia = nullptr;
    CSipHeader* pFrom = nullptr;
    CSipHeader* pAllow = nullptr;
    {
        CHeaderList list;
        const std::vector<QvResult> vecResults =
            FeedPieces(list, {strManyParams + ", SIP/2.0/TCP b;branch=z9hG4bK2;rport\r\n" +
                              "From: <sip:a@b;transport=tcp;maddr=m>;tag=t1;x=y\r\n"
                              "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS\r\n\r\n"});
        ASSERT_EQ(resS_SIPPARSER_END_OF_HEADERS, vecResults.back());
        ASSERT_EQ(resS_OK, list.CommitRawDataList(nullptr));
        QvResult res = resFE_FAIL;
        // The 0 has the whole chain parsed, so values and parameters are in place before the
        // headers leave the list.
        ASSERT_NE(nullptr, list.Get(eHDR_VIA, &res, 0));
        ASSERT_EQ(resS_OK, res);
        ASSERT_NE(nullptr, list.Get(eHDR_FROM, &res, 0));
        ASSERT_NE(nullptr, list.Get(eHDR_ALLOW, &res, 0));
        // The chains now belong to this function. The list and everything it still holds go at the
        // end of the scope.
        ASSERT_EQ(resS_OK, list.RemoveHeaderType(eHDR_VIA, &pVia));
        ASSERT_EQ(resS_OK, list.RemoveHeaderType(eHDR_FROM, &pFrom));
        ASSERT_EQ(resS_OK, list.RemoveHeaderType(eHDR_ALLOW, &pAllow));
    }
    ASSERT_NE(nullptr, pVia);
    ASSERT_NE(nullptr, pFrom);
    ASSERT_NE(nullptr, pAllow);
    // The last of the many parameters is the one to look at, being the one made when the block had
    // no room left.
    const CToken* pLast = pVia->GetParam("p99", nullptr);
    ASSERT_NE(nullptr, pLast);
    EXPECT_EQ("99", Text(*pLast));
    ASSERT_EQ(1u, pVia->GetNbNextHeaders());
    EXPECT_EQ("z9hG4bK2", Text(*pVia->InternalGetNextHeader(0)->GetParam("branch", nullptr)));
    // A change after the list is gone must find its own memory and not depend on the list.
    EXPECT_EQ(resS_OK, pFrom->SetParam("tag", CString("t2")));
    EXPECT_EQ("t2", Text(*pFrom->GetParam("tag", nullptr)));
    // Five methods on one line: the first is the header itself, the other four are its next
    // headers.
    EXPECT_EQ(4u, pAllow->GetNbNextHeaders());
    // From stays until the end on purpose: as long as one header lives, the block they share has
    // to stay as well.
    delete pAllow;
    delete pVia;
    // The last holder of the block goes last, its URI's parameters with it.
    EXPECT_EQ("y", Text(*pFrom->GetParam("x", nullptr)));
    CSipUri* pUri = pFrom->GetInternalNameAddr().InternalGetSipUri();
    ASSERT_NE(nullptr, pUri);
    ASSERT_NE(nullptr, pUri->GetParam("maddr", CSipUri::eDONT_CREATE_IF_NOT_FOUND));
    EXPECT_EQ("m", Text(*pUri->GetParam("maddr", CSipUri::eDONT_CREATE_IF_NOT_FOUND)));
    *pUri->GetParam("maddr", CSipUri::eDONT_CREATE_IF_NOT_FOUND) = "changed";
    // The transport is still read from the URI's own parameters after its neighbour maddr was
    // changed.
    EXPECT_EQ(eTCP, pUri->GetParamTransport());
    delete pFrom;
}

// The strings parsed out of received headers (hosts, users, display names, quoted and list
// values) live in the message's block: copies of them stay valid after every header is gone,
// are changed without touching the others, and may be dropped last on another thread.
TEST(CHeaderList, ParsedStringsOutliveTheHeadersAndMayGoOnAnotherThread)
{
    // Filled with copies of strings, not with pointers, since the headers they come from go with
    // the list.
    std::vector<CString> vecKept;
    {
        CHeaderList list;
        const std::vector<QvResult> vecResults =
            FeedPieces(list, {"Via: SIP/2.0/UDP host.example.com:5060;branch=z9hG4bKabc\r\n"
                              "From: \"Alice Liddell\" <sip:alice@atlanta.example.com>;tag=1928\r\n"
                              "Call-ID: a84b4c76e66710@pc33.example.com\r\nAllow: INVITE, FOOBAR, BYE\r\n\r\n"});
        ASSERT_EQ(resS_SIPPARSER_END_OF_HEADERS, vecResults.back());
        ASSERT_EQ(resS_OK, list.CommitRawDataList(nullptr));
        QvResult res = resFE_FAIL;
        const CSipHeader* pVia = list.Get(eHDR_VIA, &res, 0);
        ASSERT_EQ(resS_OK, res);
        // The host alone: the port 5060 is kept apart from it.
        vecKept.push_back(pVia->GetTokenForm().m_hostPort.GetHost());
        vecKept.push_back(*pVia->GetParam("branch", nullptr));
        const CSipHeader* pFrom = list.Get(eHDR_FROM, &res, 0);
        ASSERT_EQ(resS_OK, res);
        // The display name keeps its quotes, as the expected value below shows.
        vecKept.push_back(pFrom->GetInternalNameAddr().GetDisplayName());
        ASSERT_NE(nullptr, pFrom->GetInternalNameAddr().GetUri());
        vecKept.push_back(*pFrom->GetParam("tag", nullptr));
        const CSipHeader* pCallId = list.Get(eHDR_CALL_ID, &res, 0);
        ASSERT_EQ(resS_OK, res);
        vecKept.push_back(pCallId->GetTokenForm().m_tok1);
        const CSipHeader* pAllow = list.Get(eHDR_ALLOW, &res, 0);
        ASSERT_EQ(resS_OK, res);
        // Three values on the line, so two next headers.
        ASSERT_EQ(2u, pAllow->GetNbNextHeaders());
        // FOOBAR is no known method and is kept as plain text like the others.
        vecKept.push_back(pAllow->InternalGetNextHeader(0)->GetTokenForm().m_tok1);
        // A change of a copy leaves the header's own value as it was.
        CString strChanged(pCallId->GetTokenForm().m_tok1);
        // The copy may share its characters with the header until this write, which has to give it
        // characters of its own first.
        strChanged.SetAt(0, 'X');
        EXPECT_EQ("a84b4c76e66710@pc33.example.com", Text(pCallId->GetTokenForm().m_tok1));
        EXPECT_EQ("X84b4c76e66710@pc33.example.com", Text(strChanged));
    }
    // In the order of the push_back calls above; the comparison goes by index.
    const std::vector<std::string> vecExpected = {
        "host.example.com", "z9hG4bKabc", "\"Alice Liddell\"", "1928", "a84b4c76e66710@pc33.example.com", "FOOBAR"};
    ASSERT_EQ(vecExpected.size(), vecKept.size());
    for (size_t i = 0; i < vecKept.size(); ++i)
    {
        EXPECT_EQ(vecExpected[i], Text(vecKept[i]));
    }
    // Growing a string whose text lies in the message's block must move it to memory of its own,
    // because the bytes behind it may belong to other strings.
    vecKept[0].Insert(vecKept[0].GetSize(), 1, ".", 1);
    EXPECT_EQ("host.example.com.", Text(vecKept[0]));
    // Clearing the vector on the other thread drops the last references to the block there, so it
    // must be releasable from a thread that did not make it. The join comes before vecKept goes
    // out of scope.
    std::thread other([&vecKept] { vecKept.clear(); });
    other.join();
}

// Values of lines that arrive whole are read where they lie in one copy of the received block
// (no copy per line): they read as received, folds included, and stay valid in copies of the
// list and in headers handed on after the list is gone.
TEST(CHeaderList, ReceivedValuesAreReadInPlaceAndOutliveTheList)
{
    std::string strBlock = "Subject: lunch\r\n at noon\r\nCall-ID: abc@host\r\nX-Empty:\r\n\r\nbody";
    CSipHeader* pSubject = nullptr;
    {
        std::unique_ptr<CHeaderList> pCopy;
        {
            CHeaderList list;
            const char* pc = strBlock.data();
            // Reading stops right behind the blank line, and pc is left on the first byte of the
            // body.
            ASSERT_EQ(resS_SIPPARSER_END_OF_HEADERS, list.AppendRawData(pc, strBlock.data() + strBlock.size()));
            EXPECT_EQ("body", std::string(pc));
            ASSERT_NE(nullptr, RawLine(list, 2));
            // Borrowed means that the value points into the list's copy of the block and has no
            // string of its own.
            EXPECT_TRUE(RawLine(list, 0)->IsValueBorrowed());
            const char* pcText = nullptr;
            unsigned int uLength = 0;
            // Gives pointer and length without turning the value into a string, so the line stays
            // borrowed.
            RawLine(list, 1)->GetValueText(pcText, uLength);
            EXPECT_EQ("abc@host", std::string(pcText, uLength));
            // A NUL follows the value where the received block had a CR. It can be written because
            // this is the list's copy and not the caller's buffer.
            EXPECT_EQ('\0', pcText[uLength]);
            // A header with nothing after the colon is a valid line with an empty value.
            EXPECT_EQ(0u, RawLine(list, 2)->GetValueSize());
            // Copied while its lines still borrow, and the source list is gone at the next brace:
            // the copy must not point into a block that went with it.
            pCopy.reset(new CHeaderList(list));
        }
        // The received bytes are the caller's: changing them afterwards changes nothing here.
        strBlock.assign(strBlock.size(), 'x');
        EXPECT_EQ("lunch\r\n at noon", Text(RawLine(*pCopy, 0)->GetValue()));
        // Copying gave each line its own text.
        EXPECT_FALSE(RawLine(*pCopy, 0)->IsValueBorrowed());
        ASSERT_EQ(resS_OK, pCopy->CommitRawDataList(nullptr));
        QvResult res = resFE_FAIL;
        const CSipHeader* pCallId = pCopy->Get(eHDR_CALL_ID, &res, 0);
        ASSERT_NE(nullptr, pCallId);
        EXPECT_EQ("abc@host", Text(pCallId->GetTokenForm().m_tok1));
        // Subject leaves the list without having been asked for with Get, so it is parsed further
        // down, when no list is left.
        ASSERT_EQ(resS_OK, pCopy->RemoveHeaderType(eHDR_SUBJECT, &pSubject));
    }
    ASSERT_NE(nullptr, pSubject);
    EXPECT_EQ("Subject", std::string(pSubject->GetRawHeader()->GetName().CStr()));
    // Parsing reads the raw text, which the header must have kept alive by itself.
    EXPECT_EQ(resS_OK, pSubject->Parse(0));
    EXPECT_EQ("lunch\r\n at noon", SerializeHeader(*pSubject));
    delete pSubject;
}

// The lines read their values in one copy the list holds for them all: a line copied out of the
// list holds the text itself, so it still reads after the list has committed and gone.
TEST(CHeaderList, RawLinesCopiedOutKeepTheirTextAfterTheList)
{
    CRawHeader assigned;
    std::unique_ptr<CRawHeader> pConstructed;
    {
        CHeaderList list;
        FeedPieces(list, {"Call-ID: abc@host\r\nTo: <sip:b@example.com>\r\n\r\n"});
        ASSERT_NE(nullptr, RawLine(list, 1));
        // Makes sure the source really borrows; otherwise the copies below would prove nothing.
        ASSERT_TRUE(RawLine(list, 0)->IsValueBorrowed());
        // Assignment and copy construction are separate code paths, so each is used for one line.
        assigned = *RawLine(list, 0);
        pConstructed.reset(new CRawHeader(*RawLine(list, 1)));
        // The commit turns the raw lines into headers, so the lines that were copied from are gone
        // even before the list is.
        ASSERT_EQ(resS_OK, list.CommitRawDataList(nullptr));
    }
    const char* pcText = nullptr;
    unsigned int uLength = 0;
    assigned.GetValueText(pcText, uLength);
    EXPECT_EQ("abc@host", std::string(pcText, uLength));
    // The header type is copied along with the text and is not looked up from the list.
    EXPECT_EQ(eHDR_CALL_ID, assigned.GetHeaderType());
    EXPECT_EQ("<sip:b@example.com>", Text(pConstructed->GetValue()));
}

// Line ends are found once for the whole block; a block of more lines than are remembered, with
// folds on either side of that count, is cut exactly as a short one.
TEST(CHeaderList, CutsALongBlockWithFoldsLikeAShortOne)
{
    std::string strBlock;
    std::vector<std::string> vecValues;
    for (int i = 0; i < 100; ++i)
    {
        std::string strValue = "v" + std::to_string(i);
        // A fold adds a line end that starts no new header. Fourteen values get one by the
        // remainder, 63 and 64 by name, so 100 headers take 116 line ends before the blank line.
        if (i % 7 == 3 || i == 63 || i == 64)
        {
            strValue += "\r\n folded";
        }
        vecValues.push_back(strValue);
        strBlock += "X-H" + std::to_string(i) + ": " + strValue + "\r\n";
    }
    strBlock += "\r\nbody";
    CHeaderList list;
    const char* pc = strBlock.data();
    ASSERT_EQ(resS_SIPPARSER_END_OF_HEADERS, list.AppendRawData(pc, strBlock.data() + strBlock.size()));
    // The folds must not shift the end of the block: reading stops exactly in front of the body.
    EXPECT_EQ("body", std::string(pc));
    for (unsigned int i = 0; i < vecValues.size(); ++i)
    {
        const CRawHeader* pRaw = RawLine(list, i);
        ASSERT_NE(nullptr, pRaw) << i;
        EXPECT_EQ("X-H" + std::to_string(i), Text(pRaw->GetName()));
        const char* pcText = nullptr;
        unsigned int uLength = 0;
        // Read through the pointer, so the value is checked where it lies, fold included.
        pRaw->GetValueText(pcText, uLength);
        EXPECT_EQ(vecValues[i], std::string(pcText, uLength)) << i;
    }
    // There are exactly 100 lines, so neither a folded part nor the body has become a line.
    EXPECT_EQ(nullptr, RawLine(list, 100));
}

// A list may hold headers of several received messages and of none: each goes back to where it
// was made when the list goes (the sanitizers see a leak or a second release).
TEST(CHeaderList, ResetGivesEachHeaderBackWhereItWasMade)
{
    CHeaderList first;
    FeedPieces(first, {"Via: SIP/2.0/UDP a;branch=z9hG4bK1\r\nCall-ID: one@a\r\nTo: <sip:a@a>\r\n\r\n"});
    ASSERT_EQ(resS_OK, first.CommitRawDataList(nullptr));
    CSipHeader* pFromOther = nullptr;
    {
        CHeaderList second;
        FeedPieces(second, {"From: <sip:b@b>;tag=2\r\nSubject: other\r\n\r\n"});
        ASSERT_EQ(resS_OK, second.CommitRawDataList(nullptr));
        // From is taken out and survives, while Subject stays behind and is released with the
        // second list.
        ASSERT_EQ(resS_OK, second.RemoveHeaderType(eHDR_FROM, &pFromOther));
    }
    // The first list now owns a header that lies in another message's block.
    ASSERT_EQ(resS_OK, first.Insert(pFromOther, CHeaderList::eINSERT_AFTER, false));
    // And one created with new, belonging to no received message at all.
    ASSERT_EQ(resS_OK, first.Insert(MakeRawHeader(eHDR_SUBJECT, "own"), CHeaderList::eINSERT_AFTER, false));
    QvResult res = resFE_FAIL;
    const CSipHeader* pFrom = first.Get(eHDR_FROM, &res, 0);
    ASSERT_EQ(resS_OK, res);
    // The tag is read from the second message's block, which this header alone still keeps alive.
    EXPECT_EQ("2", Text(*pFrom->GetParam("tag", nullptr)));
    EXPECT_EQ("one@a", Text(first.Get(eHDR_CALL_ID, &res, 0)->GetTokenForm().m_tok1));
    // One call has to release three kinds of headers: those in the list's own block, the one from
    // the other block, and the one from the heap. Treating them alike would free memory the wrong
    // way.
    first.Reset();
    EXPECT_TRUE(first.IsEmpty());
}

// The headers of a received block made together share its block, each holding it: whichever
// goes first, the others still read their values; with one type made on its own before, too.
TEST(CHeaderList, HeadersMadeTogetherEachKeepTheirBlock)
{
    // The first pass makes all headers in one go, the second makes To by itself and the rest
    // afterwards.
    for (const bool bOneTypeFirst : {false, true})
    {
        SCOPED_TRACE(bOneTypeFirst);
        CHeaderList list;
        FeedPieces(list, {"Via: SIP/2.0/UDP a;branch=z9hG4bK1\r\nCall-ID: one@a\r\nTo: <sip:a@a>\r\n"
                          "Subject: s\r\nVia: SIP/2.0/UDP b\r\n\r\n"});
        ASSERT_EQ(resS_OK, list.CommitRawDataList(nullptr));
        QvResult res = resFE_FAIL;
        if (bOneTypeFirst)
        {
            ASSERT_NE(nullptr, list.Get(eHDR_TO, &res, 0));
        }
        // Asking for the size makes whatever is still pending. The two Via lines share an entry,
        // so five lines give four.
        ASSERT_EQ(4u, list.GetSize());
        const CSipHeaderBlock* const pBlock = CSipHeaderBlock::BlockOf(list.GetEntry(0));
        ASSERT_NE(nullptr, pBlock);
        std::vector<const CSipHeader*> vecpSeen;
        for (unsigned int i = 0; i < list.GetSize(); ++i)
        {
            // Only Via has a next header, so this loop runs twice for it and once for each other
            // entry.
            for (const CSipHeader* p = list.GetEntry(i); p != nullptr; p = p->InternalGetNextHeader(0))
            {
                EXPECT_EQ(pBlock, CSipHeaderBlock::BlockOf(p));
                for (const CSipHeader* pOther : vecpSeen)
                {
                    // The distance in bytes between two headers must be at least the size of one,
                    // or they would overlap in the block. This matters most when one type was
                    // placed before the others.
                    const ptrdiff_t nApart = reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(pOther);
                    EXPECT_GE(nApart < 0 ? -nApart : nApart, static_cast<ptrdiff_t>(sizeof(CSipHeader)));
                }
                vecpSeen.push_back(p);
            }
        }
        EXPECT_EQ(5u, vecpSeen.size());
        CSipHeader* pCallId = nullptr;
        CSipHeader* pVia = nullptr;
        ASSERT_EQ(resS_OK, list.RemoveHeaderType(eHDR_CALL_ID, &pCallId));
        ASSERT_EQ(resS_OK, list.RemoveHeaderType(eHDR_VIA, &pVia));
        // Releases To and Subject, while Call-ID and Via, now owned here, still need the block.
        list.Reset();
        // Parses from the block's text after the list has let go of it.
        ASSERT_EQ(resS_OK, pCallId->Parse(0));
        // The head of the Via chain goes first, with its next header. Call-ID must still read its
        // value, since it holds the block on its own account.
        delete pVia;
        EXPECT_EQ("one@a", Text(pCallId->GetTokenForm().m_tok1));
        delete pCallId;
    }
}

// Known names are recognised before their bytes are checked one by one; that shortcut follows a
// change of the header-name grammar as the full check does.
TEST(CHeaderList, HeaderNamesFollowAGrammarChange)
{
    {
        // Allowed again whatever the outcome.
        struct SRestore
        {
            // A destructor, because a failing ASSERT returns from the function early. The grammar
            // is static and shared, so a '-' left forbidden would break later tests.
            ~SRestore() { EXPECT_EQ(resS_OK, CToken::SetParserGrammar('-', true, CToken::eCS_SIP_HEADER)); }
        } restore;
        ASSERT_EQ(resS_OK, CToken::SetParserGrammar('-', false, CToken::eCS_SIP_HEADER));
        // This is the condition under which the shortcut may be used. It has to turn false as soon
        // as the set of allowed characters differs from the built one.
        EXPECT_FALSE(CToken::IsHeaderNameSetAsBuilt());
        CHeaderList list;
        // Call-ID contains a '-'. Recognising it from the table without looking at the grammar
        // would let it through.
        EXPECT_EQ(resFE_UNEXPECTED, FeedPieces(list, {"Call-ID: x@y\r\n\r\n"}).back());
    }
    // True again after the restore: what counts is the present content of the set, not whether it
    // was ever changed.
    EXPECT_TRUE(CToken::IsHeaderNameSetAsBuilt());
    CHeaderList list;
    EXPECT_EQ(resS_SIPPARSER_END_OF_HEADERS, FeedPieces(list, {"Call-ID: x@y\r\n\r\n"}).back());
    ASSERT_NE(nullptr, RawLine(list, 0));
    EXPECT_EQ(eHDR_CALL_ID, RawLine(list, 0)->GetHeaderType());
}

TEST(CHeaderList, AppendMovesEveryChainAndReplaceSwapsWholeTypes)
{
    CHeaderList list;
    list.Insert(MakeRawHeader(eHDR_ROUTE, "<sip:a>"), CHeaderList::eINSERT_AFTER, false);
    // Allocated with new and not deleted here, because Append takes over the list object as well
    // as its headers.
    CHeaderList* pOther = new CHeaderList();
    pOther->Insert(MakeRawHeader(eHDR_ROUTE, "<sip:b>"), CHeaderList::eINSERT_AFTER, false);
    pOther->Insert(MakeRawHeader(eHDR_CALL_ID, "c"), CHeaderList::eINSERT_AFTER, false);
    EXPECT_EQ(resS_OK, list.Append(pOther));
    // Route values from the other list join the existing chain at its end; Call-ID, which was not
    // there, becomes a new entry.
    EXPECT_EQ("Route: <sip:a>, <sip:b>\r\nCall-ID: c", SerializeList(list));

    CHeaderList replacement;
    replacement.Insert(MakeRawHeader(eHDR_ROUTE, "<sip:z>"), CHeaderList::eINSERT_AFTER, false);
    // The whole Route chain is dropped and the new one goes to the end, so Route now comes after
    // Call-ID. The replacement is a local object and stays the caller's.
    list.ReplaceHeaders(replacement);
    EXPECT_EQ("Call-ID: c\r\nRoute: <sip:z>", SerializeList(list));
    // An extension header without a name says nothing about which chain to replace.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, list.ReplaceHeaderTypeWith(new CSipHeader(eHDR_EXTENSION)));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, list.Append(nullptr));
}

TEST(CHeaderList, WritesCombinedTypesOnOneLineUnlessTheRowSaysOtherwise)
{
    CHeaderList list;
    list.Insert(MakeRawHeader(eHDR_TO, "x"), CHeaderList::eINSERT_AFTER, false);
    list.Insert(MakeRawHeader(eHDR_VIA, "a"), CHeaderList::eINSERT_AFTER, false);
    list.Insert(MakeRawHeader(eHDR_VIA, "b"), CHeaderList::eINSERT_AFTER, false);
    // Via was inserted after To; sorting by the default order brings it to the front.
    list.Sort();
    EXPECT_EQ("Via: a, b\r\nTo: x", SerializeList(list));
    // The flag lives in the global table, so it changes how a list is written that was filled
    // before.
    QvSetGenCombined(eHDR_VIA, false);
    EXPECT_EQ("Via: a\r\nVia: b\r\nTo: x", SerializeList(list));
    // Put back for the other tests, which expect combined Via lines.
    QvSetGenCombined(eHDR_VIA, true);

    // A static switch for all headers, set back right after its use. Types with a compact form are
    // then written with their letter.
    CSipHeader::ms_bUseShortName = true;
    EXPECT_EQ("v: a, b\r\nt: x", SerializeList(list));
    CSipHeader::ms_bUseShortName = false;
}

TEST(CHeaderList, WritesTheUriHeaderFormEscaped)
{
    CHeaderList list;
    list.Insert(MakeRawHeader(eHDR_SUBJECT, "a b"), CHeaderList::eINSERT_AFTER, false);
    // In this form a header is name=value, and the space becomes %20.
    EXPECT_EQ("Subject=a%20b", SerializeList(list, IUri::eSIP));
    list.Insert(MakeRawHeader(eHDR_ROUTE, "<sip:x>"), CHeaderList::eINSERT_AFTER, false);
    list.Insert(MakeRawHeader(eHDR_ROUTE, "<sip:y>"), CHeaderList::eINSERT_AFTER, false);
    list.Insert(MakeRawHeader(eHDR_EXTENSION, "1&2", "X-A"), CHeaderList::eINSERT_AFTER, false);
    // Headers are joined with '&', so the '&' inside the value 1&2 has to become %26. The two
    // Routes stay one combined value, with their comma and space escaped too, while ':' is allowed
    // as it is.
    EXPECT_EQ("Subject=a%20b&Route=%3csip:x%3e%2c%20%3csip:y%3e&X-A=1%262", SerializeList(list, IUri::eSIPS));
}

TEST(CHeaderList, GetParsesOnDemandAndReportsFailures)
{
    CHeaderList list;
    list.Insert(MakeRawHeader(eHDR_FROM, "not a name-addr"), CHeaderList::eINSERT_AFTER, false);
    list.Insert(MakeRawHeader(eHDR_VIA, "SIP/2.0/UDP a, SIP/2.0/UDP b"), CHeaderList::eINSERT_AFTER, false);
    QvResult res = resS_OK;
    const CHeaderList& rConst = list;
    // The header comes back even though its value cannot be parsed: the pointer says that it
    // exists, the result says what went wrong.
    const CSipHeader* pFrom = rConst.Get(eHDR_FROM, &res, 1);
    EXPECT_NE(nullptr, pFrom);
    EXPECT_TRUE(QV_FAILED(res));
    EXPECT_EQ(nullptr, rConst.Get(eHDR_TO, &res, 1));
    EXPECT_EQ(resFE_SIPPARSER_HEADER_ABSENT, res);
    // An error of its own, not an absent header: the type alone does not name an extension header,
    // as many names share it.
    EXPECT_EQ(nullptr, rConst.Get(eHDR_EXTENSION, &res, 1));
    EXPECT_EQ(resFE_UNEXPECTED, res);
    // The last argument is the number of values to parse. With 1, the result reports that further
    // values follow.
    const CSipHeader* pVia = rConst.Get(eHDR_VIA, &res, 1);
    EXPECT_EQ(resS_SIPPARSER_DATA_FOLLOWS, res);
    // Parsing the first value has already split off the rest of the line as a next header.
    EXPECT_EQ(1u, pVia->GetNbNextHeaders());
    // Only the top value was asked for: the second one is still raw.
    ASSERT_NE(nullptr, pVia->InternalGetNextHeader(0));
    EXPECT_FALSE(pVia->InternalGetNextHeader(0)->IsParsedDataAvailable());
}

// Asking for several types at once gives, type by type, what one Get each gives: the same
// results, the same chains parsed the same way, for a received list before and after its
// headers are made and for a list built by hand.
TEST(CHeaderList, GetTypesGivesWhatGetGivesForEachType)
{
    const std::string strBlock = "Via: SIP/2.0/UDP a;branch=z9hG4bK1, SIP/2.0/UDP b\r\nFrom: not a name-addr\r\n"
                                 "X-Foo: 1\r\nContent-Length: 0\r\nVia: SIP/2.0/UDP c\r\nCall-ID: abc\r\n\r\n";
    // The order is not that of the lines, Via is asked for twice, To is absent, and the extension
    // type is not valid here. Each must be answered in its own slot without affecting the others.
    const ESipHeaderType aeTypes[] = {eHDR_CONTENT_LENGTH, eHDR_FROM, eHDR_TO, eHDR_EXTENSION, eHDR_VIA, eHDR_VIA,
                                      eHDR_CALL_ID};
    constexpr unsigned int uTYPES = sizeof(aeTypes) / sizeof(aeTypes[0]);
    // Pending is committed with no header made yet, made is after the whole list was asked for,
    // and built has headers that were inserted one by one.
    enum EState
    {
        ePENDING,
        eMADE,
        eBUILT
    };
    for (EState eState : {ePENDING, eMADE, eBUILT})
    {
        SCOPED_TRACE(eState);
        // Two equal lists, because asking changes a list: it makes and parses headers. One is
        // asked once for all types, the other type by type.
        CHeaderList lists[2];
        for (CHeaderList& rList : lists)
        {
            if (eState == eBUILT)
            {
                // The built list has no Content-Length and no third Via. That does not matter, as
                // the two lists are compared with each other and not with fixed values.
                rList.Insert(MakeRawHeader(eHDR_VIA, "SIP/2.0/UDP a, SIP/2.0/UDP b"), CHeaderList::eINSERT_AFTER,
                             false);
                rList.Insert(MakeRawHeader(eHDR_FROM, "not a name-addr"), CHeaderList::eINSERT_AFTER, false);
                rList.Insert(MakeRawHeader(eHDR_CALL_ID, "abc"), CHeaderList::eINSERT_AFTER, false);
                continue;
            }
            FeedPieces(rList, {strBlock});
            ASSERT_EQ(resS_OK, rList.CommitRawDataList(nullptr));
            if (eState == eMADE)
            {
                // Asking for the size makes all headers: Via, From, X-Foo, Content-Length and
                // Call-ID.
                EXPECT_EQ(5u, rList.GetSize());
            }
        }
        const CHeaderList& rOnce = lists[0];
        const CHeaderList& rEach = lists[1];
        // Left without start values: GetTypes has to fill every slot, also for absent types.
        const CSipHeader* apHeaders[uTYPES];
        QvResult aRes[uTYPES];
        rOnce.GetTypes(aeTypes, uTYPES, apHeaders, aRes);
        for (unsigned int k = 0; k < uTYPES; ++k)
        {
            SCOPED_TRACE(k);
            QvResult res = resS_OK;
            const CSipHeader* pEach = rEach.Get(aeTypes[k], &res, 0);
            EXPECT_EQ(res, aRes[k]);
            // Fatal, because the lines below use both pointers after testing only one.
            ASSERT_EQ(pEach == nullptr, apHeaders[k] == nullptr);
            if (pEach == nullptr)
            {
                continue;
            }
            EXPECT_EQ(pEach->GetNbNextHeaders(), apHeaders[k]->GetNbNextHeaders());
            // Equal counts of parsed values show that neither way parses more of a chain than the
            // other.
            EXPECT_EQ(pEach->GetNbParsedHeaders(), apHeaders[k]->GetNbParsedHeaders());
            EXPECT_EQ(SerializeHeader(*pEach), SerializeHeader(*apHeaders[k]));
            // The chain handed out is the one the list keeps.
            QvResult resAgain = resS_OK;
            // Pointer equality on the list that GetTypes was used on: it must not have handed out
            // a copy.
            EXPECT_EQ(apHeaders[k], rOnce.Get(aeTypes[k], &resAgain, 0));
        }
        EXPECT_EQ(SerializeList(rEach), SerializeList(rOnce));
    }
}

TEST(CHeaderList, CopiesDeepAndComparesIgnoringOrder)
{
    CHeaderList a;
    // Both Via values come in one raw line here and as two headers in b. The comparison has to
    // parse them before it can match value with value.
    a.Insert(MakeRawHeader(eHDR_VIA, "SIP/2.0/UDP h1;branch=z9hG4bK1, SIP/2.0/UDP h2"), CHeaderList::eINSERT_AFTER,
             false);
    a.Insert(MakeRawHeader(eHDR_TO, "<sip:bob@example.com>;tag=1"), CHeaderList::eINSERT_AFTER, false);
    CHeaderList b;
    // Differs in the display name, in the case of the scheme and host and in the spaces around the
    // tag. None of these count when two addresses are compared.
    b.Insert(MakeRawHeader(eHDR_TO, "Bob <SIP:bob@EXAMPLE.com> ; tag = 1"), CHeaderList::eINSERT_AFTER, false);
    // The Vias of b are also in reverse, h2 before h1, so the order is ignored within a type as
    // well as between types.
    b.Insert(MakeRawHeader(eHDR_VIA, "SIP/2.0/UDP h2"), CHeaderList::eINSERT_AFTER, false);
    b.Insert(MakeRawHeader(eHDR_VIA, "SIP/2.0/UDP h1 ; branch=z9hG4bK1"), CHeaderList::eINSERT_AFTER, false);
    EXPECT_TRUE(a == b);

    CHeaderList copy(a);
    EXPECT_TRUE(copy == a);
    // Index 1 is the second value of the chain, although both arrived in one raw line.
    copy.RemoveHeader(eHDR_VIA, 1);
    EXPECT_FALSE(copy == a);
    // The source still has both values, so the removal touched the copy's own headers.
    EXPECT_EQ(2u, a.Get(eHDR_VIA, nullptr, 0)->GetNbNextHeaders() + 1);

    CHeaderList c;
    // Differs from a in the tag alone, which is enough to make the lists unequal.
    c.Insert(MakeRawHeader(eHDR_TO, "<sip:bob@example.com>;tag=2"), CHeaderList::eINSERT_AFTER, false);
    c.Insert(MakeRawHeader(eHDR_VIA, "SIP/2.0/UDP h1;branch=z9hG4bK1, SIP/2.0/UDP h2"), CHeaderList::eINSERT_AFTER,
             false);
    EXPECT_FALSE(a == c);
}

TEST(CHeaderList, CopyKeepsPendingRawLines)
{
    CHeaderList list;
    // The From line is still open when the list is copied: it has neither a line end nor its last
    // letter.
    FeedPieces(list, {"To: x\r\nFrom: y"});
    CHeaderList copy(list);
    ASSERT_NE(nullptr, RawLine(copy, 1));
    // The copy goes on receiving where the source stopped, without any effect on the source.
    FeedPieces(copy, {"z\r\n\r\n"});
    EXPECT_EQ("yz", Text(RawLine(copy, 1)->GetValue()));
    // The source's line is still open and not yet split, so its value holds the name and the colon
    // too.
    EXPECT_EQ("From: y", Text(RawLine(list, 1)->GetValue()));
}

// A block received whole, byte by byte, or cut anywhere in two gives the same raw lines (asked
// for before the commit or not) and the same headers after the commit: lines noted in place and
// lines kept as raw lines are one thing to every reader.
TEST(CHeaderList, ReceivesABlockAlikeWholeOrInPieces)
{
    std::string strMany;
    for (int i = 0; i < 70; ++i)
    {
        // Seventy lines of one type make the third block long, with one line before and one after
        // them.
        strMany += "Route: <sip:r" + std::to_string(i) + "@h;lr>\r\n";
    }
    // The first block mixes a compact Call-ID with a long one, so the second of them is rejected,
    // and has a fold. The next adds a bare line feed and a name in capitals.
    const std::string astrBlocks[] = {
        "Via: SIP/2.0/UDP a;branch=z9hG4bK1\r\ni: abc\r\nX-Foo: 1\r\nx-foo: 2\r\nCall-ID: def\r\n"
        "Subject: folded\r\n  on two lines\r\nAllow: INVITE,ACK , BYE\r\nContent-Length:   0\r\n\r\n",
        "To: <sip:b@c>\r\nUser-Agent: with a bare\nline feed\r\nv: SIP/2.0/TCP b\r\nCSEQ: 1 INVITE\r\n\r\n",
        "Max-Forwards: 70\r\n" + strMany + "Contact: <sip:a@b>\r\n\r\n",
    };
    // Everything a reader can observe about one reception, so that two ways of feeding a block can
    // be compared field by field.
    struct SReceived
    {
        QvResult resLast = resS_OK;
        std::vector<std::string> vecRaw;
        QvResult resCommit = resS_OK;
        unsigned int uRejected = 0;
        std::string strParsed;
        std::string strSerialized;
    };
    // Feeds the pieces; raw lines are read before the commit when bAskRaw.
    const auto receive = [](const std::string& rstrBlock, const std::vector<size_t>& rvecCuts, bool bAskRaw) {
        SReceived received;
        CHeaderList list;
        size_t uFrom = 0;
        std::vector<size_t> vecCuts = rvecCuts;
        // The end of the block is the last cut, so an empty list of cuts means the block goes in
        // as one piece.
        vecCuts.push_back(rstrBlock.size());
        for (size_t uCut : vecCuts)
        {
            // The piece is gone after each turn, so the list must have copied what it still needs.
            const std::string strPiece = rstrBlock.substr(uFrom, uCut - uFrom);
            const char* pc = strPiece.data();
            received.resLast = list.AppendRawData(pc, pc + strPiece.size());
            // No body follows these blocks, so each piece has to be consumed to its last byte.
            EXPECT_EQ(strPiece.data() + strPiece.size(), pc);
            uFrom = uCut;
        }
        if (bAskRaw)
        {
            // Asking for raw lines before the commit changes how the list holds them. Running with
            // and without it shows that the headers come out the same.
            for (unsigned int i = 0; RawLine(list, i) != nullptr; ++i)
            {
                const CRawHeader* pRaw = RawLine(list, i);
                const char* pcText = nullptr;
                unsigned int uLength = 0;
                pRaw->GetValueText(pcText, uLength);
                received.vecRaw.push_back(Text(pRaw->GetName()) + "|" + std::string(pcText, uLength) + "|" +
                                          std::to_string(pRaw->GetHeaderType()));
            }
        }
        CVector<CSipHeader*> vecpRejected;
        received.resCommit = list.CommitRawDataList(&vecpRejected);
        // The number is taken before the headers are deleted; the vector itself does not release
        // them.
        received.uRejected = vecpRejected.GetSize();
        for (unsigned int i = 0; i < vecpRejected.GetSize(); ++i)
        {
            delete *vecpRejected.GetAt(i);
        }
        received.strParsed = DumpParsedHeaders(list);
        received.strSerialized = SerializeList(list);
        return received;
    };
    for (const std::string& rstrBlock : astrBlocks)
    {
        SCOPED_TRACE(rstrBlock.substr(0, 20));
        // The block received whole is the measure for all other runs.
        const SReceived whole = receive(rstrBlock, {}, true);
        EXPECT_EQ(resS_SIPPARSER_END_OF_HEADERS, whole.resLast);
        // Guards the comparisons below, since two empty results would also be equal.
        EXPECT_FALSE(whole.vecRaw.empty());
        EXPECT_FALSE(whole.strSerialized.empty());
        const SReceived wholeUnasked = receive(rstrBlock, {}, false);
        EXPECT_EQ(whole.strParsed, wholeUnasked.strParsed);
        EXPECT_EQ(whole.strSerialized, wholeUnasked.strSerialized);
        EXPECT_EQ(whole.resCommit, wholeUnasked.resCommit);
        EXPECT_EQ(whole.uRejected, wholeUnasked.uRejected);
        std::vector<size_t> vecBytes;
        // A cut after every byte except the last gives pieces of one byte each.
        for (size_t u = 1; u < rstrBlock.size(); ++u)
        {
            vecBytes.push_back(u);
        }
        std::vector<std::vector<size_t>> vecCutSets = {vecBytes};
        // Every place in the short blocks; the long one is cut more sparsely to stay quick.
        const size_t uStep = rstrBlock.size() < 500 ? 1 : 37;
        for (size_t u = 1; u < rstrBlock.size(); u += uStep)
        {
            // One cut, so two pieces. Among these places are the middle of a CRLF, of a name and
            // of the final blank line.
            vecCutSets.push_back({u});
        }
        for (const std::vector<size_t>& rvecCuts : vecCutSets)
        {
            SCOPED_TRACE(rvecCuts.size() == 1 ? "cut at " + std::to_string(rvecCuts[0]) : std::string("byte by byte"));
            for (bool bAskRaw : {true, false})
            {
                const SReceived pieces = receive(rstrBlock, rvecCuts, bAskRaw);
                EXPECT_EQ(whole.resLast, pieces.resLast);
                // Without asking, vecRaw stays empty and has nothing to be compared.
                if (bAskRaw)
                {
                    EXPECT_EQ(whole.vecRaw, pieces.vecRaw);
                }
                EXPECT_EQ(whole.resCommit, pieces.resCommit);
                EXPECT_EQ(whole.uRejected, pieces.uRejected);
                EXPECT_EQ(whole.strParsed, pieces.strParsed);
                EXPECT_EQ(whole.strSerialized, pieces.strSerialized);
            }
        }
    }
}

// Every name of the table in a block that arrives whole: spelled as in the table it is its row
// and shares the table's record; in another case it is still its row, with a copy of its own;
// a letter away it is not that row. Short text is read in a copy, long text where it lies.
TEST(CHeaderList, NamesTheLinesOfAWholeBlockByTheTable)
{
    // One line to be sent, with the row it should find. eHDR_EXTENSION stands for a name made to
    // miss its row, and the real expectation for it is worked out further down.
    struct SLine
    {
        std::string strName;
        ESipHeaderType eRow;
        // Spelled as the row's long name.
        bool bExact;
    };
    std::vector<SLine> vecLines;
    for (unsigned int i = 0; i < eHDR_EXTENSION; ++i)
    {
        const ESipHeaderType eRow = static_cast<ESipHeaderType>(i);
        const std::string strName = g_astHeaderDescriptor[i].pszLongName;
        vecLines.push_back({strName, eRow, true});
        std::string strLower = strName;
        for (char& c : strLower)
        {
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        // A name without capitals would appear twice, the second time wrongly marked as not exact.
        if (strLower != strName)
        {
            vecLines.push_back({strLower, eRow, false});
        }
        std::string strLast = strName;
        // Replaces the last letter with 'z', or with 'y' where it is a 'z' already, so the name
        // really changes: "To" becomes "Tz".
        strLast.back() = strLast.back() == 'z' ? 'y' : 'z';
        vecLines.push_back({strLast, eHDR_EXTENSION, false});
        vecLines.push_back({strName + "x", eHDR_EXTENSION, false});
    }
    // Blocks of fewer lines than a block is noted in place for; each line ends at another place
    // of the 16-byte reads.
    for (const size_t uBody : {size_t{0}, size_t{5000}})
    {
        for (size_t uFirst = 0; uFirst < vecLines.size(); uFirst += 40)
        {
            // The lines go out in groups of 40; the last group takes what is left.
            const size_t uLast = std::min(vecLines.size(), uFirst + 40);
            std::string strBlock;
            for (size_t i = uFirst; i < uLast; ++i)
            {
                // The run of 'w' grows from 0 to 16 with the line's number, which moves the line
                // ends through all offsets. The ",x" puts a comma into each value.
                strBlock += vecLines[i].strName + ": v" + std::string(i % 17, 'w') + ",x\r\n";
            }
            strBlock += "\r\n" + std::string(uBody, 'b');
            SCOPED_TRACE(vecLines[uFirst].strName + " with a body of " + std::to_string(uBody));
            CHeaderList list;
            const char* pc = strBlock.data();
            ASSERT_EQ(resS_SIPPARSER_END_OF_HEADERS, list.AppendRawData(pc, strBlock.data() + strBlock.size()));
            // What is left unread must be exactly the body.
            EXPECT_EQ(uBody, static_cast<size_t>(strBlock.data() + strBlock.size() - pc));
            for (size_t i = uFirst; i < uLast; ++i)
            {
                const SLine& rLine = vecLines[i];
                // Raw lines are numbered within the group, hence the index minus uFirst.
                const CRawHeader* pRaw = RawLine(list, static_cast<unsigned int>(i - uFirst));
                ASSERT_NE(nullptr, pRaw) << rLine.strName;
                EXPECT_EQ(rLine.strName, Text(pRaw->GetName()));
                if (rLine.eRow != eHDR_EXTENSION)
                {
                    EXPECT_EQ(rLine.eRow, pRaw->GetHeaderType()) << rLine.strName;
                }
                else
                {
                    // A changed name could happen to be another known one, so the single-name
                    // lookup gives the expected type here, and both ways of recognising a name
                    // must agree.
                    EXPECT_EQ(QvConvertSipHeader(CString(rLine.strName.c_str())), pRaw->GetHeaderType())
                        << rLine.strName;
                }
                const CString* pstrShared = QvGetSharedHeaderName(pRaw->GetHeaderType(), rLine.strName.c_str(),
                                                                  static_cast<unsigned int>(rLine.strName.size()));
                // Addresses are compared, not text: an exactly spelled name uses the table's own
                // characters. Any other spelling has no shared record or a name stored elsewhere.
                EXPECT_EQ(rLine.bExact, pstrShared != nullptr && pstrShared->CStr() == pRaw->GetName().CStr())
                    << rLine.strName;
                const char* pcValue = nullptr;
                unsigned int uLength = 0;
                pRaw->GetValueText(pcValue, uLength);
                EXPECT_EQ("v" + std::string(i % 17, 'w') + ",x", std::string(pcValue, uLength));
                // The comma or CR that followed the text must not be visible: each value ends in a
                // NUL in the list's copy.
                EXPECT_EQ('\0', pcValue[uLength]);
            }
            // The changed names and the body have added no lines.
            EXPECT_EQ(nullptr, RawLine(list, static_cast<unsigned int>(uLast - uFirst)));
        }
    }
}

// The same block is cut into the same lines whatever follows it: nothing, a short body, or
// more text than is copied before the block is read; and alike when cut into pieces.
TEST(CHeaderList, ReadsAWholeBlockAlikeWhateverFollowsIt)
{
    const std::string strBlock =
        "Via: SIP/2.0/UDP a.example.com:5060;branch=z9hG4bK1, SIP/2.0/TCP b.example.com;branch=z9hG4bK2\r\n"
        "Content-Disposition: session;handling=required\r\n"
        "P-Asserted-Identity: <sip:alice@a.example.com>, <tel:+15551234>\r\n"
        "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, SUBSCRIBE, INFO, UPDATE, PRACK,\r\n"
        " PUBLISH\r\n"
        "CSeq: 1 INVITE\r\n"
        "To: b\r\n"
        "Subject: a bare\nline feed, and a comma\r\n"
        "Supported:timer,100rel\r\n"
        "X-Long-Extension-Header-Name: 1,2,3\r\n"
        "Session-Expires: 1800\r\n"
        "\r\n";
    // Returns all that is seen of one reception as strings, so that two receptions can be compared
    // in one step. The text goes in as pieces of uPiece bytes.
    const auto receive = [](const std::string& rstrText, size_t uPiece) {
        std::vector<std::string> vecLines;
        CHeaderList list;
        size_t uFrom = 0;
        QvResult res = resS_OK;
        // Stops at the end of the headers, because the list must not be fed any of the body after
        // that.
        while (uFrom < rstrText.size() && res != resS_SIPPARSER_END_OF_HEADERS)
        {
            const std::string strPiece = rstrText.substr(uFrom, uPiece);
            const char* pc = strPiece.data();
            res = list.AppendRawData(pc, pc + strPiece.size());
            // Moves on by what was consumed and not by the length of the piece: the last piece may
            // hold the start of the body.
            uFrom += static_cast<size_t>(pc - strPiece.data());
        }
        EXPECT_EQ(resS_SIPPARSER_END_OF_HEADERS, res);
        // The first entry is the length of the header block. It must not grow when a body follows.
        vecLines.push_back(std::to_string(uFrom));
        for (unsigned int i = 0; RawLine(list, i) != nullptr; ++i)
        {
            const CRawHeader* pRaw = RawLine(list, i);
            const char* pcText = nullptr;
            unsigned int uLength = 0;
            pRaw->GetValueText(pcText, uLength);
            vecLines.push_back(Text(pRaw->GetName()) + "|" + std::string(pcText, uLength) + "|" +
                               std::to_string(pRaw->GetHeaderType()));
        }
        // The result of the commit goes in as a number, ahead of the dump of the parsed headers.
        vecLines.push_back(std::to_string(list.CommitRawDataList(nullptr)));
        vecLines.push_back(DumpParsedHeaders(list));
        return vecLines;
    };
    // Byte by byte is the reference here: no piece holds a whole line, so nothing can be cut in
    // one go.
    const std::vector<std::string> vecExpected = receive(strBlock, 1);
    // One entry for the length, ten for the headers, one for the commit and one for the dump. The
    // folded Allow counts as one header, and the line feed inside Subject starts none.
    ASSERT_EQ(13u, vecExpected.size());
    EXPECT_EQ(std::to_string(strBlock.size()), vecExpected[0]);
    for (const size_t uBody : {size_t{0}, size_t{1}, size_t{100}, size_t{2048}, size_t{3000}})
    {
        SCOPED_TRACE(uBody);
        const std::string strText = strBlock + std::string(uBody, 'b');
        // The piece is as long as the text, so block and body arrive together in one call.
        EXPECT_EQ(vecExpected, receive(strText, strText.size()));
        // Thirteen bytes at a time cut lines at changing places, and the last piece read may
        // contain both the blank line and the first bytes of the body.
        EXPECT_EQ(vecExpected, receive(strText, 13));
    }
}

// A list holds a few types in itself and any more on the heap: past that room, entries keep
// their order through receipt, removal, copy and sort.
TEST(CHeaderList, KeepsTheOrderOfManyTypes)
{
    std::string strBlock;
    std::vector<std::string> vecLines;
    for (int i = 0; i < 40; ++i)
    {
        vecLines.push_back("X-Name-" + std::to_string(i) + ": v" + std::to_string(i));
    }
    // Known types are placed between the extension headers, so an order kept for one kind alone
    // would show. With the To at the end this makes 43 lines, all of different types or names.
    vecLines.insert(vecLines.begin() + 5, "Via: SIP/2.0/UDP h");
    vecLines.insert(vecLines.begin() + 20, "Call-ID: c");
    vecLines.push_back("To: <sip:t@h>");
    for (const std::string& rLine : vecLines)
    {
        strBlock += rLine + "\r\n";
    }
    strBlock += "\r\n";
    std::string strExpected;
    for (const std::string& rLine : vecLines)
    {
        // Lines are joined with CRLF and the last one has none, which is how the list writes
        // itself.
        strExpected += (strExpected.empty() ? "" : "\r\n") + rLine;
    }
    // In one piece, byte by byte, and in pieces that end inside lines.
    for (const size_t uPiece : {strBlock.size(), size_t{1}, size_t{13}})
    {
        SCOPED_TRACE(uPiece);
        CHeaderList list;
        std::vector<std::string> vecPieces;
        for (size_t u = 0; u < strBlock.size(); u += uPiece)
        {
            vecPieces.push_back(strBlock.substr(u, uPiece));
        }
        EXPECT_EQ(resS_SIPPARSER_END_OF_HEADERS, FeedPieces(list, vecPieces).back());
        ASSERT_EQ(resS_OK, list.CommitRawDataList(nullptr));
        EXPECT_EQ(vecLines.size(), list.GetSize());
        EXPECT_EQ(strExpected, SerializeList(list));

        // The copy has to take over the entries on the heap as well as those in the list itself,
        // in the same order.
        const CHeaderList copy(list);
        EXPECT_EQ(strExpected, SerializeList(copy));
        EXPECT_TRUE(copy == list);

        // Removing from the middle closes the gap.
        EXPECT_EQ(resS_OK, list.RemoveHeaderType(CString("X-Name-3")));
        // With a null out pointer the removed header is released by the list.
        EXPECT_EQ(resS_OK, list.RemoveHeaderType(eHDR_CALL_ID, nullptr));
        std::string strLess;
        for (const std::string& rLine : vecLines)
        {
            // The colon belongs to the prefix: without it X-Name-30 to X-Name-39 would be left out
            // of the expected text too.
            if (rLine.rfind("X-Name-3:", 0) != 0 && rLine.rfind("Call-ID:", 0) != 0)
            {
                strLess += (strLess.empty() ? "" : "\r\n") + rLine;
            }
        }
        EXPECT_EQ(strLess, SerializeList(list));
        EXPECT_EQ(vecLines.size() - 2, list.GetSize());

        // Sorting puts the known types in their order ahead of the extension headers.
        list.Sort();
        // 41 entries are left, and sorting must neither lose nor double one.
        EXPECT_EQ(vecLines.size() - 2, list.GetSize());
        EXPECT_EQ(eHDR_VIA, list.GetEntry(0)->GetHeaderType());
        // Via and To are the two known types left after Call-ID was removed, so everything from
        // index 2 on is an extension header.
        EXPECT_EQ(eHDR_TO, list.GetEntry(1)->GetHeaderType());
        for (unsigned int i = 2; i < list.GetSize(); ++i)
        {
            EXPECT_EQ(eHDR_EXTENSION, list.GetEntry(i)->GetHeaderType());
        }
        // The size itself is one past the last entry and gives null.
        EXPECT_EQ(nullptr, list.GetEntry(list.GetSize()));
    }
}
