// A recording's writes handed from the audio thread to a writer thread of its own through a
// single-producer single-consumer ring, so the audio thread never waits for a disk or a host
// stream. The producer side (Write, Rewind) is used by one thread at a time: the audio thread,
// or an API thread holding the lock the audio thread writes under. A full ring drops the write
// and counts it; nothing on the producer side allocates, locks or blocks.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <semaphore>
#include <thread>

#include "voice_engine/platform/DAVUFile.h"

class RecordingWriter : public OutStream
{
public:
    // 8 s of 16 kHz PCM.
    static constexpr int kRING_BYTES = 1 << 18;

    // Writes reach target on the writer thread, in order; maxBytes (-1 for none) refuses, at
    // once, a write that would take the target past it since its last rewind, as a size-limited
    // file would. Null when memory or the thread cannot be had.
    static std::unique_ptr<RecordingWriter> Start(OutStream* target, long maxBytes);
    ~RecordingWriter() override;

    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // False when the limit would be passed or the target refused an earlier write; a write the
    // ring has no room for is dropped and counted, and still reported written.
    bool Write(const void* pBuf, int nLen) override;
    // Queued like a write: the target rewinds in order. 0.
    int Rewind() override;
    // Waits until every queued write has reached the target and stops the thread; an API thread
    // calls it after the recorder has let go of this stream.
    void Finish();
    // Writes dropped for want of room.
    uint32_t Dropped() const { return _dropped.load(std::memory_order_relaxed); }

private:
    RecordingWriter(OutStream* target, long maxBytes);
    bool Queue(int32_t header, const void* pBuf, int nLen);
    void Put(const void* pBuf, uint32_t nLen);
    void Get(void* pBuf, uint32_t nLen);
    void Run();
    // One queued record to the target; false when the ring holds none.
    bool WriteOne(uint8_t* pScratch);

    OutStream* _target;
    long _maxBytes;
    long _accepted = 0;
    // Set when a rewind found no room: later writes would land after the data, so they drop
    // too until a rewind gets through.
    bool _rewindLost = false;
    std::unique_ptr<uint8_t[]> _ring;
    // Free-running byte counts: the producer advances _head, the writer _tail.
    std::atomic<uint64_t> _head{0};
    std::atomic<uint64_t> _tail{0};
    uint64_t _headLocal = 0;
    std::atomic<uint32_t> _dropped{0};
    // The writer thread's: the target refused the last rewind.
    bool _skipping = false;
    std::atomic<bool> _failed{false};
    std::atomic<bool> _stop{false};
    std::binary_semaphore _wake{0};
    std::thread _thread;
};
