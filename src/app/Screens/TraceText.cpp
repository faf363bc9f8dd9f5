/*
 * Reads at most a given number of bytes and decodes them as UTF-8, so the cap counts bytes, and a
 * character cut in two by it shows as a replacement character.
 */
#include "app/Screens/TraceText.h"

#include <stdio.h>

#include <QByteArray>
#include <algorithm>
#include <memory>

namespace tracetext
{
std::optional<std::string> ReadAtMost(const std::string& rstrPath, size_t uMaxBytes)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pFile(fopen(rstrPath.c_str(), "rb"), &fclose);
    if (!pFile)
    {
        return std::nullopt;
    }
    std::string str;
    char ac[16384];
    // Only a read of nothing ends the loop early, so an empty file gives an empty text, not a
    // missing value.
    while (str.size() < uMaxBytes)
    {
        const size_t uRead = fread(ac, 1, std::min(sizeof(ac), uMaxBytes - str.size()), pFile.get());
        if (uRead == 0)
        {
            break;
        }
        str.append(ac, uRead);
    }
    return str;
}

std::optional<QString> Read(const std::string& rstrPath, size_t uMaxBytes)
{
    const std::optional<std::string> bytes = ReadAtMost(rstrPath, uMaxBytes);
    if (!bytes)
    {
        return std::nullopt;
    }
    return QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size()));
}
}  // namespace tracetext
