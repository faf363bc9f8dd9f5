// Feeds arbitrary bytes as a user-defaults file and as a string table: both parsers stay within
// bounds; the user defaults that parsed are written and parse again to the same values.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/CUserDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    const std::string strText(reinterpret_cast<const char*>(puData), uSize);
    const auto mapValues = platform::ui::CUserDefaults::Parse(strText);
    if (platform::ui::CUserDefaults::Parse(platform::ui::CUserDefaults::Serialize(mapValues)) != mapValues)
    {
        abort();
    }
    platform::ui::CLocalizedStrings table;
    table.Load(reinterpret_cast<const char*>(puData), uSize);
    return 0;
}
