// The text of a trace file for the trace viewers: at most the trace settings' maximum file size
// is read, and bytes that are not UTF-8 show as U+FFFD instead of losing the whole text.
#pragma once

#include <QString>
#include <optional>
#include <string>

namespace tracetext
{
// The first bytes of a file, at most uMaxBytes of them; no value when it cannot be opened.
std::optional<std::string> ReadAtMost(const std::string& rstrPath, size_t uMaxBytes);
// No value when the file cannot be opened.
std::optional<QString> Read(const std::string& rstrPath, size_t uMaxBytes);
}  // namespace tracetext
