/*
 * Hands out a heap-allocated description the caller must delete, and null for the load probe.
 */
#include "voice_engine/platform/DAVUHardwareInfo.h"

namespace
{
class DAVUHardwareInfoLinux : public DAVUHardwareInfo
{};
}  // namespace

DAVUHardwareInfo* DAVUHardwareInfo::CreateHardwareInfo()
{
    return new DAVUHardwareInfoLinux();
}

DAVUCpuUsage* DAVUCpuUsage::CreateCpuUsage()
{
    return nullptr;
}
