/*
 * Converts a URL's raw bytes to text in two ways built on the same unescaping: DecodeSpecifier
 * gives up at the first fault, DisplayText replaces what it cannot show. Escapes are resolved to
 * bytes before UTF-8 is decoded, because one character may be spread over several escapes.
 */
#include "app/Screens/CallUrl.h"

#include <QByteArray>
#include <QList>
#include <QStringDecoder>

namespace callurl
{
namespace
{
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

// False on a '%' not followed by two hex digits.
bool Unescape(std::string_view sv, QByteArray& rOut)
{
    rOut.reserve(static_cast<qsizetype>(sv.size()));
    for (size_t i = 0; i < sv.size(); ++i)
    {
        if (sv[i] != '%')
        {
            rOut.append(sv[i]);
            continue;
        }
        // An escape takes three characters with its '%'. For "%4" just two are left, so it is
        // refused before the digits are read past the end.
        if (sv.size() - i < 3)
        {
            return false;
        }
        const int nHigh = HexValue(sv[i + 1]);
        const int nLow = HexValue(sv[i + 2]);
        if (nHigh < 0 || nLow < 0)
        {
            return false;
        }
        // "%41" gives 4 * 16 + 1 = 65, the letter A.
        rOut.append(static_cast<char>(nHigh * 16 + nLow));
        i += 2;
    }
    return true;
}

bool IsControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Strict UTF-8 decoding; false on any invalid sequence.
bool DecodeUtf8(const QByteArray& rBytes, QString& rOut)
{
    // Stateless makes a sequence cut off at the end an error instead of being held back for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    rOut = decoder.decode(rBytes);
    return !decoder.hasError();
}
}  // namespace

std::optional<QString> DecodeSpecifier(std::string_view svUrl)
{
    const size_t uColon = svUrl.find(':');
    if (uColon == std::string_view::npos)
    {
        return std::nullopt;
    }
    QByteArray bytes;
    QString str;
    if (!Unescape(svUrl.substr(uColon + 1), bytes) || !DecodeUtf8(bytes, str) || str.isEmpty())
    {
        return std::nullopt;
    }
    // Counted in code points, so a character that takes two QChars counts once against the limit.
    const auto ucs4 = str.toUcs4();
    if (ucs4.size() > nMAX_DIAL_TEXT)
    {
        return std::nullopt;
    }
    for (char32_t c : ucs4)
    {
        if (IsControl(c))
        {
            return std::nullopt;
        }
    }
    return str;
}

QString DisplayText(std::string_view svUrl)
{
    QByteArray bytes;
    if (!Unescape(svUrl, bytes))
    {
        // Drops the partly unescaped bytes and shows the URL as it was given.
        bytes = QByteArray(svUrl.data(), static_cast<qsizetype>(svUrl.size()));
    }
    QString str = QString::fromUtf8(bytes);
    QString strOut;
    for (QChar c : str)
    {
        strOut.append(IsControl(c.unicode()) ? QChar(QChar::ReplacementCharacter) : c);
    }
    return strOut.left(nMAX_DIAL_TEXT);
}
}  // namespace callurl
