// Shared by the provisioning tests: the framework's XML modules, a Qt loop, a temporary
// documents folder and the Python HTTPS server with its request log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Xml/CXmlDocument.h"
#include "Framework/Xml/CXmlElement.h"
#include "Framework/Xml/CXmlParserExpat.h"
#include "support/TlsTestSupport.h"

namespace provision_test
{
// Gives tests a one-time framework and Qt set-up, a bounded event loop, provider-list XML and an
// HTTPS server in a Python child process. Test and server share two files in the server's
// temporary folder: SetRoutes writes the routes, and Requests parses the log. InitializeModules
// creates the process's QCoreApplication, so it cannot be combined with another one.
inline void InitializeModules()
{
    // A static local is initialised once per process, so later calls only check the stored result
    // again.
    static bool s_bDone = [] {
        // QCoreApplication keeps a reference to argc and the argv pointer, so these must live as
        // long as it does.
        static int s_nArgc = 1;
        static char s_szName[] = "test_app_Provision";
        static char* s_apszArgv[] = {s_szName, nullptr};
        new QCoreApplication(s_nArgc, s_apszArgv);
        InitializeCString();
        InitializeCTimer();
        return QV_SUCCEEDED(InitializeECom()) && QV_SUCCEEDED(InitializeCXmlParserExpat()) &&
               QV_SUCCEEDED(InitializeCXmlDocument()) && QV_SUCCEEDED(InitializeCXmlElement());
    }();
    ASSERT_TRUE(s_bDone);
}

// Runs the Qt loop until the condition holds or 15 s of real time went by.
inline bool RunUntil(const std::function<bool()>& fnDone)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // processing events.
    while (!fnDone())
    {
        if (timer.elapsed() > 15000)
        {
            return false;
        }
        // This does not wait for new events; it returns when none are pending or after about 5 ms,
        // which keeps the condition and the deadline checked often.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::stringstream stream;
    stream << file.rdbuf();
    return stream.str();
}

// Replaces earlier content. The temporary stream closes at the end of the statement, so another
// process can read the data once this returns.
inline void WriteFile(const std::string& strPath, const std::string& strData)
{
    std::ofstream(strPath, std::ios::binary) << strData;
}

// A temporary folder, removed with its content.
class CTempFolder
{
public:
    CTempFolder()
    {
        // mkdtemp writes the unique name over the X's, so this must be a writable array, not a
        // literal.
        char szTemplate[] = "/tmp/kv-provision-XXXXXX";
        m_strPath = mkdtemp(szTemplate);
    }
    ~CTempFolder() { std::filesystem::remove_all(m_strPath); }
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

struct SRequest
{
    std::string strPath;
    std::string strAuthorization;  // empty when none was sent
};

// The HTTPS server on an address with an identity of the test PKI.
class CHttpsServer
{
public:
    CHttpsServer(const char* pszAddress, const tls_test::SIdentity& rIdentity)
    {
        // Both files must exist before the start, because their paths go on the server's command
        // line.
        m_strRoutes = m_folder.Path() + "/routes.json";
        m_strLog = m_folder.Path() + "/log";
        SetRoutes("{}");
        WriteFile(m_strLog, "");
        // The wait only bounds a hang: a loaded machine starts Python slowly.
        m_bStarted = m_process.Start({"python3", KV_HTTPS_SERVER, pszAddress, rIdentity.strCertificateFile,
                                      rIdentity.strKeyFile, m_strRoutes, m_strLog}) &&
                     m_process.WaitForOutput("PORT ", 60000);
        // With the output "PORT 8443", uAt is 0 and atoi reads from offset 5, giving 8443. Without
        // the marker the port stays 0 and IsStarted is false.
        std::string strOutput = m_process.Output();
        size_t uAt = strOutput.find("PORT ");
        m_uPort = uAt != std::string::npos ? static_cast<uint16_t>(atoi(strOutput.c_str() + uAt + 5)) : 0;
    }
    bool IsStarted() const { return m_bStarted && m_uPort != 0; }
    uint16_t Port() const { return m_uPort; }
    // Overwrites the whole table, so pass every route that is still wanted.
    void SetRoutes(const std::string& strJson) { WriteFile(m_strRoutes, strJson); }
    std::string Folder() const { return m_folder.Path(); }

    std::vector<SRequest> Requests() const
    {
        std::vector<SRequest> vecRequests;
        std::istringstream log(ReadFile(m_strLog));
        std::string strLine;
        while (std::getline(log, strLine))
        {
            SRequest stRequest;
            stRequest.strPath = Field(strLine, "\"path\": \"");
            stRequest.strAuthorization = Field(strLine, "\"auth\": \"");
            vecRequests.push_back(stRequest);
        }
        return vecRequests;
    }

private:
    // A plain text search, not a JSON parser: the key must match the log's spacing exactly, and
    // the value ends at the next quote, escaped or not. A missing key gives an empty string.
    static std::string Field(const std::string& strLine, const char* pszKey)
    {
        size_t uAt = strLine.find(pszKey);
        if (uAt == std::string::npos)
        {
            return std::string();
        }
        uAt += strlen(pszKey);
        return strLine.substr(uAt, strLine.find('"', uAt) - uAt);
    }

    // Members are destroyed in reverse order, so the process object goes before the folder that
    // holds its files.
    CTempFolder m_folder;
    std::string m_strRoutes;
    std::string m_strLog;
    tls_test::CPeerProcess m_process;
    bool m_bStarted = false;
    uint16_t m_uPort = 0;
};

// A provider list of countries, each given as its providers' names; images named after them.
inline std::string MakeList(const char* pszVersion, const std::vector<std::vector<std::string>>& vecCountries)
{
    std::string strXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Providers><Version>";
    strXml += pszVersion;
    strXml += "</Version>";
    unsigned uCountry = 0;
    for (const auto& rvecProviders : vecCountries)
    {
        // Countries are numbered from 0: {{"a", "b"}, {"c"}} gives Country0 with a and b, then
        // Country1 with c. Names go in unescaped, so they must not contain XML markup characters.
        strXml += "<Country><Name>Country" + std::to_string(uCountry) + "</Name><Flag>flag" + std::to_string(uCountry) +
                  ".png</Flag>";
        for (const auto& rstrProvider : rvecProviders)
        {
            strXml += "<Provider><Name>" + rstrProvider + "</Name><Icon>" + rstrProvider +
                      ".png</Icon><HomePage>https://example.org/</HomePage></Provider>";
        }
        strXml += "</Country>";
        ++uCountry;
    }
    return strXml + "</Providers>\n";
}
}  // namespace provision_test
