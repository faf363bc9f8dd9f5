// The sound-card stream's lock held for a scope; a null stream (a channel built without one)
// locks nothing.
#pragma once

#include "voice_engine/platform/DAVUSndCardStream.h"

class CSndCardLock
{
public:
    explicit CSndCardLock(DAVUSndCardStream* pSoundCard) : m_pSoundCard(pSoundCard)
    {
        if (m_pSoundCard != nullptr)
        {
            m_pSoundCard->Lock();
        }
    }
    ~CSndCardLock()
    {
        if (m_pSoundCard != nullptr)
        {
            m_pSoundCard->UnLock();
        }
    }
    CSndCardLock(const CSndCardLock&) = delete;
    CSndCardLock& operator=(const CSndCardLock&) = delete;

private:
    DAVUSndCardStream* m_pSoundCard;
};
