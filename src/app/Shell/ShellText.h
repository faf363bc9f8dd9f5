// The localised text of a key as Qt text, as the shell's view models show it.
#pragma once

#include <QString>

#include "platform/ui/CLocalizedStrings.h"

namespace shell_text
{
inline QString Text(const char* pszKey)
{
    return QString::fromStdString(platform::ui::LocalizedString(pszKey));
}
}  // namespace shell_text
