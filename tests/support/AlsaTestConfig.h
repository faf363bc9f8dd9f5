// Test support: ALSA without sound hardware. A configuration of its own (ALSA_CONFIG_PATH, set
// once per process before ALSA is first used) defines the PCM "kv_file": a file PCM over a null
// PCM that writes what is played to out.raw and gives what is captured from in.raw (16-bit
// native-endian mono, no header), both in a private folder; "kv_file_far" does the same with
// far_out.raw and far_in.raw, for a second device in the same process.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace test_support
{
class CAlsaTestConfig
{
public:
    static constexpr const char* kPCM = "kv_file";
    static constexpr const char* kFAR_PCM = "kv_file_far";

    static CAlsaTestConfig& Get()
    {
        static CAlsaTestConfig s_config;
        return s_config;
    }

    std::string OutPath() const { return m_strDir + "/out.raw"; }
    std::string InPath() const { return m_strDir + "/in.raw"; }
    std::string FarOutPath() const { return m_strDir + "/far_out.raw"; }
    std::string FarInPath() const { return m_strDir + "/far_in.raw"; }

    void WriteCapture(const std::vector<int16_t>& vecSamples) const { WriteRaw(InPath(), vecSamples); }
    void WriteFarCapture(const std::vector<int16_t>& vecSamples) const { WriteRaw(FarInPath(), vecSamples); }
    std::vector<int16_t> ReadPlayed() const { return ReadRaw(OutPath()); }
    std::vector<int16_t> ReadFarPlayed() const { return ReadRaw(FarOutPath()); }

private:
    static void WriteRaw(const std::string& strPath, const std::vector<int16_t>& vecSamples)
    {
        std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(vecSamples.data()), std::streamsize(vecSamples.size() * 2));
    }
    static std::vector<int16_t> ReadRaw(const std::string& strPath)
    {
        std::ifstream in(strPath, std::ios::binary);
        std::string str((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> vec(str.size() / 2);
        std::copy(str.data(), str.data() + vec.size() * 2, reinterpret_cast<char*>(vec.data()));
        return vec;
    }

    CAlsaTestConfig()
    {
        char szTemplate[] = "/tmp/kv_alsa_XXXXXX";
        const char* szDir = mkdtemp(szTemplate);
        m_strDir = szDir != nullptr ? szDir : "/tmp";
        WriteCapture({});
        WriteFarCapture({});
        const std::string strConf = m_strDir + "/asound.conf";
        std::ofstream conf(strConf);
        for (const auto& [strPcm, strOut, strIn] :
             {std::tuple<std::string, std::string, std::string>{kPCM, OutPath(), InPath()},
              std::tuple<std::string, std::string, std::string>{kFAR_PCM, FarOutPath(), FarInPath()}})
        {
            conf << "pcm." << strPcm << " {\n"
                 << "    type file\n"
                 << "    slave.pcm \"kv_null\"\n"
                 << "    file \"" << strOut << "\"\n"
                 << "    infile \"" << strIn << "\"\n"
                 << "    format \"raw\"\n"
                 << "}\n";
        }
        conf << "pcm.kv_null {\n"
             << "    type null\n"
             << "}\n";
        conf.close();
        setenv("ALSA_CONFIG_PATH", strConf.c_str(), 1);
    }
    ~CAlsaTestConfig()
    {
        for (const char* szName : {"/out.raw", "/in.raw", "/far_out.raw", "/far_in.raw", "/asound.conf"})
        {
            unlink((m_strDir + szName).c_str());
        }
        rmdir(m_strDir.c_str());
    }

    std::string m_strDir;
};
}  // namespace test_support
