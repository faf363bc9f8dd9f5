/*
 * Answers questions about the bundle from values compiled into the program, and resolves resource
 * names to Qt resource paths.
 */
#include "platform/ui/CBundle.h"

#include <strings.h>

#include <QFile>
#include <QString>

#ifndef KV_APP_VERSION
// Used only when the build defines no version of its own.
#define KV_APP_VERSION "1.0.0"
#endif

namespace platform
{
namespace ui
{
const char* CBundle::Version()
{
    return KV_APP_VERSION;
}

const char* CBundle::DevelopmentRegion()
{
    return "en";
}

std::string CBundle::InfoValue(const std::string& rstrKey)
{
    if (rstrKey == "CFBundleVersion")
    {
        return Version();
    }
    if (rstrKey == "CFBundleDevelopmentRegion")
    {
        return DevelopmentRegion();
    }
    return std::string();
}

const std::vector<CBundle::SUrlType>& CBundle::UrlTypes()
{
    // Built once on the first call and kept, so the returned reference stays valid.
    static const std::vector<SUrlType> s_vecTypes = {{"CallUris", {"sip", "sips", "tel"}}, {"Action", {"kavelo-vumo"}}};
    return s_vecTypes;
}

// Only the text before the first colon is compared: "SIP:100" gives "SIP", which matches "sip" and
// returns "CallUris". Without a colon, or with one at the start, there is no scheme.
std::string CBundle::UrlTypeOf(const std::string& rstrUrl)
{
    const size_t uColon = rstrUrl.find(':');
    if (uColon == std::string::npos || uColon == 0)
    {
        return std::string();
    }
    const std::string strScheme = rstrUrl.substr(0, uColon);
    for (const SUrlType& rType : UrlTypes())
    {
        for (const std::string& rstr : rType.vecSchemes)
        {
            if (strcasecmp(rstr.c_str(), strScheme.c_str()) == 0)
            {
                return rType.strName;
            }
        }
    }
    return std::string();
}

bool CBundle::IsSafeResourceName(const std::string& rstrName)
{
    return !rstrName.empty() && rstrName.find('/') == std::string::npos && rstrName.find('\\') == std::string::npos &&
           rstrName.find("..") == std::string::npos && rstrName.find('\0') == std::string::npos;
}

std::string CBundle::PathForResource(const std::string& rstrName, const std::string& rstrType)
{
    // The type may be empty, meaning no extension, but is otherwise checked like the name, since
    // it becomes part of the path too.
    if (!IsSafeResourceName(rstrName) || (!rstrType.empty() && !IsSafeResourceName(rstrType)))
    {
        return std::string();
    }
    // "ring" and "wav" give ":/bundle/ring.wav"; the ":/" prefix makes QFile look among the
    // built-in resources.
    const std::string strPath = ":/bundle/" + rstrName + (rstrType.empty() ? "" : "." + rstrType);
    return QFile::exists(QString::fromStdString(strPath)) ? strPath : std::string();
}
}  // namespace ui
}  // namespace platform
