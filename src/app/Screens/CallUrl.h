// Reading the URLs the program is opened with (a "sip:", "sips:" or "tel:" link from the desktop,
// or the command line): the number or address of a dialling URL goes on the dial pad and is
// never dialled; anything else is answered with the unhandled-URL message.
#pragma once

#include <QString>
#include <optional>
#include <string_view>

namespace callurl
{
// The dial pad's field holds at most this many characters.
constexpr int nMAX_DIAL_TEXT = 256;

// The part after the scheme's colon with its percent escapes replaced, as UTF-8. Empty (no
// value) when an escape is malformed, the bytes are not UTF-8, a control character results, or
// the text is empty or longer than the dial pad's field.
std::optional<QString> DecodeSpecifier(std::string_view svUrl);

// The whole URL with its escapes replaced for the unhandled-URL message: invalid bytes and
// control characters each become U+FFFD, and the text is cut to nMAX_DIAL_TEXT characters.
QString DisplayText(std::string_view svUrl);
}  // namespace callurl
