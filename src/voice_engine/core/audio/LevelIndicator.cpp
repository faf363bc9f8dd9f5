/*
 * Holds the highest magnitude seen over successive blocks and turns it into two readings at each
 * refresh. The running peak and the block counter carry over between calls, so one instance serves
 * one stream.
 */
#include "voice_engine/core/audio/LevelIndicator.h"

#include "voice_engine/signal_processing/common/signal_processing_library.h"

namespace
{
// The level for each whole thousand of the peak; below 1000 the peak itself decides.
const int32_t kLEVEL_OF_THOUSANDS[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                         7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
// Ten calls just count up; the one that finds the counter at 10 refreshes, which makes eleven.
constexpr int32_t kBLOCKS_PER_REFRESH = 10;
constexpr int32_t kQUIET_PEAK = 250;
}  // namespace

LevelIndicator::LevelIndicator() : _currentPeak(0), _blockCount(0), _level(0), _fullRangeLevel(0)
{
}

LevelIndicator::~LevelIndicator()
{
}

void LevelIndicator::ComputeLevel(const short* samples, short count)
{
    const int32_t nPeak = SPLIBFIX_DAVU_w16maxAbsValue(samples, count);
    if (nPeak > _currentPeak)
    {
        _currentPeak = nPeak;
    }
    if (_blockCount != kBLOCKS_PER_REFRESH)
    {
        ++_blockCount;
        return;
    }
    // Every eleventh block.
    _fullRangeLevel = _currentPeak;
    const int32_t nThousands = _currentPeak / 1000;
    if (nThousands == 0)
    {
        _level = _currentPeak > kQUIET_PEAK ? 1 : 0;
    }
    else
    {
        // A peak of 12345 gives index 12 and level 6; 32768 still gives 32, the last index.
        _level = kLEVEL_OF_THOUSANDS[nThousands];
    }
    _currentPeak >>= 2;
    _blockCount = 0;
}

void LevelIndicator::SetLevel(int level)
{
    _level = level;
    _fullRangeLevel = level;
    if (level == 0)
    {
        _currentPeak = 0;
        _blockCount = 0;
    }
}
