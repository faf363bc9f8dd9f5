#include "platform/ui/CUserDefaults.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
namespace ui
{
namespace
{
std::string Escape(const std::string& rstr)
{
    std::string strOut;
    strOut.reserve(rstr.size());
    for (char c : rstr)
    {
        switch (c)
        {
        case '\\': strOut += "\\\\"; break;
        case '\n': strOut += "\\n"; break;
        case ' ': strOut += "\\s"; break;
        default: strOut.push_back(c);
        }
    }
    return strOut;
}

// False for an escape that is not one of ours.
bool Unescape(const char* pc, const char* pcEnd, std::string& rstrOut)
{
    rstrOut.clear();
    while (pc < pcEnd)
    {
        char c = *pc++;
        if (c == '\\')
        {
            if (pc >= pcEnd)
            {
                return false;
            }
            const char cNext = *pc++;
            c = cNext == '\\' ? '\\' : cNext == 'n' ? '\n' : cNext == 's' ? ' ' : '\0';
            if (c == '\0')
            {
                return false;
            }
        }
        rstrOut.push_back(c);
    }
    return true;
}

bool WriteAll(int nFd, const std::string& rstr)
{
    size_t uDone = 0;
    while (uDone < rstr.size())
    {
        const ssize_t n = write(nFd, rstr.data() + uDone, rstr.size() - uDone);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        uDone += static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

CUserDefaults& CUserDefaults::Standard()
{
    static CUserDefaults s_defaults;
    return s_defaults;
}

void CUserDefaults::Open(const std::string& rstrPath)
{
    m_strPath = rstrPath;
    m_mapValues.clear();
    m_bDirty = false;
    const int nFd = open(rstrPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
    {
        return;
    }
    std::string strText;
    char ac[4096];
    // The file is small; a huge one is not ours and only its first megabyte is looked at.
    for (ssize_t n = 0; strText.size() < 1024 * 1024 && (n = read(nFd, ac, sizeof(ac))) != 0;)
    {
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0)
        {
            break;
        }
        strText.append(ac, static_cast<size_t>(n));
    }
    close(nFd);
    m_mapValues = Parse(strText);
}

std::map<std::string, std::pair<char, std::string>> CUserDefaults::Parse(const std::string& rstrText)
{
    std::map<std::string, std::pair<char, std::string>> mapOut;
    size_t uStart = 0;
    while (uStart < rstrText.size())
    {
        size_t uEnd = rstrText.find('\n', uStart);
        if (uEnd == std::string::npos)
        {
            uEnd = rstrText.size();
        }
        const char* pc = rstrText.data() + uStart;
        const char* const pcEnd = rstrText.data() + uEnd;
        uStart = uEnd + 1;
        if (pcEnd - pc < 4 || pc[1] != ' ' || (pc[0] != 'b' && pc[0] != 'i' && pc[0] != 's'))
        {
            continue;
        }
        const char cType = pc[0];
        const char* pcKey = pc + 2;
        const char* pcBlank = pcKey;
        while (pcBlank < pcEnd && *pcBlank != ' ')
        {
            ++pcBlank;
        }
        std::string strKey;
        std::string strValue;
        if (pcBlank == pcKey || pcBlank >= pcEnd || !Unescape(pcKey, pcBlank, strKey) ||
            !Unescape(pcBlank + 1, pcEnd, strValue))
        {
            continue;
        }
        if (cType != 's')
        {
            char* pcStop = nullptr;
            errno = 0;
            const long long n = strtoll(strValue.c_str(), &pcStop, 10);
            if (strValue.empty() || errno != 0 || *pcStop != '\0' || (cType == 'b' && n != 0 && n != 1))
            {
                continue;
            }
        }
        mapOut[strKey] = std::make_pair(cType, strValue);
    }
    return mapOut;
}

std::string CUserDefaults::Serialize(const std::map<std::string, std::pair<char, std::string>>& rmap)
{
    std::string strText;
    for (const auto& rEntry : rmap)
    {
        // Appended piece by piece onto the one text: no temporary per line.
        strText.push_back(rEntry.second.first);
        strText.push_back(' ');
        strText += Escape(rEntry.first);
        strText.push_back(' ');
        strText += Escape(rEntry.second.second);
        strText.push_back('\n');
    }
    return strText;
}

bool CUserDefaults::GetBool(const std::string& rstrKey, bool bDefault) const
{
    auto it = m_mapValues.find(rstrKey);
    return it == m_mapValues.end() || it->second.first == 's' ? bDefault : it->second.second != "0";
}

int64_t CUserDefaults::GetInteger(const std::string& rstrKey, int64_t nDefault) const
{
    auto it = m_mapValues.find(rstrKey);
    return it == m_mapValues.end() || it->second.first == 's' ? nDefault
                                                              : strtoll(it->second.second.c_str(), nullptr, 10);
}

std::string CUserDefaults::GetString(const std::string& rstrKey, const std::string& rstrDefault) const
{
    auto it = m_mapValues.find(rstrKey);
    return it == m_mapValues.end() || it->second.first != 's' ? rstrDefault : it->second.second;
}

void CUserDefaults::Put(const std::string& rstrKey, char cType, const std::string& rstrValue)
{
    if (rstrKey.empty())
    {
        return;
    }
    auto& rSlot = m_mapValues[rstrKey];
    if (rSlot.first != cType || rSlot.second != rstrValue)
    {
        rSlot = std::make_pair(cType, rstrValue);
        m_bDirty = true;
    }
}

void CUserDefaults::SetBool(const std::string& rstrKey, bool bValue)
{
    Put(rstrKey, 'b', bValue ? "1" : "0");
}

void CUserDefaults::SetInteger(const std::string& rstrKey, int64_t nValue)
{
    Put(rstrKey, 'i', std::to_string(nValue));
}

void CUserDefaults::SetString(const std::string& rstrKey, const std::string& rstrValue)
{
    Put(rstrKey, 's', rstrValue);
}

void CUserDefaults::Remove(const std::string& rstrKey)
{
    if (m_mapValues.erase(rstrKey) != 0)
    {
        m_bDirty = true;
    }
}

bool CUserDefaults::Synchronize()
{
    if (!m_bDirty || m_strPath.empty())
    {
        return true;
    }
    std::string strTemp = m_strPath + ".XXXXXX";
    // mkstemp makes the file 0600 and unique: a crashed writer's leftover is never reused.
    const int nFd = mkostemp(strTemp.data(), O_CLOEXEC);
    if (nFd < 0)
    {
        return false;
    }
    bool bOk = WriteAll(nFd, Serialize(m_mapValues)) && fsync(nFd) == 0;
    bOk = close(nFd) == 0 && bOk;
    if (bOk && rename(strTemp.c_str(), m_strPath.c_str()) == 0)
    {
        // The rename itself reaches the disk with the folder.
        const size_t uSlash = m_strPath.rfind('/');
        const std::string strFolder = uSlash == std::string::npos ? "." : m_strPath.substr(0, uSlash + 1);
        const int nDir = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (nDir >= 0)
        {
            fsync(nDir);
            close(nDir);
        }
        m_bDirty = false;
        return true;
    }
    unlink(strTemp.c_str());
    return false;
}
}  // namespace ui
}  // namespace platform
