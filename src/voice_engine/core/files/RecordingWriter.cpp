#include "voice_engine/core/files/RecordingWriter.h"

#include <string.h>

#include <chrono>
#include <new>

#include "base/thread/PlatformThread.h"

namespace
{
// The writer looks at the ring this often when nobody wakes it.
constexpr auto kPOLL = std::chrono::milliseconds(5);
// A record's header: the length of the bytes that follow, or this for a rewind.
constexpr int32_t kREWIND = -1;
}  // namespace

RecordingWriter::RecordingWriter(OutStream* target, long maxBytes)
    : _target(target), _maxBytes(maxBytes), _ring(new (std::nothrow) uint8_t[kRING_BYTES])
{
}

std::unique_ptr<RecordingWriter> RecordingWriter::Start(OutStream* target, long maxBytes)
{
    if (target == nullptr)
    {
        return nullptr;
    }
    std::unique_ptr<RecordingWriter> pWriter(new (std::nothrow) RecordingWriter(target, maxBytes));
    if (!pWriter || !pWriter->_ring)
    {
        return nullptr;
    }
    // Every page of the ring mapped now: the kernel's first touch of a page, zeroing it, would
    // otherwise fall into an audio callback's write, once per page for the ring's first round.
    memset(pWriter->_ring.get(), 0, kRING_BYTES);
    try
    {
        pWriter->_thread = std::thread(&RecordingWriter::Run, pWriter.get());
    }
    catch (...)
    {
        return nullptr;
    }
    return pWriter;
}

RecordingWriter::~RecordingWriter()
{
    Finish();
}

bool RecordingWriter::Write(const void* pBuf, int nLen)
{
    if (_failed.load(std::memory_order_relaxed) || nLen < 0 || (nLen > 0 && pBuf == nullptr))
    {
        return false;
    }
    if (_maxBytes >= 0 && _accepted + nLen > _maxBytes)
    {
        return false;
    }
    _accepted += nLen;
    if (_rewindLost || !Queue(nLen, pBuf, nLen))
    {
        _dropped.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
}

int RecordingWriter::Rewind()
{
    _accepted = 0;
    _rewindLost = !Queue(kREWIND, nullptr, 0);
    if (_rewindLost)
    {
        _dropped.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

bool RecordingWriter::Queue(int32_t header, const void* pBuf, int nLen)
{
    const uint64_t uNeed = sizeof(header) + static_cast<uint64_t>(nLen);
    if (_headLocal + uNeed - _tail.load(std::memory_order_acquire) > static_cast<uint64_t>(kRING_BYTES))
    {
        return false;
    }
    Put(&header, sizeof(header));
    Put(pBuf, static_cast<uint32_t>(nLen));
    _head.store(_headLocal, std::memory_order_release);
    return true;
}

void RecordingWriter::Put(const void* pBuf, uint32_t nLen)
{
    const uint32_t uAt = static_cast<uint32_t>(_headLocal % kRING_BYTES);
    const uint32_t uFirst = nLen < kRING_BYTES - uAt ? nLen : kRING_BYTES - uAt;
    if (nLen > 0)
    {
        memcpy(_ring.get() + uAt, pBuf, uFirst);
        memcpy(_ring.get(), static_cast<const uint8_t*>(pBuf) + uFirst, nLen - uFirst);
    }
    _headLocal += nLen;
}

void RecordingWriter::Get(void* pBuf, uint32_t nLen)
{
    const uint64_t uTail = _tail.load(std::memory_order_relaxed);
    const uint32_t uAt = static_cast<uint32_t>(uTail % kRING_BYTES);
    const uint32_t uFirst = nLen < kRING_BYTES - uAt ? nLen : kRING_BYTES - uAt;
    memcpy(pBuf, _ring.get() + uAt, uFirst);
    memcpy(static_cast<uint8_t*>(pBuf) + uFirst, _ring.get(), nLen - uFirst);
    _tail.store(uTail + nLen, std::memory_order_release);
}

bool RecordingWriter::WriteOne(uint8_t* pScratch)
{
    if (_head.load(std::memory_order_acquire) == _tail.load(std::memory_order_relaxed))
    {
        return false;
    }
    int32_t header = 0;
    Get(&header, sizeof(header));
    if (header == kREWIND)
    {
        // A target that cannot rewind would take what follows (a header) at its end: it is
        // left out, as a direct writer that saw the rewind refused would have left it.
        _skipping = _target->Rewind() != 0;
        return true;
    }
    Get(pScratch, static_cast<uint32_t>(header));
    if (!_skipping && !_failed.load(std::memory_order_relaxed) && !_target->Write(pScratch, header))
    {
        // The recorder hears of it at its next write and ends the recording.
        _failed.store(true, std::memory_order_relaxed);
    }
    return true;
}

void RecordingWriter::Run()
{
    platform::NameThisThread("ve-rec-writer");
    std::unique_ptr<uint8_t[]> pScratch(new (std::nothrow) uint8_t[kRING_BYTES]);
    if (!pScratch)
    {
        _failed.store(true);
        return;
    }
    for (;;)
    {
        const bool bStop = _stop.load(std::memory_order_acquire);
        while (WriteOne(pScratch.get()))
        {
        }
        if (bStop)
        {
            return;
        }
        _wake.try_acquire_for(kPOLL);
    }
}

void RecordingWriter::Finish()
{
    if (!_thread.joinable())
    {
        return;
    }
    _stop.store(true, std::memory_order_release);
    _wake.release();
    _thread.join();
}
