// The loudspeaker's blocks on their way from the playout mixer to the capture side's front end,
// which takes them as its echo reference: one producer (the playout callback) and one consumer
// (whoever holds the front end's lock), over fixed memory, so that the playout callback never
// waits for the front end. A full queue drops the new block.
#pragma once

#include <string.h>

#include <atomic>
#include <stdint.h>

class FarEndQueue
{
public:
    static constexpr int kMAX_BLOCK = 320;
    // 160 ms: the capture side takes the queue every 10 ms.
    static constexpr uint32_t kBLOCKS = 16;

    // Producer only. False when the queue was full or the block too long.
    bool Push(const short* samples, int count, int rate)
    {
        if (count < 0 || count > kMAX_BLOCK)
        {
            return false;
        }
        const uint32_t uHead = _head.load(std::memory_order_relaxed);
        if (uHead - _tail.load(std::memory_order_acquire) >= kBLOCKS)
        {
            return false;
        }
        SBlock& rBlock = _blocks[uHead % kBLOCKS];
        memcpy(rBlock.samples, samples, sizeof(short) * static_cast<size_t>(count));
        rBlock.count = count;
        rBlock.rate = rate;
        _head.store(uHead + 1, std::memory_order_release);
        return true;
    }

    // Consumer only: the oldest block, or false when there is none.
    bool Pop(short* samples, int& count, int& rate)
    {
        const uint32_t uTail = _tail.load(std::memory_order_relaxed);
        if (_head.load(std::memory_order_acquire) == uTail)
        {
            return false;
        }
        const SBlock& rBlock = _blocks[uTail % kBLOCKS];
        memcpy(samples, rBlock.samples, sizeof(short) * static_cast<size_t>(rBlock.count));
        count = rBlock.count;
        rate = rBlock.rate;
        _tail.store(uTail + 1, std::memory_order_release);
        return true;
    }

    // Consumer only: drops every block queued so far.
    void Clear() { _tail.store(_head.load(std::memory_order_acquire), std::memory_order_release); }

private:
    struct SBlock
    {
        int count = 0;
        int rate = 0;
        short samples[kMAX_BLOCK] = {};
    };
    SBlock _blocks[kBLOCKS];
    std::atomic<uint32_t> _head{0};
    std::atomic<uint32_t> _tail{0};
};
