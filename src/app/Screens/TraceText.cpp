#include "app/Screens/TraceText.h"

#include <stdio.h>

#include <QByteArray>
#include <memory>

namespace tracetext
{
std::optional<QString> Read(const std::string& rstrPath, size_t uMaxBytes)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pFile(fopen(rstrPath.c_str(), "rb"), &fclose);
    if (!pFile)
    {
        return std::nullopt;
    }
    QByteArray bytes;
    char ac[16384];
    while (static_cast<size_t>(bytes.size()) < uMaxBytes)
    {
        const size_t uWant = std::min(sizeof(ac), uMaxBytes - static_cast<size_t>(bytes.size()));
        const size_t uRead = fread(ac, 1, uWant, pFile.get());
        if (uRead == 0)
        {
            break;
        }
        bytes.append(ac, static_cast<qsizetype>(uRead));
    }
    return QString::fromUtf8(bytes);
}
}  // namespace tracetext
