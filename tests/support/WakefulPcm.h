// Test support: the tests' wakeful ALSA PCM plugin, loaded and named in ALSA's configuration.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/audiounit/plugin/WakefulPcmStats.h"
#include "support/AlsaTestConfig.h"

namespace test_support
{
// The wakeful plugin (tests/base/audiounit/plugin/WakefulPcm.cpp) as PCM "kv_wakeful": a
// configuration naming it is added to the file PCMs' one, and the library is loaded here too to
// read what it saw and to set its room. The test defines KV_WAKEFUL_PCM_LIB, the plugin's path.
class CWakefulPcm
{
public:
    static constexpr const char* kPCM = "kv_wakeful";

    static CWakefulPcm& Get()
    {
        static CWakefulPcm s_pcm;
        return s_pcm;
    }

    bool Loaded() const
    {
        return m_pfnStats != nullptr && m_pfnReset != nullptr && m_pfnRoom != nullptr && m_pfnRoomMic != nullptr;
    }
    SKvWakefulPcmStats Stats(bool bCapture) const
    {
        SKvWakefulPcmStats st{};
        m_pfnStats(bCapture ? 1 : 0, &st);
        return st;
    }
    void Reset() const { m_pfnReset(); }
    // The microphone hears vecNear and, through a room of the delay (counted in played samples)
    // and reverberation given, what is played; an empty vecNear takes the room away.
    void SetRoom(double dRate, double dDelayMs, double dRt60Ms, const std::vector<int16_t>& vecNear) const
    {
        m_pfnRoom(dRate, dDelayMs, dRt60Ms, vecNear.empty() ? nullptr : vecNear.data(), vecNear.size());
    }
    // What the microphone heard since the room was set.
    std::vector<int16_t> RoomMic(size_t uMax) const
    {
        std::vector<int16_t> vec(uMax);
        vec.resize(m_pfnRoomMic(vec.data(), uMax));
        return vec;
    }

private:
    CWakefulPcm()
    {
        CAlsaTestConfig::Get();
        m_pLib = dlopen(KV_WAKEFUL_PCM_LIB, RTLD_NOW);
        if (m_pLib != nullptr)
        {
            m_pfnStats = reinterpret_cast<PfnKvWakefulPcmStats>(dlsym(m_pLib, "kv_wakeful_pcm_stats"));
            m_pfnReset = reinterpret_cast<PfnKvWakefulPcmReset>(dlsym(m_pLib, "kv_wakeful_pcm_reset"));
            m_pfnRoom = reinterpret_cast<PfnKvWakefulPcmRoom>(dlsym(m_pLib, "kv_wakeful_pcm_room"));
            m_pfnRoomMic = reinterpret_cast<PfnKvWakefulPcmRoomMic>(dlsym(m_pLib, "kv_wakeful_pcm_room_mic"));
        }
        char szTemplate[] = "/tmp/kv_wakeful_XXXXXX";
        const int nFd = mkstemp(szTemplate);
        if (nFd >= 0)
        {
            close(nFd);
            m_strConf = szTemplate;
        }
        std::ofstream conf(m_strConf);
        conf << "pcm_type." << kPCM << " {\n    lib \"" << KV_WAKEFUL_PCM_LIB << "\"\n}\n"
             << "pcm." << kPCM << " {\n    type " << kPCM << "\n}\n";
        conf.close();
        // ALSA reads every file of the list and reloads when it changes.
        const char* szPath = getenv("ALSA_CONFIG_PATH");
        const std::string strPath = std::string(szPath != nullptr ? szPath : "") + ":" + m_strConf;
        setenv("ALSA_CONFIG_PATH", strPath.c_str(), 1);
    }
    ~CWakefulPcm() { unlink(m_strConf.c_str()); }

    void* m_pLib = nullptr;
    PfnKvWakefulPcmStats m_pfnStats = nullptr;
    PfnKvWakefulPcmReset m_pfnReset = nullptr;
    PfnKvWakefulPcmRoom m_pfnRoom = nullptr;
    PfnKvWakefulPcmRoomMic m_pfnRoomMic = nullptr;
    std::string m_strConf;
};

}  // namespace test_support
