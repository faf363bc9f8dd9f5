// Small text helpers of the settings editors: settings text to Qt text, a field's number read the
// way the editors read it, and the localised text of a key.
#pragma once

#include <stdint.h>

#include <QString>
#include <QStringList>
#include <initializer_list>

#include "Framework/Cap/CString.h"

namespace editor_text
{
QString Text(const CString& rText);
// The leading decimal number of the text after blanks and an optional sign, 0 when there is none;
// kept within int64 so that a long run of digits reads as a large value, never wraps.
int64_t IntValue(const QString& rstrText);
// The number as decimal text, or empty for 0 when bEmptyForZero.
QString Number(uint32_t uValue, bool bEmptyForZero = false);
QString Localized(const char* pszKey);
QStringList LocalizedList(std::initializer_list<const char*> keys);
}  // namespace editor_text
