/*
 * Sets up a CRingtoneHandler for a desktop program. It finds the sounds folder, lists the
 * ringtones in it and fills an SRingtoneEnvironment with callbacks into the application state and
 * the user defaults. The factory is made first, because the environment carries a raw pointer to
 * it into the handler. Callbacks left unset, such as those for the audio route and vibration, fall
 * back to the handler's own defaults.
 */
#include "app/Shell/Sounds/CProgramTones.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/Shell/Sounds/CKeyClicks.h"
#include "app/Shell/Sounds/CRingtoneHandler.h"
#include "platform/audioplayer/CUnitAudioPlayer.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CUserDefaults.h"

namespace
{
const char* const g_pszRINGTONE_KEY = "ringtone";

// "Default" first, then every other WAV of the folder that is not one of the program's own tones
// or key clicks: what the settings may choose.
std::vector<std::string> BundledRingtones(const std::string& rstrFolder)
{
    // "Default" is excluded from the scan because it is put in front afterwards; it would
    // otherwise be listed twice.
    std::set<std::string> setOthers{"Default", "RingBackTone", "CallWaitingTone"};
    for (const char* pszClick : CKeyClicks::s_apszSOUNDS)
    {
        setOthers.insert(pszClick);
    }
    std::vector<std::string> vec;
    std::error_code ec;
    // With the error code, a missing folder gives an empty iteration instead of an exception, and
    // the list is just "Default".
    for (const auto& rEntry : std::filesystem::directory_iterator(rstrFolder, ec))
    {
        const std::filesystem::path& rPath = rEntry.path();
        if (rPath.extension() == ".wav" && setOthers.count(rPath.stem().string()) == 0)
        {
            vec.push_back(rPath.stem().string());
        }
    }
    // Directory order is unspecified, hence the sort. Default.wav, tap.wav, Bell.wav and Alarm.wav
    // give Default, Alarm, Bell.
    std::sort(vec.begin(), vec.end());
    vec.insert(vec.begin(), "Default");
    return vec;
}
}  // namespace

std::string CProgramTones::SoundsFolder()
{
    char ac[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    // /opt/app/prog leads to /opt/app/sounds.
    const ssize_t nLength = readlink("/proc/self/exe", ac, sizeof(ac) - 1);
    if (nLength <= 0)
    {
        return std::string();
    }
    const std::string strProgram(ac, static_cast<size_t>(nLength));
    const size_t uSlash = strProgram.rfind('/');
    return uSlash == std::string::npos ? std::string() : strProgram.substr(0, uSlash) + "/sounds";
}

CProgramTones::CProgramTones(std::function<bool()> fnCanRunBackgroundSockets)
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
    st.fnCanRunBackgroundSockets = std::move(fnCanRunBackgroundSockets);
    st.fnStoredRingtone = [&rDefaults] { return rDefaults.GetString(g_pszRINGTONE_KEY); };
    st.fnStoreRingtone = [&rDefaults](const std::string& rstr) {
        rDefaults.SetString(g_pszRINGTONE_KEY, rstr);
        rDefaults.Synchronize();
    };
    st.vecBundledRingtones = BundledRingtones(SoundsFolder());
    m_pHandler = std::make_unique<CRingtoneHandler>(std::move(st));
}

// Defined here because unique_ptr needs the complete types, which the header only declares.
// Members are destroyed in reverse order, so the handler goes before the factory it points to.
CProgramTones::~CProgramTones() = default;
