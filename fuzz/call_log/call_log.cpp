// Feeds arbitrary bytes as "Call.log": loading must stay within bounds and skip what it cannot
// read; a rewrite of what loaded must load again to the same records, byte for byte.
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "ZevEngine/Config/CSettingsFiles.h"
#include "ZevEngine/ZevCall/CSessionLog.h"

namespace
{
void AbortOnAssert(void*, const char*, int, const char*, const char*, unsigned)
{
    abort();
}

std::string g_strPath;

bool Start()
{
    if (QV_FAILED(CFrameworkInitializer::Initialize()))
    {
        return false;
    }
    QvTraceSetNewOutputHandler(nullptr);
    g_assertFailHandler.pfnHandler = &AbortOnAssert;
    CSettingsFiles::SetDurable(false);
    char szTemplate[] = "/tmp/kv-fuzz-calllog.XXXXXX";
    const char* pszDir = mkdtemp(szTemplate);
    if (pszDir == nullptr)
    {
        return false;
    }
    g_strPath = std::string(pszDir) + "/Call.log";
    return true;
}

std::string ReadWhole(const std::string& rPath)
{
    std::ifstream in(rPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bStarted = Start();
    if (!s_bStarted)
    {
        return 0;
    }
    {
        std::ofstream out(g_strPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(puData), static_cast<std::streamsize>(uSize));
    }
    chmod(g_strPath.c_str(), 0600);
    std::string strFirst;
    unsigned uCount = 0;
    {
        CSessionLog log;
        if (QV_FAILED(log.Initialize(g_strPath.c_str())))
        {
            abort();
        }
        uCount = log.GetRecordCount();
        log.ApplyFilter(0x27);
        log.GetEvent(0);
        if (QV_FAILED(log.SaveDatabase()))
        {
            abort();
        }
        strFirst = ReadWhole(g_strPath);
        if (QV_FAILED(log.SetCurrentDate(2026, 1, 1)))
        {
            abort();
        }
    }
    {
        std::ofstream out(g_strPath, std::ios::binary | std::ios::trunc);
        out << strFirst;
    }
    CSessionLog again;
    if (QV_FAILED(again.Initialize(g_strPath.c_str())) || again.GetRecordCount() != uCount ||
        QV_FAILED(again.SaveDatabase()) || ReadWhole(g_strPath) != strFirst)
    {
        abort();
    }
    unlink((g_strPath + ".back").c_str());
    return 0;
}
