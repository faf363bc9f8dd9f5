// The speech level of a stream of 10 ms blocks: the peak of every eleven blocks as a level of 0
// to 9 and as a full-range value, the peak then falling to a quarter unless louder audio comes.
#pragma once

#include <stdint.h>

class LevelIndicator
{
public:
    LevelIndicator();
    virtual ~LevelIndicator();

    void ComputeLevel(const short* samples, short count);
    // 0 to 9.
    int GetLevel() const { return _level; }
    // 0 to 32767.
    int FullRangeLevel() const { return _fullRangeLevel; }
    // Both levels become level; 0 also forgets the peak and restarts the block count.
    void SetLevel(int level);

private:
    int32_t _currentPeak;
    int32_t _blockCount;
    int32_t _level;
    int32_t _fullRangeLevel;
};
