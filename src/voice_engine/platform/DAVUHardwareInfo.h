// What the engine knows about the device: on this platform only defaults.
#pragma once

class DAVUHardwareInfo
{
public:
    static DAVUHardwareInfo* CreateHardwareInfo();

    virtual ~DAVUHardwareInfo() {}

    virtual bool Store() { return true; }
    virtual int Id() const { return 0; }
    virtual int PlatformId() const { return 0; }
    virtual bool Name(char*) { return true; }
    virtual int GetDevice(char*, unsigned int) { return -1; }
    virtual int GetPlatform(char*, unsigned int) { return -1; }
    virtual int GetOS(char*, unsigned int) { return -1; }
    virtual int SetLoudspeakerStatus(bool) { return -1; }
    virtual int GetLoudspeakerStatus(bool&) { return -1; }

protected:
    DAVUHardwareInfo() {}
};

// The CPU load probe, which this platform does not offer: CreateCpuUsage returns null.
class DAVUCpuUsage
{
public:
    static DAVUCpuUsage* CreateCpuUsage();

    virtual ~DAVUCpuUsage() {}
    // Percent of the system's load.
    virtual int CpuUsage() = 0;

protected:
    DAVUCpuUsage() {}
};
