// Reads vCard 4.0 (RFC 6350) and 3.0 (RFC 2426) text, and 2.1 as phones and address books still
// export it: line folding, escapes, quoted-printable values in their charset, the name (FN, else
// N), phone numbers, URL and IMPP addresses, e-mail addresses, an inline photo and the UID. Each
// card reads on its own: a broken one is skipped and counted, the others read. The text is walked
// with a cursor and an end; nothing is assumed to be NUL-terminated. Any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform
{
// An inline photo as the card holds it (its base64 text), decoded when first asked for and then
// kept; every copy shares both. Reading a card with a large photo costs no decoding. Any thread.
class CVCardPhoto
{
public:
    CVCardPhoto() = default;
    // The base64 text lies in rstrText from uOffset on; the string is taken over, not copied.
    CVCardPhoto(std::string&& rstrText, size_t uOffset);

    // Whether the card has an inline photo (whose bytes may still turn out not to decode).
    explicit operator bool() const { return m_pState != nullptr; }
    // The photo's bytes; null without a photo or when its text does not decode.
    std::shared_ptr<const std::vector<uint8_t>> Bytes() const;
    // The same, valid while this photo or a copy of it lives.
    const std::vector<uint8_t>* get() const { return Bytes().get(); }
    // Empty without a photo or when its text does not decode.
    const std::vector<uint8_t>& operator*() const;
    const std::vector<uint8_t>* operator->() const { return &**this; }
    // Decodes now: hold a CVCardPhoto instead where the bytes may never be needed.
    operator std::shared_ptr<const std::vector<uint8_t>>() const { return Bytes(); }

private:
    struct SState
    {
        std::string strText;
        size_t uOffset = 0;
        std::once_flag decoded;
        std::shared_ptr<const std::vector<uint8_t>> pBytes;
    };
    std::shared_ptr<SState> m_pState;
};

// A phone or address value with its label: "mobile", "home", "work", "main", "fax", "pager",
// "other", "SIP-URI" (a SIP address), or empty when the card gives none.
struct SVCardValue
{
    std::string strValue;
    std::string strLabel;
};

struct SVCard
{
    std::string strVersion;
    // Every text below is UTF-8, quoted-printable and the value's charset undone.
    // FN, else the parts of N joined with spaces; empty when the card has neither.
    std::string strName;
    // The family and given parts of N (pieces joined with spaces); empty without N.
    std::string strFamilyName;
    std::string strGivenName;
    bool bHasN = false;
    std::string strUid;
    std::vector<SVCardValue> vecPhones;
    // URL and IMPP values.
    std::vector<SVCardValue> vecUrls;
    // EMAIL values: shown on a card, never called.
    std::vector<SVCardValue> vecEmails;
    // An inline (data: or ENCODING=b) photo of at most uMAX_PHOTO_BYTES; none without one. A photo
    // given by a remote address is never fetched.
    CVCardPhoto pPhoto;
    bool bRemotePhoto = false;
    // Offsets in the text of the card's BEGIN line, of its END line and past the END line's end.
    size_t uBegin = 0;
    size_t uEndLine = 0;
    size_t uEnd = 0;
    // A hash of the card's bytes from BEGIN to past END: tells whether it is still as it was read.
    uint64_t uHash = 0;
};

// One content line, unfolded: "group.NAME;param;param:value", each part still escaped.
struct SVCardLine
{
    std::string strGroup;
    std::string strName;
    // Each as written: "TYPE=home,cell", "PREF=1", "ENCODING=QUOTED-PRINTABLE", or a bare "HOME"
    // of 3.0 and 2.1.
    std::vector<std::string> vecParams;
    // The value as UTF-8, quoted-printable and the charset undone, its vCard escapes still in it
    // (the same form as a plain line's value).
    std::string strValue;
    // The value as the file has it (quoted-printable soft line breaks taken out).
    std::string strRawValue;
    bool bQuotedPrintable = false;
    // The CHARSET parameter's value as written (the first, of several); empty without one.
    std::string strCharset;
    // Some bytes of the value are no text in its charset (or the charset is not known): they read
    // as U+FFFD, and only the file keeps what they were.
    bool bUnreadable = false;
};

// Where a card's own lines lie in its text, each from its first byte to the first byte after its
// line end (folded continuation lines and quoted-printable soft line breaks included): what an editor replaces while every other byte
// stays.
struct SVCardLines
{
    struct SRange
    {
        size_t uBegin = 0;
        size_t uEnd = 0;
    };
    // Absent lines have uBegin == uEnd; of several, the last.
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

    // Every card of the text that reads, in order, appended. A broken card (a line without a
    // colon, a BEGIN inside it other than an AGENT's nested card, no END) is skipped and counted
    // in *puBroken when given. False (and nothing appended) when no card reads.
    static bool Parse(const char* pText, size_t uLen, std::vector<SVCard>& rvecCards, size_t* puBroken = nullptr);
    // The lines of a card that Parse gave for the same text; false when they cannot be found again.
    static bool LinesOf(const char* pText, size_t uLen, const SVCard& rCard, SVCardLines& rLines);
    // A property value with its escapes resolved (\n, \N, \\, \, and \;).
    static std::string Unescape(const char* pBegin, const char* pEnd);
    // The UTF-8 text as bytes of that charset (as a CHARSET parameter names it; empty: UTF-8), through
    // the system's converter. False when the charset is unknown or cannot hold the text.
    static bool EncodeCharset(std::string_view svUtf8, std::string_view svCharset, std::string& rstrOut);
    // The UTF-8 text in that charset (as a CHARSET parameter names it; empty: UTF-8), quoted-printable
    // encoded without soft line breaks. False when the charset is unknown or cannot hold the text.
    static bool EncodeQuotedPrintable(std::string_view svUtf8, std::string_view svCharset, std::string& rstrOut);
    // Bytes quoted-printable encoded, without soft line breaks.
    static std::string QuotedPrintableOf(std::string_view svBytes);
    // The bytes of a quoted-printable text (its soft line breaks taken out); pvecFrom, when given,
    // gets the offset in svText of each byte's text, then svText.size().
    static std::string QuotedPrintableBytes(std::string_view svText, std::vector<size_t>* pvecFrom = nullptr);
    // A value with the characters that text values must escape escaped.
    static std::string Escape(const std::string& rstrValue);
    // The content line in that range of the text (as LinesOf gives them), unfolded; false when
    // it is no content line.
    static bool ReadLine(const char* pText, size_t uLen, const SVCardLines::SRange& rRange, SVCardLine& rLine);
    // The parts of an N value (family, given, additional, prefix, suffix, and any beyond), each
    // still escaped; at least five.
    static std::vector<std::string> SplitN(std::string_view svValue);
    // A part of N as shown: its pieces unescaped and joined with spaces.
    static std::string PartOfN(std::string_view svPart);
    // Prefix, given, additional, family and suffix names of an N value, as one text.
    static std::string CompositeOfN(std::string_view svValue);

    // The one table of labels and the TYPE values that carry them, read both ways: the label of a
    // TYPE value ("cell" gives "mobile"), empty for none; the TYPE value of a label, empty for none.
    static std::string LabelOfType(std::string_view svType);
    static std::string TypeOfLabel(std::string_view svLabel);
    static constexpr const char* pszSIP_LABEL = "SIP-URI";
};
}  // namespace platform
