/*
 * Gives the key clicks a voice-engine channel of their own. The factories obtain the interfaces
 * and the channel and return an object only when all are there; the remaining methods forward to
 * the engine and return its result unchanged. The playback methods use the channel number they are
 * given, not m_nChannel, so the caller passes Channel().
 */
#include "app/Shell/Sounds/CEngineKeyClickChannel.h"

#include "Framework/Basic/CSharedPtr.h"
#include "Rtp/MteiDavu/MteiDavuInterfaces.h"
#include "ZevEngine/ZevCall/CAudioControl.h"
#include "app/Shell/QVLog.h"
#include "voice_engine/core/interfaces/DORIVEBase.h"
#include "voice_engine/core/interfaces/DORIVEFile.h"

std::unique_ptr<CEngineKeyClickChannel> CEngineKeyClickChannel::Create(ZAVUVodizUveriz* pEngine)
{
    BaseRef pBase(DORIVEBase::DORIVE_GetInterface(pEngine));
    FileRef pFile(DORIVEFile::GetInterface(pEngine));
    // A missing interface gives -1, the same failure as a refused channel; whichever reference was
    // obtained goes back on return.
    const int nChannel = pBase != nullptr && pFile != nullptr ? pBase->DORIVE_CreateChannel() : -1;
    if (nChannel < 0)
    {
        QVLog("CEngineKeyClickChannel::Create-no key-click channel (engine %p)", static_cast<void*>(pEngine));
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot be used.
    return std::unique_ptr<CEngineKeyClickChannel>(
        new CEngineKeyClickChannel(std::move(pBase), std::move(pFile), nChannel));
}

std::unique_ptr<CEngineKeyClickChannel> CEngineKeyClickChannel::CreateOnMediaEngine()
{
    CSharedPtr<IEndpoint> spEndpoint = CAudioControl::GetEndpoint();
    CSharedPtr<IPrivateEndpoint> spPrivate;
    // Covers both a missing endpoint and one without the private interface.
    if (!spEndpoint || QV_FAILED(spEndpoint->QueryIf(&IID_IPrivateEndpoint, spPrivate.Receive())))
    {
        return nullptr;
    }
    return Create(spPrivate->GetZavuVodizUveriz());
}

void CEngineKeyClickChannel::SBaseRelease::operator()(DORIVEBase* pBase) const
{
    // No null check is needed: unique_ptr calls its deleter only for a non-null pointer.
    pBase->DORIVE_Release();
}

void CEngineKeyClickChannel::SFileRelease::operator()(DORIVEFile* pFile) const
{
    pFile->Release();
}

CEngineKeyClickChannel::CEngineKeyClickChannel(BaseRef pBase, FileRef pFile, int nChannel)
    : m_pBase(std::move(pBase)), m_pFile(std::move(pFile)), m_nChannel(nChannel)
{
}

CEngineKeyClickChannel::~CEngineKeyClickChannel()
{
    // The destructor body runs before the members are released, so the base interface is still
    // held when the channel is deleted.
    m_pBase->DORIVE_DeleteChannel(m_nChannel);
}

int CEngineKeyClickChannel::StopPlayingFileLocally(int nChannel)
{
    return m_pFile->DORIVE_StopPlayingFileLocally(nChannel);
}

int CEngineKeyClickChannel::GetFileDuration(const std::string& rstrPath, int32_t& rnMs, int nFormat)
{
    // The engine call works on a plain int, so the value passes through a local. It is copied back
    // even when the call fails, so check the result before using the duration.
    int nMs = rnMs;
    const int nResult = m_pFile->DORIVE_GetFileDuration(rstrPath.c_str(), nMs, static_cast<DAVU_FileFormats>(nFormat));
    rnMs = nMs;
    return nResult;
}

int CEngineKeyClickChannel::StartPlayout(int nChannel)
{
    return m_pBase->DORIVE_StartPlayout(nChannel);
}

int CEngineKeyClickChannel::StartPlayingFileLocally(int nChannel, const std::string& rstrPath, bool bLoop, int nFormat,
                                                    float fVolumeScaling, int nStartMs, int nStopMs)
{
    return m_pFile->DORIVE_StartPlayingFileLocally(
        nChannel, rstrPath.c_str(), bLoop, static_cast<DAVU_FileFormats>(nFormat), fVolumeScaling, nStartMs, nStopMs);
}

int CEngineKeyClickChannel::StopPlayout(int nChannel)
{
    return m_pBase->DORIVE_StopPlayout(nChannel);
}
