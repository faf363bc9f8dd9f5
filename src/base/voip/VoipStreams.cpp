/*
 * Holds the process-wide pointer to the VoIP stream implementation and a default one that does
 * nothing. GetVoipStreams hands out the current pointer and SetVoipStreams swaps it, giving back
 * the old one so that a caller can restore it later.
 */
#include "base/voip/VoipStreams.h"

namespace platform
{
namespace
{
// No VoIP service on this platform: no socket object is ever made, so nothing follows.
class CNoVoipStreams : public IVoipStreams
{
public:
    VoipSocketRef CreateSocketWithNative(int, void*) override { return nullptr; }
    int GetNative(VoipSocketRef) override { return -1; }
    void CreateStreamPairWithSocket(int, VoipReadStreamRef* pRead, VoipWriteStreamRef* pWrite) override
    {
        // Either output pointer may be null; the given ones are cleared so that a caller does not
        // read an uninitialised reference.
        if (pRead != nullptr)
        {
            *pRead = nullptr;
        }
        if (pWrite != nullptr)
        {
            *pWrite = nullptr;
        }
    }
    void SetReadStreamProperty(VoipReadStreamRef, EVoipStreamProperty, EVoipPropertyValue) override {}
    void SetWriteStreamProperty(VoipWriteStreamRef, EVoipStreamProperty, EVoipPropertyValue) override {}
    void OpenReadStream(VoipReadStreamRef) override {}
    void OpenWriteStream(VoipWriteStreamRef) override {}
    void CloseReadStream(VoipReadStreamRef) override {}
    void CloseWriteStream(VoipWriteStreamRef) override {}
    void Release(void*) override {}
};

CNoVoipStreams gs_noVoipStreams;
IVoipStreams* gs_pVoipStreams = &gs_noVoipStreams;
}  // namespace

IVoipStreams* GetVoipStreams()
{
    return gs_pVoipStreams;
}

IVoipStreams* SetVoipStreams(IVoipStreams* pStreams)
{
    IVoipStreams* pPrevious = gs_pVoipStreams;
    // Null maps to the default object, which keeps the pointer non-null for GetVoipStreams.
    gs_pVoipStreams = pStreams != nullptr ? pStreams : &gs_noVoipStreams;
    return pPrevious;
}

}  // namespace platform
