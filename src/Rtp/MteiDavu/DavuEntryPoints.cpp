#include "Rtp/MteiDavu/DavuVoiceEngineApi.h"

#include <atomic>

namespace
{
const SDavuEntryPoints s_stReal = {
    &ZAVUVodizUveriz::Create,     &ZAVUVodizUveriz::Delete,           &DORIVEBase::DORIVE_GetInterface,
    &DORIVECodec::GetInterface,   &DORIVEDTMF::GetInterface,          &DORIVEHardware::GetInterface,
    &DORIVENetwork::GetInterface, &DORIVEVolumeControl::GetInterface, &DORIVEVQE::GetInterface,
};
std::atomic<const SDavuEntryPoints*> s_pCurrent{&s_stReal};
}  // namespace

const SDavuEntryPoints& DavuEntryPoints()
{
    return *s_pCurrent.load(std::memory_order_acquire);
}

const SDavuEntryPoints& RealDavuEntryPoints()
{
    return s_stReal;
}

void SetDavuEntryPoints(const SDavuEntryPoints* pEntryPoints)
{
    s_pCurrent.store(pEntryPoints != nullptr ? pEntryPoints : &s_stReal, std::memory_order_release);
}
