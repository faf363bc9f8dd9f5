/*
 * Turns text in a named charset into UTF-8 and back, with its own code for UTF-8 and iconv for the
 * rest. Decoding goes on past bytes it can't read, putting a replacement in their place and
 * reporting it, while encoding is all or nothing. The iconv handles sit in converters cached per
 * thread and found by lower-cased name; a converter is used only when it proved to keep ASCII
 * unchanged. Both directions share one strict check of UTF-8 characters.
 */
#include "platform/addressbook/CTextCharset.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace platform
{
namespace
{
// Named apart: a unity build puts the reader's and the editor's helpers beside these.
namespace text_charset
{
using std::string_view;

// iconv_open reports failure with this value, not with null, so it also marks a handle that is not
// open.
const iconv_t g_hNONE = reinterpret_cast<iconv_t>(-1);
constexpr size_t uFAILED = static_cast<size_t>(-1);

char LowerAscii(char c)
{
    // Bytes from 0x80 up pass unchanged, whatever the locale.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A name the converter is asked about: letters, digits and "-_.:+()" only, so that no option
// ("//IGNORE", "//TRANSLIT") or path rides in on a card's text.
bool IsPlainName(string_view svName)
{
    if (svName.empty() || svName.size() > 64)
    {
        return false;
    }
    for (char c : svName)
    {
        const bool bAlnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!bAlnum && c != '-' && c != '_' && c != '.' && c != ':' && c != '+' && c != '(' && c != ')')
        {
            return false;
        }
    }
    return true;
}

// Put together byte by byte to match UTF-32LE, whatever the byte order of the machine: 41 00 00 00
// gives 0x41.
uint32_t CodeAt(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Both directions of one charset, opened once.
class CConverter
{
public:
    explicit CConverter(string_view svKey) : m_strKey(svKey)
    {
        const std::string strName(svKey);
        // A refused name leaves both handles unopened and m_bKnown false; callers must ask Known()
        // before converting.
        if (!IsPlainName(svKey))
        {
            return;
        }
        m_bKnown = Open(strName.c_str());
        // glibc's Shift_JIS reads 0x5C and 0x7E as JIS Roman's yen and overline, which would make
        // every escape of a card's value a yen sign; its Windows form (what phones and Windows
        // write under that name) reads them as ASCII.
        for (const char* pszJis : {"shift_jis", "shift-jis", "sjis", "ms_kanji", "csshiftjis", "x-sjis"})
        {
            // CP932 is tried only when the name itself failed to open or to keep ASCII; once one
            // works, the rest of the loop opens nothing.
            m_bKnown = m_bKnown || (m_strKey == pszJis && Open("CP932"));
        }
    }
    ~CConverter() { Close(); }
    CConverter(const CConverter&) = delete;
    CConverter& operator=(const CConverter&) = delete;

    const std::string& Key() const { return m_strKey; }
    bool Known() const { return m_bKnown; }

    // Each character's code and the offset where its bytes began; a byte that begins none gives
    // uREPLACEMENT with bBad set. One character a call where its place is asked for.
    template <typename FnChar>
    void Decode(string_view svBytes, bool bOneByOne, FnChar&& fnChar)
    {
        // A call without input puts the handle back in its initial state, so a shift left by an
        // earlier text does not colour this one.
        iconv(m_hFrom, nullptr, nullptr, nullptr, nullptr);
        char* pIn = const_cast<char*>(svBytes.data());
        size_t uInLeft = svBytes.size();
        std::array<unsigned char, 256> auOut;
        while (uInLeft > 0)
        {
            const size_t uStart = svBytes.size() - uInLeft;
            char* pOut = reinterpret_cast<char*>(auOut.data());
            // Room for one UTF-32 code makes iconv stop after each character, so uStart is that
            // character's own offset. With the full buffer up to 64 codes come at once and share
            // the offset where the batch began.
            size_t uOutLeft = bOneByOne ? 4 : auOut.size();
            const size_t uRoom = uOutLeft;
            const size_t uResult = iconv(m_hFrom, &pIn, &uInLeft, &pOut, &uOutLeft);
            const int nError = uResult == uFAILED ? errno : 0;
            const size_t uMade = (uRoom - uOutLeft) / 4;
            // Codes made before an error are handed on first, which keeps characters and
            // replacements in text order.
            for (size_t k = 0; k < uMade; ++k)
            {
                fnChar(CodeAt(&auOut[k * 4]), uStart, false);
            }
            // A full buffer normally just means another round; one with nothing written and
            // nothing read would repeat for ever, so it is treated as a bad byte.
            const bool bStuck = nError == E2BIG && uMade == 0 && svBytes.size() - uInLeft == uStart;
            if (nError != 0 && (nError != E2BIG || bStuck))
            {
                // The byte that begins no character stands for itself; reading goes on after it.
                fnChar(CTextCharset::uREPLACEMENT, svBytes.size() - uInLeft, true);
                ++pIn;
                --uInLeft;
                iconv(m_hFrom, nullptr, nullptr, nullptr, nullptr);
            }
        }
    }

    bool Encode(string_view svUtf8, std::string& rstrOut)
    {
        iconv(m_hTo, nullptr, nullptr, nullptr, nullptr);
        // A first guess only: 3 bytes of input get 22 bytes of room, and the loop doubles it when
        // iconv runs out.
        std::string strOut(svUtf8.size() * 2 + 16, '\0');
        char* pIn = const_cast<char*>(svUtf8.data());
        size_t uInLeft = svUtf8.size();
        size_t uUsed = 0;
        for (bool bFlushed = false; !bFlushed;)
        {
            // Worked out anew each round, since the resize below may move the buffer.
            char* pOut = strOut.data() + uUsed;
            size_t uOutLeft = strOut.size() - uUsed;
            // The last call returns a stateful charset to its initial state.
            const bool bFlush = uInLeft == 0;
            const size_t uResult = bFlush ? iconv(m_hTo, nullptr, nullptr, &pOut, &uOutLeft)
                                          : iconv(m_hTo, &pIn, &uInLeft, &pOut, &uOutLeft);
            uUsed = strOut.size() - uOutLeft;
            if (uResult == uFAILED && errno == E2BIG)
            {
                // pIn and uInLeft already stand after what was converted, so the next round goes
                // on from there; a flush that lacked room is tried again too.
                strOut.resize(strOut.size() * 2);
                continue;
            }
            // Failed, or a character written as another ("irreversible"): not the text typed.
            if (uResult != 0)
            {
                return false;
            }
            bFlushed = bFlush;
        }
        strOut.resize(uUsed);
        // The caller's string changes only here, after everything went through.
        rstrOut.swap(strOut);
        return true;
    }

private:
    bool Open(const char* pszName)
    {
        // The constructor may call Open a second time with another name, so the first pair of
        // handles is closed before it is replaced.
        Close();
        // With the byte order named, iconv writes no byte order mark, which would otherwise come
        // out as a first character.
        m_hFrom = iconv_open("UTF-32LE", pszName);
        m_hTo = iconv_open(pszName, "UTF-8");
        // When one direction fails the other may stay open; the next Open or the destructor closes
        // it.
        return m_hFrom != g_hNONE && m_hTo != g_hNONE && KeepsAscii();
    }

    void Close()
    {
        for (iconv_t* ph : {&m_hFrom, &m_hTo})
        {
            if (*ph != g_hNONE)
            {
                iconv_close(*ph);
                *ph = g_hNONE;
            }
        }
    }

    // Printable ASCII and the tab, both ways, as they are.
    bool KeepsAscii()
    {
        std::string strAscii = "\t";
        for (char c = ' '; c <= '~'; ++c)
        {
            strAscii += c;
        }
        std::string strBytes;
        // UTF-16 fails here, as each letter takes two bytes, and so does UTF-7, which writes "+"
        // as "+-".
        if (!Encode(strAscii, strBytes) || strBytes != strAscii)
        {
            return false;
        }
        std::string strBack;
        bool bSame = true;
        Decode(strBytes, false, [&](uint32_t uCode, size_t, bool bBad) {
            // The mask below would fold a code such as 0xC1 onto "A", so codes outside ASCII are
            // caught before it.
            bSame = bSame && !bBad && uCode < 0x80;
            strBack += static_cast<char>(uCode & 0x7f);
        });
        return bSame && strBack == strAscii;
    }

    std::string m_strKey;
    iconv_t m_hFrom = g_hNONE;
    iconv_t m_hTo = g_hNONE;
    bool m_bKnown = false;
};

// The last few charsets this thread used: a folder of cards in one charset opens its converter once.
class CConverters
{
public:
    // The reference holds only until its slot is reused, so it is for immediate use and not for
    // keeping.
    CConverter& Of(string_view svName)
    {
        std::string strKey(svName);
        for (char& rc : strKey)
        {
            rc = LowerAscii(rc);
        }
        for (const std::unique_ptr<CConverter>& rp : m_apConverters)
        {
            if (rp != nullptr && rp->Key() == strKey)
            {
                return *rp;
            }
        }
        // Slots are reused in turn, not by last use: after four names, a fifth replaces the first
        // even if that was just used. Unknown names take a slot as well, so asking again does not
        // reopen them.
        std::unique_ptr<CConverter>& rpSlot = m_apConverters[m_uNext];
        m_uNext = (m_uNext + 1) % m_apConverters.size();
        rpSlot = std::make_unique<CConverter>(strKey);
        return *rpSlot;
    }

private:
    std::array<std::unique_ptr<CConverter>, 4> m_apConverters;
    size_t m_uNext = 0;
};

CConverter& ConverterOf(string_view svName)
{
    // An iconv handle carries conversion state and must not be used by two threads at once; one
    // cache per thread needs no lock.
    thread_local CConverters t_converters;
    return t_converters.Of(svName);
}

}  // namespace text_charset
}  // namespace

bool CTextCharset::IsUtf8(std::string_view svName)
{
    // A card that names no charset counts as UTF-8.
    return svName.empty() || EqualsNoCase(svName, "utf-8") || EqualsNoCase(svName, "utf8");
}

bool CTextCharset::Known(std::string_view svName)
{
    return IsUtf8(svName) || text_charset::ConverterOf(svName).Known();
}

bool CTextCharset::Decode(std::string_view svBytes, std::string_view svName, std::string& rstrOut,
                          std::vector<size_t>* pvecStarts, std::vector<size_t>* pvecBad)
{
    // Output is appended, and the offsets reported count from here, not from the start of rstrOut.
    const size_t uFirst = rstrOut.size();
    bool bAllText = true;
    const auto append = [&](uint32_t uCode, size_t uStart, bool bBad) {
        if (bBad)
        {
            bAllText = false;
            if (pvecBad != nullptr)
            {
                // Taken before the append, so it is where the replacement begins in the output.
                pvecBad->push_back(rstrOut.size() - uFirst);
            }
        }
        AppendUtf8(uCode, rstrOut);
        if (pvecStarts != nullptr)
        {
            // Gives each new output byte the offset of its source character. Latin-1 bytes E9 61
            // become C3 A9 61 with starts 0, 0, 1, and the closing entry 2.
            pvecStarts->resize(rstrOut.size() - uFirst, uStart);
        }
    };
    if (pvecStarts != nullptr)
    {
        pvecStarts->clear();
    }
    const bool bUtf8 = IsUtf8(svName);
    text_charset::CConverter* pConverter = bUtf8 ? nullptr : &text_charset::ConverterOf(svName);
    if (pConverter != nullptr && pConverter->Known())
    {
        pConverter->Decode(svBytes, pvecStarts != nullptr, [&](uint32_t uCode, size_t uStart, bool bBad) {
            // No name holds a NUL or a C1 control: such a code is a byte misread.
            const bool bControl = uCode == 0 || (uCode >= 0x80 && uCode < 0xa0) || uCode > 0x10ffff ||
                                  (uCode >= 0xd800 && uCode <= 0xdfff);
            append(bControl ? uREPLACEMENT : uCode, uStart, bBad || bControl);
        });
    }
    else
    {
        // Also the way for a charset that is not known: ASCII is kept and each byte from 0x80 up
        // becomes a replacement.
        for (size_t i = 0; i < svBytes.size();)
        {
            const uint8_t u = static_cast<uint8_t>(svBytes[i]);
            uint32_t uCode = uREPLACEMENT;
            size_t uLen = 1;
            if (bUtf8)
            {
                // A failed read returns 0 and leaves uCode alone; stepping one byte keeps the loop
                // moving, so a cut-off E2 82 gives two replacements.
                uLen = std::max<size_t>(1, Utf8Character(svBytes.substr(i), uCode));
                uCode = uLen == 1 && u >= 0x80 ? uREPLACEMENT : uCode;
            }
            else if (u < 0x80)
            {
                uCode = u;
            }
            // A replacement character properly written in UTF-8 text is longer than one byte and
            // is not counted as bad; a NUL is.
            const bool bBad = uCode == 0 || (uCode == uREPLACEMENT && (uLen == 1 || !bUtf8));
            append(bBad ? uREPLACEMENT : uCode, i, bBad);
            i += uLen;
        }
    }
    if (pvecStarts != nullptr)
    {
        // The end offset lets a range that reaches the end of the output be mapped back too; empty
        // input gives just 0.
        pvecStarts->push_back(svBytes.size());
    }
    return bAllText;
}

bool CTextCharset::Encode(std::string_view svUtf8, std::string_view svName, std::string& rstrOut)
{
    // Checked before any conversion, so malformed UTF-8 is refused for every target, UTF-8
    // included, with rstrOut untouched.
    for (size_t i = 0; i < svUtf8.size();)
    {
        uint32_t uCode = 0;
        const size_t uLen = Utf8Character(svUtf8.substr(i), uCode);
        if (uLen == 0)
        {
            return false;
        }
        i += uLen;
    }
    if (IsUtf8(svName))
    {
        rstrOut = std::string(svUtf8);
        return true;
    }
    text_charset::CConverter& rConverter = text_charset::ConverterOf(svName);
    return rConverter.Known() && rConverter.Encode(svUtf8, rstrOut);
}

size_t CTextCharset::Utf8Character(std::string_view sv, uint32_t& ruCode)
{
    if (sv.empty())
    {
        return 0;
    }
    const uint8_t u = static_cast<uint8_t>(sv[0]);
    if (u < 0x80)
    {
        ruCode = u;
        return 1;
    }
    // A continuation byte (80 to BF) or F8 and above cannot begin a character and gives 0.
    const size_t uLen = (u & 0xe0) == 0xc0 ? 2 : (u & 0xf0) == 0xe0 ? 3 : (u & 0xf8) == 0xf0 ? 4 : 0;
    if (uLen == 0 || uLen > sv.size())
    {
        return 0;
    }
    // The shift leaves the lead byte's own bits: 0x1f, 0x0f or 0x07 for 2, 3 or 4 bytes. E2 82 AC
    // runs 0x2, 0x82, 0x20AC.
    uint32_t uCode = u & (0x7f >> uLen);
    for (size_t k = 1; k < uLen; ++k)
    {
        const uint8_t uNext = static_cast<uint8_t>(sv[k]);
        if ((uNext & 0xc0) != 0x80)
        {
            return 0;
        }
        uCode = (uCode << 6) | (uNext & 0x3f);
    }
    // The least code each length may hold, so that a character has one spelling: C0 AF would give
    // 0x2F, below 0x80, and is refused.
    static const uint32_t s_auLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (uCode < s_auLeast[uLen] || uCode > 0x10ffff || (uCode >= 0xd800 && uCode <= 0xdfff))
    {
        return 0;
    }
    ruCode = uCode;
    return uLen;
}

void CTextCharset::AppendUtf8(uint32_t uCode, std::string& rstr)
{
    // The code is not checked here; callers keep out surrogates and codes above 0x10ffff.
    if (uCode < 0x80)
    {
        rstr += static_cast<char>(uCode);
    }
    else if (uCode < 0x800)
    {
        rstr += static_cast<char>(0xc0 | (uCode >> 6));
        rstr += static_cast<char>(0x80 | (uCode & 0x3f));
    }
    else if (uCode < 0x10000)
    {
        rstr += static_cast<char>(0xe0 | (uCode >> 12));
        rstr += static_cast<char>(0x80 | ((uCode >> 6) & 0x3f));
        rstr += static_cast<char>(0x80 | (uCode & 0x3f));
    }
    else
    {
        rstr += static_cast<char>(0xf0 | (uCode >> 18));
        rstr += static_cast<char>(0x80 | ((uCode >> 12) & 0x3f));
        rstr += static_cast<char>(0x80 | ((uCode >> 6) & 0x3f));
        rstr += static_cast<char>(0x80 | (uCode & 0x3f));
    }
}
bool CTextCharset::EqualsNoCase(std::string_view svA, std::string_view svB)
{
    // Needed before the loop, which indexes both by the length of the first.
    if (svA.size() != svB.size())
    {
        return false;
    }
    for (size_t i = 0; i < svA.size(); ++i)
    {
        if (text_charset::LowerAscii(svA[i]) != text_charset::LowerAscii(svB[i]))
        {
            return false;
        }
    }
    return true;
}
}  // namespace platform
