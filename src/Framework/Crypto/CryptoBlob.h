// Small helpers shared by the crypto classes for their CBlob forms.
#pragma once

#include <stdint.h>

#include <memory>
#include <new>

#include "Framework/Basic/Result.h"

class CBlob;

// The blob's bytes; false for a null blob or one without storage.
bool QvCryptoBlobBytes(const CBlob* pBlob, const uint8_t** ppuData, unsigned* puSize);

// Keeps the first uPosition bytes of the blob and appends uCount bytes after them, so the blob's
// size becomes uPosition + uCount. 0x80000003 when uPosition is past the size.
QvResult QvCryptoBlobSetTail(CBlob* pBlob, unsigned uPosition, const uint8_t* puData, unsigned uCount);

// Output room for one blob operation: on the stack for packet-sized outputs, on the heap beyond.
class CCryptoScratch
{
public:
    explicit CCryptoScratch(unsigned uSize)
    {
        if (uSize > sizeof(m_auLocal))
        {
            m_pHeap.reset(new (std::nothrow) uint8_t[uSize]);
            m_puData = m_pHeap.get();
        }
        else
        {
            m_puData = m_auLocal;
        }
    }
    // Null when the room could not be had.
    uint8_t* Get() { return m_puData; }

private:
    uint8_t m_auLocal[512];
    std::unique_ptr<uint8_t[]> m_pHeap;
    uint8_t* m_puData;
};
