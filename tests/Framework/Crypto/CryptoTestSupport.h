// Shared by the crypto and certificate tests: the framework modules they need, started once per
// test program; a recorder of the trace lines the classes write; hex and shell helpers.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <mutex>
#include <string>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"
#include "Framework/Crypto/CAesTarvoFw.h"
#include "Framework/Crypto/CCrypto.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Crypto/CSecureSeedTarvoFw.h"
#include "Framework/Crypto/CUuidGeneratorTarvoFw.h"
#include "Framework/Crypto/CryptoTrace.h"
#include "Framework/Kernel/CTimer.h"
#include "support/TraceLines.h"

namespace crypto_test
{
using test_support::CTraceLines;

// Starts the framework modules the crypto classes rely on, in start-up order, and stops them.
class CCryptoEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeQvAssert();
        InitializeQvTrace();
        QvTraceSetNewOutputHandler(&CTraceLines::Handler);
        QvTraceRegisterNode(&g_stTraceRoot, &g_stAssert, "Assert");
        QvTraceRegisterNode(&g_stTraceRoot, &g_stFramework, "Framework");
        QvTraceRegisterNode(&g_stFramework, &g_stFrameworkCrypto, "Crypto");
        RegisterMoreNodes();
        QvTraceEnableNode("/", true);
        ASSERT_EQ(resS_OK, InitializeCString());
        ASSERT_EQ(resS_OK, InitializeCTimer());
        ASSERT_EQ(resS_OK, InitializeCUuidGeneratorTarvoFw());
        ASSERT_EQ(resS_OK, InitializeCCrypto());
        StartMoreModules();
        ASSERT_EQ(resS_OK, InitializeCAesTarvoFw());
        ASSERT_EQ(resS_OK, InitializeCSecurePrngTarvoFw());
        ASSERT_EQ(resS_OK, InitializeCSecureSeedTarvoFw());
    }

    void TearDown() override
    {
        FinalizeCSecureSeedTarvoFw();
        FinalizeCSecurePrngTarvoFw();
        FinalizeCAesTarvoFw();
        StopMoreModules();
        FinalizeCCrypto();
        FinalizeCUuidGeneratorTarvoFw();
        FinalizeCTimer();
        FinalizeCString();
        QvTraceSetNewOutputHandler(nullptr);
        FinalizeQvTrace();
        FinalizeQvAssert();
    }

protected:
    // Hooks for programs that need further modules between the crypto and AES steps.
    virtual void RegisterMoreNodes() {}
    virtual void StartMoreModules() {}
    virtual void StopMoreModules() {}
};

inline std::string Hex(const uint8_t* puData, size_t uSize)
{
    static const char s_szDigits[] = "0123456789abcdef";
    std::string strHex;
    for (size_t u = 0; u < uSize; ++u)
    {
        strHex.push_back(s_szDigits[puData[u] >> 4]);
        strHex.push_back(s_szDigits[puData[u] & 0x0F]);
    }
    return strHex;
}

inline std::string Hex(const std::vector<uint8_t>& rData)
{
    return Hex(rData.data(), rData.size());
}

inline std::string Hex(const CBlob& rBlob)
{
    return Hex(rBlob.GetData(), rBlob.GetData() != nullptr ? rBlob.GetSize() : 0);
}

inline std::vector<uint8_t> Bytes(const std::string& strHex)
{
    std::vector<uint8_t> bytes;
    for (size_t u = 0; u + 1 < strHex.size(); u += 2)
    {
        bytes.push_back(static_cast<uint8_t>(std::stoul(strHex.substr(u, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::vector<uint8_t> Bytes(const char* pszText, size_t uSize)
{
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(pszText),
                                reinterpret_cast<const uint8_t*>(pszText) + uSize);
}

inline void Fill(CBlob& rBlob, const std::vector<uint8_t>& rBytes)
{
    rBlob.EraseAll();
    if (!rBytes.empty())
    {
        rBlob.Insert(0, rBytes.data(), static_cast<unsigned>(rBytes.size()));
    }
}

inline std::vector<uint8_t> ToVector(const CBlob& rBlob)
{
    if (rBlob.GetData() == nullptr)
    {
        return {};
    }
    return std::vector<uint8_t>(rBlob.GetData(), rBlob.GetData() + rBlob.GetSize());
}

// Runs a shell command and returns its standard output; rnStatus gets the exit status.
inline std::string Run(const std::string& strCommand, int* pnStatus = nullptr)
{
    std::string strOut;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr)
    {
        if (pnStatus != nullptr)
        {
            *pnStatus = -1;
        }
        return strOut;
    }
    char acBuffer[4096];
    size_t uRead;
    while ((uRead = fread(acBuffer, 1, sizeof(acBuffer), pPipe)) > 0)
    {
        strOut.append(acBuffer, uRead);
    }
    int nStatus = pclose(pPipe);
    if (pnStatus != nullptr)
    {
        *pnStatus = nStatus;
    }
    return strOut;
}

// Output of /usr/bin/python3 running the given program (passed through a here-document), with
// the trailing line feed removed.
inline std::string Python(const std::string& strProgram)
{
    std::string strOut = Run("/usr/bin/python3 - <<'KV_PYTHON_EOF'\n" + strProgram + "\nKV_PYTHON_EOF\n");
    while (!strOut.empty() && (strOut.back() == '\n' || strOut.back() == '\r'))
    {
        strOut.pop_back();
    }
    return strOut;
}
}  // namespace crypto_test
