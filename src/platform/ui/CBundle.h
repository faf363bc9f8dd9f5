// The application's bundle: its resources (built into the program as Qt resources under
// ":/bundle/") and its information values: the version, the development region and the URL
// types it declares ("CallUris": sip, sips, tel; "Action": kavelo-vumo).
#pragma once

#include <string>
#include <vector>

namespace platform
{
namespace ui
{
class CBundle
{
public:
    struct SUrlType
    {
        std::string strName;
        std::vector<std::string> vecSchemes;
    };

    static const char* Version();
    static const char* DevelopmentRegion();
    // "CFBundleVersion", "CFBundleDevelopmentRegion"; empty for another key.
    static std::string InfoValue(const std::string& rstrKey);
    static const std::vector<SUrlType>& UrlTypes();
    // The URL type whose schemes hold the URL's scheme (letter case aside); empty when none.
    static std::string UrlTypeOf(const std::string& rstrUrl);

    // The path of resource "name.type", empty when there is none. A name or type holding "/"
    // or "..", or empty, is refused: a resource never names a file outside the bundle.
    static std::string PathForResource(const std::string& rstrName, const std::string& rstrType);
    static bool IsSafeResourceName(const std::string& rstrName);
};
}  // namespace ui
}  // namespace platform
