/*
 * Wires the ringtone handler to the program: a player factory over the sounds folder beside the
 * executable, and callbacks for the application state, the life cycle and the stored ringtone. The
 * factory is made before the environment is filled, which carries just a raw pointer to it.
 */
#include "app/Shell/CProgramTones.h"

#include <limits.h>
#include <unistd.h>

#include "app/Shell/CAppDelegate.h"
#include "app/Shell/CLifeCycle.h"
#include "app/Shell/CProgramLifeCycle.h"
#include "app/Shell/CRingtoneHandler.h"
#include "platform/audioplayer/CUnitAudioPlayer.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CUserDefaults.h"

namespace
{
const char* const g_pszRINGTONE_KEY = "ringtone";
}  // namespace

// For a program at /opt/x/bin/prog the result is /opt/x/bin/sounds; it is empty when the link
// cannot be read. readlink writes no terminator, so the string is built from the returned length.
std::string CProgramTones::SoundsFolder()
{
    char ac[PATH_MAX];
    const ssize_t nLength = readlink("/proc/self/exe", ac, sizeof(ac) - 1);
    if (nLength <= 0)
    {
        return std::string();
    }
    const std::string strProgram(ac, static_cast<size_t>(nLength));
    const size_t uSlash = strProgram.rfind('/');
    return uSlash == std::string::npos ? std::string() : strProgram.substr(0, uSlash) + "/sounds";
}

CProgramTones::CProgramTones(CAppDelegate& rDelegate)
{
    // A held device would keep others from it (and cost power) while nothing rings.
    m_pFactory = std::make_unique<platform::CUnitAudioPlayerFactory>(SoundsFolder(), true);
    platform::ui::CUserDefaults& rDefaults = platform::ui::CUserDefaults::Standard();
    SRingtoneEnvironment st;
    st.pFactory = m_pFactory.get();
    st.nDeviceKind = 3;
    st.fnApplicationActive = [] {
        return platform::ui::CApplicationState::Get() == platform::ui::CApplicationState::eACTIVE;
    };
    // Asked anew at each call, as the life cycle may not exist yet; the delegate has to outlive
    // the callback.
    st.fnCanRunBackgroundSockets = [&rDelegate] {
        return rDelegate.LifeCycle() != nullptr && rDelegate.LifeCycle()->LifeCycle().canRunBackgroundSockets();
    };
    st.fnStoredRingtone = [&rDefaults] { return rDefaults.GetString(g_pszRINGTONE_KEY); };
    st.fnStoreRingtone = [&rDefaults](const std::string& rstr) {
        rDefaults.SetString(g_pszRINGTONE_KEY, rstr);
        rDefaults.Synchronize();
    };
    m_pHandler = std::make_unique<CRingtoneHandler>(std::move(st));
}

CProgramTones::~CProgramTones() = default;
