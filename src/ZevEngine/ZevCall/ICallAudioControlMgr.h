// What the call audio control reports to the engine's facade: volume and routing changes, the
// start of media, the end of every media stream and a call without a microphone.
#pragma once

#include <stdint.h>

class ICallAudioControlMgr
{
public:
    enum EAudioRouting : int32_t
    {
        // The receiver, or the accessory connected in its place.
        eAUDIO_ROUTING_RECEIVER = 1,
        eAUDIO_ROUTING_LOUDSPEAKER = 2
    };

    virtual void EvVolumeChanged(unsigned int uVolume) = 0;
    virtual void EvAudioRoutingChanged(EAudioRouting eRouting) = 0;
    // For reporters other than the audio control.
    virtual void EvAudioAccessoryConnected(EAudioRouting eRouting) = 0;
    virtual void EvAudioAccessoryDisconnected(EAudioRouting eRouting) = 0;
    virtual void EvMediaEstablishmentInProgress(bool bOtherAudioPlaying) = 0;
    virtual void EvAllMediaStreamsTerminated() = 0;
    // A call found no microphone: it goes on, sending silence.
    virtual void EvNoAudioInputDevice() {}

    virtual ~ICallAudioControlMgr() {}
};
