// Text between the charset a card names and UTF-8, through the system's converter (glibc's iconv),
// never tables of our own. A charset counts as known only when the converter knows it and it keeps
// ASCII as it is: a card's lines are ASCII around their values, and its escapes and separators
// must stay what they are in any charset. Converters are opened once per thread. Any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform
{
class CTextCharset
{
public:
    // What stands for bytes that are no character: U+FFFD.
    static constexpr uint32_t uREPLACEMENT = 0xfffd;

    // Whether the name (as a CHARSET parameter gives it) is UTF-8; an empty one is.
    static bool IsUtf8(std::string_view svName);
    // Whether text in that charset can be read and written (UTF-8 always).
    static bool Known(std::string_view svName);
    // Appends the bytes as well-formed UTF-8. A byte that begins no character of the charset, a NUL,
    // a control of 0x80..0x9F read from a charset other than UTF-8, and any byte beyond ASCII of a
    // charset not known become U+FFFD, one for each such byte; false when any did. Given
    // pvecStarts, it gets for each byte appended the offset in svBytes where its character began,
    // then svBytes.size(); given pvecBad, the offsets in rstrOut of each U+FFFD that stands for bytes.
    static bool Decode(std::string_view svBytes, std::string_view svName, std::string& rstrOut,
                       std::vector<size_t>* pvecStarts = nullptr, std::vector<size_t>* pvecBad = nullptr);
    // The UTF-8 text as bytes of that charset, in rstrOut only on success; false when the charset is
    // not known, the text is no UTF-8, or it holds a character the charset has not.
    static bool Encode(std::string_view svUtf8, std::string_view svName, std::string& rstrOut);

    // The length of the well-formed UTF-8 character at the start of sv (no overlong form, no
    // surrogate, nothing beyond U+10FFFF) and its code; 0 when there is none there.
    static size_t Utf8Character(std::string_view sv, uint32_t& ruCode);
    static void AppendUtf8(uint32_t uCode, std::string& rstr);

    // Whether the two are equal but for the case of ASCII letters, as card names and parameters
    // compare.
    static bool EqualsNoCase(std::string_view svA, std::string_view svB);
};
}  // namespace platform
