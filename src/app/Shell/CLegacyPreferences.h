// Preferences of the program's first versions, kept as user-defaults keys, moved into the
// settings documents at launch before the engine starts: the account (only when there is no
// active account and its user, password and server are all given) and four options. The
// greylisting limit is set to 900 s on every launch. Every legacy key is removed afterwards and
// the defaults file is rewritten at once, so no password stays behind in it.
#pragma once

class CZezuzSettings;

namespace platform
{
namespace ui
{
class CUserDefaults;
}
}  // namespace platform

class CLegacyPreferences
{
public:
    static constexpr unsigned uGREYLISTING_MAX_S = 900;
    // The legacy keys, in the order they are removed.
    static const char* const g_apszKEYS[16];

    static void Apply(CZezuzSettings& rSettings, platform::ui::CUserDefaults& rDefaults);

    // The DTMF method of a legacy value: 1 RTP events, 2 in-band audio, anything else SIP INFO.
    static int DtmfMethodOf(long long nLegacy);
};
