// Reads vCard 4.0 (RFC 6350) and 3.0 (RFC 2426) text: line folding, escapes, the name (FN, else
// N), phone numbers, URL and IMPP addresses, e-mail addresses, an inline photo and the UID. The
// text is walked with a cursor and an end; nothing is assumed to be NUL-terminated. Any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace platform
{
// A phone or address value with its label: "mobile", "home", "work", "main", "fax", "pager",
// "other", or empty when the card gives none.
struct SVCardValue
{
    std::string strValue;
    std::string strLabel;
};

struct SVCard
{
    std::string strVersion;
    // FN, else the parts of N joined with spaces; empty when the card has neither.
    std::string strName;
    // The family and given parts of N (pieces joined with spaces); empty without N.
    std::string strFamilyName;
    std::string strGivenName;
    std::string strUid;
    std::vector<SVCardValue> vecPhones;
    // URL and IMPP values.
    std::vector<SVCardValue> vecUrls;
    // EMAIL values: shown on a card, never called.
    std::vector<SVCardValue> vecEmails;
    // The bytes of an inline (data: or ENCODING=b) photo of at most uMAX_PHOTO_BYTES; a photo
    // given by a remote address is never fetched and leaves this empty.
    std::vector<uint8_t> vecPhoto;
    bool bRemotePhoto = false;
    // Offsets in the text of the card's BEGIN line and of its END line.
    size_t uBegin = 0;
    size_t uEndLine = 0;
};

// Where a card's own lines lie in its text, each from its first byte to the first byte after its
// line end (folded continuation lines included): what an editor replaces while every other byte
// stays.
struct SVCardLines
{
    struct SRange
    {
        size_t uBegin = 0;
        size_t uEnd = 0;
    };
    // Absent lines have uBegin == uEnd.
    SRange stFn;
    SRange stN;
    // In the order of SVCard::vecPhones and SVCard::vecUrls.
    std::vector<SRange> vecPhones;
    std::vector<SRange> vecUrls;
    // The END line, and whether the card's lines end with CR LF.
    SRange stEnd;
    bool bCrLf = true;
};

class CVCardReader
{
public:
    static constexpr size_t uMAX_PHOTO_BYTES = 1024 * 1024;

    // Every complete card of the text, in order. False when the text holds no complete card or
    // a card is broken (a line without a colon, a BEGIN inside a card, no END).
    static bool Parse(const char* pText, size_t uLen, std::vector<SVCard>& rvecCards);
    // The lines of a card that Parse gave for the same text; false when they cannot be found again.
    static bool LinesOf(const char* pText, size_t uLen, const SVCard& rCard, SVCardLines& rLines);
    // A property value with its escapes resolved (\n, \N, \\, \, and \;).
    static std::string Unescape(const char* pBegin, const char* pEnd);
    // A value with the characters that text values must escape escaped.
    static std::string Escape(const std::string& rstrValue);
};
}  // namespace platform
