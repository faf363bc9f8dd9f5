// The engine core passing a channel's remote-source changes and received APP packets to the
// host's RTP and RTCP observers.
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVERTP_RTCP.h"

// Relays channel events to the observers the host has registered, passing the arguments on
// unchanged. Source changes go to the RTP observer and APP packets to the RTCP observer. With no
// observer set, the event is dropped.
void DORIVEBaseImpl::OnIncomingSSRCChanged(int channel, unsigned int ssrc)
{
    // Loaded once into a local, so the null test and the call use the same pointer even if the
    // member changes in between.
    DORIVERTPObserver* pObserver = _ptrRTPObserver.load(std::memory_order_acquire);
    if (pObserver != nullptr)
    {
        pObserver->OnIncomingSSRCChanged(channel, ssrc);
    }
}

void DORIVEBaseImpl::OnIncomingCSRCChanged(int channel, unsigned int csrc, bool added)
{
    DORIVERTPObserver* pObserver = _ptrRTPObserver.load(std::memory_order_acquire);
    if (pObserver != nullptr)
    {
        pObserver->OnIncomingCSRCChanged(channel, csrc, added);
    }
}

void DORIVEBaseImpl::OnApplicationDataReceived(int channel, unsigned char subType, unsigned int name,
                                               const unsigned char* data, unsigned short length)
{
    DORIVERTCPObserver* pObserver = _ptrRTCPObserver.load(std::memory_order_acquire);
    if (pObserver != nullptr)
    {
        pObserver->OnApplicationDataReceived(channel, subType, name, data, length);
    }
}
