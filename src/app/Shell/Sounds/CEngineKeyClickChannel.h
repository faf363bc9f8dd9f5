// The key clicks' own channel on the voice engine: the engine's base and file interfaces, one
// reference each, and a channel made for the clicks alone, so that they mix into the call's audio
// route. Both references and the channel go back before the engine may end.
#pragma once

#include <memory>
#include <string>

#include "app/Shell/Sounds/CKeyClicks.h"

class DORIVEBase;
class DORIVEFile;
class ZAVUVodizUveriz;

class CEngineKeyClickChannel : public IKeyClickEngine
{
public:
    // Null when the engine is null or gives no channel.
    static std::unique_ptr<CEngineKeyClickChannel> Create(ZAVUVodizUveriz* pEngine);
    // The channel of the media engine that runs now; null before it runs and after it ended.
    static std::unique_ptr<CEngineKeyClickChannel> CreateOnMediaEngine();
    ~CEngineKeyClickChannel();
    CEngineKeyClickChannel(const CEngineKeyClickChannel&) = delete;
    CEngineKeyClickChannel& operator=(const CEngineKeyClickChannel&) = delete;

    int Channel() const { return m_nChannel; }

    int StopPlayingFileLocally(int nChannel) override;
    int GetFileDuration(const std::string& rstrPath, int32_t& rnMs, int nFormat) override;
    int StartPlayout(int nChannel) override;
    int StartPlayingFileLocally(int nChannel, const std::string& rstrPath, bool bLoop, int nFormat,
                                float fVolumeScaling, int nStartMs, int nStopMs) override;
    int StopPlayout(int nChannel) override;

private:
    // Each gives its interface's reference back.
    struct SBaseRelease
    {
        void operator()(DORIVEBase* pBase) const;
    };
    struct SFileRelease
    {
        void operator()(DORIVEFile* pFile) const;
    };
    using BaseRef = std::unique_ptr<DORIVEBase, SBaseRelease>;
    using FileRef = std::unique_ptr<DORIVEFile, SFileRelease>;

    CEngineKeyClickChannel(BaseRef pBase, FileRef pFile, int nChannel);

    // Declared in this order so that the file interface goes back before the base one.
    BaseRef m_pBase;
    FileRef m_pFile;
    int m_nChannel;
};
