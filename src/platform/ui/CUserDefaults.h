// The user defaults: typed values (flag, integer, text) by key, kept in one file of the private
// settings folder ("UserDefaults.txt", mode 0600). Synchronize writes a new file beside it and
// renames it over the old one, so a crash at any instant leaves the old file or the new one.
//
// File: one value per line, "<type> <key> <value>" with type b, i or s; in keys and texts a
// backslash, line feed or blank is written as \\, \n or \s. Lines that do not parse are skipped.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

namespace platform
{
namespace ui
{
class CUserDefaults
{
public:
    static CUserDefaults& Standard();

    // The file read now and written by Synchronize; the values held are replaced by its.
    void Open(const std::string& rstrPath);
    const std::string& Path() const { return m_strPath; }

    bool GetBool(const std::string& rstrKey, bool bDefault = false) const;
    int64_t GetInteger(const std::string& rstrKey, int64_t nDefault = 0) const;
    std::string GetString(const std::string& rstrKey, const std::string& rstrDefault = std::string()) const;
    bool Has(const std::string& rstrKey) const { return m_mapValues.count(rstrKey) != 0; }

    void SetBool(const std::string& rstrKey, bool bValue);
    void SetInteger(const std::string& rstrKey, int64_t nValue);
    void SetString(const std::string& rstrKey, const std::string& rstrValue);
    void Remove(const std::string& rstrKey);

    // Writes the file when a value changed since the last write; false when writing failed.
    bool Synchronize();

    // The text of the file for the values, and the values of a file's text.
    static std::string Serialize(const std::map<std::string, std::pair<char, std::string>>& rmap);
    static std::map<std::string, std::pair<char, std::string>> Parse(const std::string& rstrText);

private:
    void Put(const std::string& rstrKey, char cType, const std::string& rstrValue);

    std::string m_strPath;
    // key -> (type, value as text)
    std::map<std::string, std::pair<char, std::string>> m_mapValues;
    bool m_bDirty = false;
};
}  // namespace ui
}  // namespace platform
