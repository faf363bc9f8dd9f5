// A played file read and converted whole on the caller's thread before the playout or the capture
// side sees it, so the audio thread only copies samples: 16 kHz mono, the interval asked for, and
// whether the source loops.
#pragma once

#include <memory>

#include "voice_engine/core/interfaces/DORIVEFile.h"

class InStream;
class codecManager;

struct FileClip
{
    std::unique_ptr<short[]> samples;
    int count = 0;
    bool loop = false;
    // Where a loop goes on from: past the first pass, whose start the reader's filters shape from
    // silence, so that a wrap joins two passes as a reader running on would.
    int loopFrom = 0;
    // The reader's position after the first block, in ms: where the position report starts.
    int firstPositionMs = -1;

    // The stream read to its end (or its stop point) in the format given; null when the header is
    // refused, nothing can be read or memory runs out. A stream that can rewind loops unless a
    // stop point ends it.
    // Up to count samples from offset on into block, going on from loopFrom at the end of a clip
    // that loops; the samples copied, fewer only at the end of one that does not.
    int Copy(int& offset, short* block, int count) const;
    // Samples scaled in place and saturated; a scale of 1 leaves them.
    static void Scale(short* block, int count, float scale);

    static std::unique_ptr<FileClip> Read(InStream* stream, DAVU_FileFormats format, int startMs, int stopMs,
                                          codecManager* manager, long traceId);
};
