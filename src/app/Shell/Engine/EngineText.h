// The engine's texts to the interface's and back: UTF-8 both ways.
#pragma once

#include <QString>

#include "Framework/Cap/CString.h"

namespace engine_text
{
// Null for none.
inline QString FromCString(const CString* pText)
{
    return pText != nullptr ? QString::fromUtf8(pText->CStr()) : QString();
}

inline CString ToCString(const QString& rstr)
{
    return CString(rstr.toUtf8().constData());
}
}  // namespace engine_text
