// Feeds arbitrary bytes as the settings document or the trace settings document (first byte
// picks which; the other one is then missing), with a key file in place so that sealed values
// are tried: the load with its cipher walk, every accessor on each account, and a save must
// stay within bounds; a save must be read back by a new store.
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "ZevEngine/Config/CSettingsFiles.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"

namespace
{
// Start installs this as the framework's assert handler, so a failed assert ends the run as a
// crash at the input that caused it. None of its arguments is used.
void AbortOnAssert(void*, const char*, int, const char*, const char*, unsigned)
{
    abort();
}

// Set once by Start and fixed from then on. It ends with a slash, so file names are appended to it
// directly.
std::string g_strDir;

// Runs once per process, through a static in the entry point. When it returns false, that result
// is kept and every later input is skipped.
bool Start()
{
    if (QV_FAILED(CFrameworkInitializer::Initialize()))
    {
        return false;
    }
    QvTraceSetNewOutputHandler(nullptr);
    g_assertFailHandler.pfnHandler = &AbortOnAssert;
    CSettingsFiles::SetDurable(false);
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char szTemplate[] = "/tmp/kv-fuzz-settings.XXXXXX";
    const char* pszDir = mkdtemp(szTemplate);
    if (pszDir == nullptr)
    {
        return false;
    }
    g_strDir = std::string(pszDir) + "/";
    return true;
}

// Replaces the whole file. A size of 0 is valid and leaves an empty file, which is what an input
// of one byte gives for the document.
void Write(const std::string& rPath, const uint8_t* puData, size_t uSize)
{
    std::ofstream out(rPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(puData), static_cast<std::streamsize>(uSize));
    out.close();
    chmod(rPath.c_str(), 0600);
}

// Empties the directory but keeps it. Without this, the documents saved by the previous input
// would be loaded with the next one, and a result would depend on the order of inputs.
void Clean()
{
    for (const auto& rEntry : std::filesystem::directory_iterator(g_strDir))
    {
        std::error_code ec;
        std::filesystem::remove_all(rEntry.path(), ec);
    }
}

// Names both documents even though only one was written. The paths are the same on every call, so
// a second store reads what the first one saved.
QvResult Load(CZezuzSettings& rStore)
{
    return rStore.InitializeSettings(CString(g_strDir.c_str()), CString((g_strDir + "ZurezadeSettings.xml").c_str()),
                                     CString((g_strDir + "TraceSettings.xml").c_str()), CString(""), CString(""), true);
}

// The results are dropped, as only the reading of the stored values matters here. The two port
// variables and the two codec vectors are reused between calls without being reset.
void Exercise(CZezuzAccountSettings& rAccount)
{
    rAccount.IsEnabled();
    rAccount.GetAccountName();
    rAccount.GetAuthenticationUsername(true);
    rAccount.GetPassword();
    rAccount.GetRegistrarAddress();
    rAccount.GetRegistrarPort();
    rAccount.FindRegistrationProblem();
    rAccount.GetRegistrationTimerS();
    rAccount.IsProxyEnabled();
    rAccount.GetSipTransport();
    uint16_t uA = 0, uB = 0;
    rAccount.GetLocalSipPortRange(&uA, &uB);
    rAccount.GetRtpPorts(&uA, &uB);
    rAccount.GetSrtpMode();
    rAccount.IsMwiEnabled();
    rAccount.GetDtmfTransportMethod();
    rAccount.GetDtmfNtePayloadNumber();
    CVector<CZezuzAccountSettings::SCodecDescriptor> vecEnabled;
    CVector<CZezuzAccountSettings::SCodecDescriptor> vecDisabled;
    rAccount.GetCodecs(CZezuzAccountSettings::eWIFI, vecEnabled, vecDisabled);
    rAccount.GetCodecs(CZezuzAccountSettings::ePACKET_DATA, vecEnabled, vecDisabled);
    rAccount.IsG729CodecVadEnabled();
    rAccount.GetUdpWiFiKeepAliveIntervalS();
    rAccount.IsSendrecvOnLocalResumeForced();
    rAccount.GetDialPlusAs();
    rAccount.GetDialPrefixToPrepend();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bStarted = Start();
    if (!s_bStarted || uSize == 0)
    {
        return 0;
    }
    Clean();
    static const uint8_t s_auKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    Write(g_strDir + "ZurezadeSettings.key", s_auKey, sizeof(s_auKey));
    // The lowest bit picks the file and the remaining bytes are its content: a first byte of 0x31
    // writes the trace document, 0x30 the settings document.
    bool bTrace = (puData[0] & 1) != 0;
    Write(g_strDir + (bTrace ? "TraceSettings.xml" : "ZurezadeSettings.xml"), puData + 1, uSize - 1);
    {
        CZezuzSettings store;
        // Arbitrary bytes may be refused, so a failed load is a normal end. Once a load has
        // succeeded, a failing save aborts.
        if (QV_FAILED(Load(store)))
        {
            return 0;
        }
        CVector<CZezuzAccountSettings*> vecActive;
        CVector<CZezuzAccountSettings*> vecOthers;
        store.GetAccountsList(vecActive, vecOthers);
        for (unsigned i = 0; i < vecActive.GetSize(); ++i)
        {
            Exercise(*vecActive[i]);
        }
        // Reads at most eight of these accounts, which bounds the time per input: of 20, indexes 0
        // to 7 are read, yet all 20 are released below.
        for (unsigned i = 0; i < vecOthers.GetSize() && i < 8; ++i)
        {
            Exercise(*vecOthers[i]);
        }
        CZezuzSettings::ReleaseAccounts(vecActive);
        CZezuzSettings::ReleaseAccounts(vecOthers);
        CVector<CZezuzSettings::SAccessPoint> vecPoints;
        store.GetAccessPoints(vecPoints);
        CVector<int> vecTabs;
        store.GetTabBarItems(vecTabs);
        CVector<CZezuzSettings::STraceNodeSetting> vecNodes;
        store.GetTraceNodes(vecNodes);
        store.GetMaxTraceFileSize();
        store.GetTraceSyslogIpAddress();
        store.GetActiveAccount();
        if (QV_FAILED(store.SaveSettings()))
        {
            abort();
        }
    }
    // What was saved loads again from the file itself (a kept value that does not authenticate
    // still warns).
    CZezuzSettings again;
    // The first store is already destroyed here, so only the files link the two. This check is
    // stricter than the first load: any result other than these two aborts, even another success
    // code.
    QvResult res = Load(again);
    if (res != resS_OK && res != resSW_WARNING)
    {
        abort();
    }
    return 0;
}
