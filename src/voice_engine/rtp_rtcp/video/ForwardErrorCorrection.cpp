/*
 * Protects a frame's media packets with XOR parity packets and rebuilds lost ones at the receiver.
 * GenerateFEC chooses how many parity packets to make, gets from PacketMasks which media packets
 * each covers, and XORs those in. DecodeFEC sorts arrivals into the caller's recovered list and
 * _fecPacketList, then repeats AttemptRecovery, since each rebuilt packet can make another parity
 * packet usable. Decoder state spans the calls for one frame and is cleared when a call starts
 * with frameFlag true. Generated parity packets stay owned by the object, while recovered ones sit
 * in the caller's list until that reset frees them.
 */
#include "voice_engine/rtp_rtcp/video/ForwardErrorCorrection.h"

#include <string.h>

#include <new>

#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"

namespace
{
using Packet = ForwardErrorCorrection::Packet;

constexpr uint16_t kMaxMediaLength =
    ForwardErrorCorrection::kMaxPacketLength - ForwardErrorCorrection::kFecHeaderLength -
    ForwardErrorCorrection::kUlpHeaderLengthShortMask - 28;  // 1458: room for the FEC and IP/UDP overhead
constexpr uint16_t kShortHeader =
    ForwardErrorCorrection::kFecHeaderLength + ForwardErrorCorrection::kUlpHeaderLengthShortMask;
constexpr uint16_t kLongHeader =
    ForwardErrorCorrection::kFecHeaderLength + ForwardErrorCorrection::kUlpHeaderLengthLongMask;
constexpr uint16_t kRtp = ForwardErrorCorrection::kRtpHeaderLength;

// masks[i] belongs to parity packet i, and only the first f are used. Bit 0x8000 stands for the
// first media packet, the next lower bit for the second, and so on.
struct SMaskRow
{
    uint16_t k;
    uint16_t f;
    uint16_t masks[8];
};

// Rows with more than one parity packet that protect overlapping groups.
constexpr SMaskRow kMaskRows[] = {
    {2, 2, {0xC000, 0x8000}},
    {3, 2, {0xC000, 0x6000}},
    {3, 3, {0xC000, 0xA000, 0x6000}},
    {4, 2, {0xE000, 0x7000}},
    {4, 3, {0xC000, 0x6000, 0x3000}},
    {4, 4, {0xC000, 0x6000, 0x3000, 0x9000}},
    {9, 4, {0xCC00, 0x6700, 0x3180, 0x9A80}},
    {16, 8, {0x5555, 0xAAAA, 0x3535, 0xCACA, 0xB2B2, 0xCDCD, 0x6666, 0x3939}},
};

// The parts of an RTP packet that parity covers, XORed (or copied) into a parity payload:
// byte 0 (P, X, CC), byte 1 (M, PT), the timestamp, the length beyond the fixed header and
// everything after the fixed header.
void XorMediaIntoFec(const Packet& rMedia, Packet& rFec, bool bFirst)
{
    // Needs length >= kRtp, which GenerateFEC checks first; below that the subtraction would wrap
    // to a huge count.
    const uint16_t uRest = static_cast<uint16_t>(rMedia.length - kRtp);
    uint8_t auLength[2];
    ModuleRTPUtility::AssignUWord16ToBuffer(auLength, uRest);
    if (bFirst)
    {
        rFec.data[0] = rMedia.data[0];
        rFec.data[1] = rMedia.data[1];
        memcpy(rFec.data + 4, rMedia.data + 4, 4);
        memcpy(rFec.data + 8, auLength, 2);
        memcpy(rFec.data + kShortHeader, rMedia.data + kRtp, uRest);
    }
    else
    {
        rFec.data[0] ^= rMedia.data[0];
        rFec.data[1] ^= rMedia.data[1];
        for (int n = 0; n < 4; ++n)
        {
            rFec.data[4 + n] ^= rMedia.data[4 + n];
        }
        rFec.data[8] ^= auLength[0];
        rFec.data[9] ^= auLength[1];
        for (uint16_t u = 0; u < uRest; ++u)
        {
            rFec.data[kShortHeader + u] ^= rMedia.data[kRtp + u];
        }
    }
    // The parity packet must be as long as its longest member needs. The + 2 is the 14-byte short
    // header less the 12-byte RTP header: a media packet of 100 bytes has 88 beyond its header,
    // and 14 + 88 = 102.
    if (rMedia.length + 2 > rFec.length)
    {
        rFec.length = static_cast<uint16_t>(rMedia.length + 2);
    }
}
}  // namespace

// Expects 1 <= f <= k <= 16, as the masks are 16 bits wide and filled from the top.
void ForwardErrorCorrection::PacketMasks(uint16_t k, uint16_t f, uint16_t* masks)
{
    if (f == 1)
    {
        masks[0] = static_cast<uint16_t>(0xFFFF << (16 - k));
        return;
    }
    for (const SMaskRow& rRow : kMaskRows)
    {
        if (rRow.k == k && rRow.f == f)
        {
            memcpy(masks, rRow.masks, f * sizeof(uint16_t));
            return;
        }
    }
    // Otherwise interleaved groups: each media packet under exactly one parity packet.
    for (uint16_t i = 0; i < f; ++i)
    {
        masks[i] = 0;
        // For k = 5 and f = 2 the first mask takes packets 0, 2 and 4 (0xA800), the second 1 and 3
        // (0x5000), so two neighbouring losses fall in different groups.
        for (uint16_t n = i; n < k; n = static_cast<uint16_t>(n + f))
        {
            masks[i] = static_cast<uint16_t>(masks[i] | (0x8000 >> n));
        }
    }
}

ForwardErrorCorrection::ForwardErrorCorrection(int32_t id)
    : _id(id), _generatedFecPackets(nullptr), _seqNumLastInFrame(0), _frameBaseSeqNum(0)
{
}

// Recovered packets are in the caller's list and are not freed here; a last DecodeFEC with an
// empty received list and frameFlag true does that.
ForwardErrorCorrection::~ForwardErrorCorrection()
{
    delete[] _generatedFecPackets;
    FreeFecPackets();
}

// Media packet n must carry the first one's sequence number plus n, because the receiver turns
// mask bit n into that number. The packets put in fecPackets last until a later call replaces them
// or the object is destroyed; the caller empties the list without deleting them.
int32_t ForwardErrorCorrection::GenerateFEC(const DAVUList& mediaPackets, DAVUList& fecPackets,
                                            uint8_t protectionFactor)
{
    const int nMedia = mediaPackets.GetSize();
    if (nMedia == 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s media packet list is empty", "GenerateFEC");
        return -1;
    }
    if (!fecPackets.Empty())
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s FEC packet list is not empty", "GenerateFEC");
        return -1;
    }
    if (nMedia > kMaxMediaPackets)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id,
                       "%s can only protect %d media packets per frame; %d requested", "GenerateFEC", kMaxMediaPackets,
                       nMedia);
        return -1;
    }
    const Packet* apMedia[kMaxMediaPackets];
    int nIndex = 0;
    for (DAVUListItem* pItem = mediaPackets.First(); pItem != nullptr; pItem = mediaPackets.Next(pItem))
    {
        const Packet* pMedia = static_cast<const Packet*>(pItem->GetItem());
        if (pMedia->length < kRtp)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id,
                           "%s media packet (%d bytes) is smaller than RTP header", "GenerateFEC", pMedia->length);
            return -1;
        }
        if (pMedia->length > kMaxMediaLength)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id,
                           "%s media packet (%d bytes) with overhead is larger than MTU (%d bytes)", "GenerateFEC",
                           pMedia->length, kMaxPacketLength);
            return -1;
        }
        apMedia[nIndex++] = pMedia;
    }
    const uint16_t k = static_cast<uint16_t>(nMedia);
    // protectionFactor counts parity packets per media packet in 1/256. The 64 rounds up from
    // three quarters: with k = 10, factor 72 gives 784 >> 8 = 3 (2.81 before rounding), while 70
    // gives 764 >> 8 = 2 (2.73).
    uint16_t f = static_cast<uint16_t>((protectionFactor * k + 64) >> 8);
    if (f == 0)
    {
        f = 1;
    }
    // Above 8 media packets parity is held to half their count: k = 10 with factor 255 asks for 10
    // and gets 5.
    if (k > 8 && f > k / 2)
    {
        f = static_cast<uint16_t>(k / 2);
    }
    if (f > k)
    {
        f = k;
    }
    delete[] _generatedFecPackets;
    // The () matters: a longer packet XORed after the first reaches bytes the copy never wrote,
    // and the length comparison starts from 0, so both count on a zeroed packet.
    _generatedFecPackets = new (std::nothrow) Packet[f]();
    if (_generatedFecPackets == nullptr)
    {
        return -1;
    }
    uint16_t auMasks[kMaxMediaPackets];
    PacketMasks(k, f, auMasks);
    const uint16_t uBase = ModuleRTPUtility::BufferToUWord16(apMedia[0]->data + 2);
    for (uint16_t i = 0; i < f; ++i)
    {
        Packet& rFec = _generatedFecPackets[i];
        bool bFirst = true;
        for (uint16_t n = 0; n < k; ++n)
        {
            if ((auMasks[i] & (0x8000 >> n)) != 0)
            {
                XorMediaIntoFec(*apMedia[n], rFec, bFirst);
                bFirst = false;
            }
        }
        rFec.data[0] &= 0x3F;  // E = 0, L = 0: a short mask
        ModuleRTPUtility::AssignUWord16ToBuffer(rFec.data + 2, uBase);
        ModuleRTPUtility::AssignUWord16ToBuffer(rFec.data + 10, static_cast<uint16_t>(rFec.length - kShortHeader));
        ModuleRTPUtility::AssignUWord16ToBuffer(rFec.data + 12, auMasks[i]);
        fecPackets.PushBack(&rFec);
    }
    return 0;
}

// frameFlag works both ways: true on entry drops the previous frame's state, and on return it says
// whether this frame is complete. Handing the same flag back therefore starts a new frame after a
// complete one.
int32_t ForwardErrorCorrection::DecodeFEC(DAVUList& receivedPackets, DAVUList& recoveredPackets, bool& frameFlag)
{
    if (receivedPackets.Empty() && !frameFlag)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id,
                       "%s received packet list is empty, but we're not tearing down here", "DecodeFEC");
        return -1;
    }
    if (frameFlag)
    {
        ResetDecoder(recoveredPackets);
    }
    // Each wrapper is deleted here, but its pkt passes to the insert call, which stores or deletes
    // it.
    while (DAVUListItem* pItem = receivedPackets.First())
    {
        ReceivedPacket* pReceived = static_cast<ReceivedPacket*>(pItem->GetItem());
        receivedPackets.PopFront();
        if (pReceived->isFec)
        {
            InsertFecPacket(pReceived);
        }
        else
        {
            InsertMediaPacket(pReceived, recoveredPackets);
        }
        delete pReceived;
    }
    // Ends because each true return has removed one parity packet from the list.
    while (AttemptRecovery(recoveredPackets))
    {
    }
    frameFlag = FrameComplete(recoveredPackets);
    return 0;
}

// For both sequence numbers 0 means not known yet, which makes FrameComplete return false.
void ForwardErrorCorrection::ResetDecoder(DAVUList& recoveredPackets)
{
    _seqNumLastInFrame = 0;
    _frameBaseSeqNum = 0;
    while (DAVUListItem* pItem = recoveredPackets.First())
    {
        RecoveredPacket* pRecovered = static_cast<RecoveredPacket*>(pItem->GetItem());
        delete pRecovered->pkt;
        delete pRecovered;
        recoveredPackets.PopFront();
    }
    FreeFecPackets();
}

void ForwardErrorCorrection::FreeFecPackets()
{
    while (DAVUListItem* pItem = _fecPacketList.First())
    {
        FecPacket* pFec = static_cast<FecPacket*>(pItem->GetItem());
        delete pFec->pkt;
        delete pFec;
        _fecPacketList.PopFront();
    }
}

void ForwardErrorCorrection::InsertMediaPacket(ReceivedPacket* pReceived, DAVUList& recoveredPackets)
{
    // Establishes the length range that Rebuild relies on when it subtracts kRtp and XORs this
    // packet into a rebuilt one.
    if (pReceived->pkt == nullptr || pReceived->pkt->length < kRtp || pReceived->pkt->length > kMaxPacketLength)
    {
        delete pReceived->pkt;
        return;
    }
    if (pReceived->lastMediaPktInFrame)
    {
        if (_seqNumLastInFrame != 0)
        {
            DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id,
                           "%s last media packet marked more than once per frame", "DecodeFEC");
        }
        _seqNumLastInFrame = pReceived->seqNum;
    }
    RecoveredPacket* pRecovered = new (std::nothrow) RecoveredPacket{false, pReceived->seqNum, pReceived->pkt};
    if (pRecovered == nullptr)
    {
        delete pReceived->pkt;
        return;
    }
    InsertRecovered(pRecovered, recoveredPackets);
}

// Takes ownership of the entry and its pkt, and keeps the list without duplicates and in rising
// order, which FrameComplete depends on. The entry may be freed on return, so callers must not
// touch it again.
void ForwardErrorCorrection::InsertRecovered(RecoveredPacket* pRecovered, DAVUList& recoveredPackets)
{
    DAVUListItem* pBefore = nullptr;
    for (DAVUListItem* pItem = recoveredPackets.First(); pItem != nullptr; pItem = recoveredPackets.Next(pItem))
    {
        const RecoveredPacket* pOther = static_cast<const RecoveredPacket*>(pItem->GetItem());
        if (pOther->seqNum == pRecovered->seqNum)
        {
            delete pRecovered->pkt;  // a duplicate
            delete pRecovered;
            return;
        }
        if (pOther->seqNum > pRecovered->seqNum)
        {
            break;
        }
        pBefore = pItem;
    }
    if (pBefore == nullptr)
    {
        recoveredPackets.PushFront(pRecovered);
        return;
    }
    DAVUListItem* pNew = new (std::nothrow) DAVUListItem(pRecovered);
    if (pNew == nullptr || recoveredPackets.Insert(pBefore, pNew) != 0)
    {
        delete pNew;
        delete pRecovered->pkt;
        delete pRecovered;
    }
}

void ForwardErrorCorrection::InsertFecPacket(ReceivedPacket* pReceived)
{
    Packet* pPacket = pReceived->pkt;
    if (pPacket == nullptr)
    {
        return;
    }
    for (DAVUListItem* pItem = _fecPacketList.First(); pItem != nullptr; pItem = _fecPacketList.Next(pItem))
    {
        if (static_cast<FecPacket*>(pItem->GetItem())->seqNum == pReceived->seqNum)
        {
            delete pPacket;  // a duplicate
            return;
        }
    }
    // Bit 0x40 is the L flag: it selects a 48-bit mask and a longer header instead of the 16-bit
    // mask that GenerateFEC writes.
    const bool bLongMask = pPacket->length > 0 && (pPacket->data[0] & 0x40) != 0;
    const uint16_t uHeader = bLongMask ? kLongHeader : kShortHeader;
    // The XOR block must lie within what arrived, and a rebuilt packet within its buffer.
    const uint16_t uProtection = pPacket->length >= uHeader ? ModuleRTPUtility::BufferToUWord16(pPacket->data + 10) : 0;
    // A short-header packet of 100 bytes can carry at most 86 protected bytes; with a larger claim
    // Rebuild would copy past the data received.
    if (pPacket->length < uHeader || pPacket->length > kMaxPacketLength || uProtection > pPacket->length - uHeader ||
        uProtection > kMaxPacketLength - kRtp)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id, "%s FEC packet of %d bytes refused", "DecodeFEC",
                       pPacket->length);
        delete pPacket;
        return;
    }
    FecPacket* pFec = new (std::nothrow) FecPacket();
    if (pFec == nullptr)
    {
        delete pPacket;
        return;
    }
    pFec->seqNum = pReceived->seqNum;
    pFec->ssrc = pReceived->ssrc;
    pFec->pkt = pPacket;
    const uint16_t uBase = ModuleRTPUtility::BufferToUWord16(pPacket->data + 2);
    // GenerateFEC writes the same base into each parity packet of a frame, so whichever arrives
    // gives the frame's first sequence number.
    _frameBaseSeqNum = uBase;
    const uint16_t uMaskBytes = bLongMask ? 6 : 2;
    for (uint16_t uByte = 0; uByte < uMaskBytes; ++uByte)
    {
        const uint8_t uBits = pPacket->data[12 + uByte];
        for (uint16_t uBit = 0; uBit < 8; ++uBit)
        {
            if ((uBits & (0x80 >> uBit)) != 0)
            {
                // With base 1000, uByte 1 and uBit 2 name 1000 + 8 + 2 = 1010. The cast wraps at
                // 16 bits: with base 65530 the same bit gives 65540, stored as 4.
                pFec->protectedSeq[pFec->protectedCount++] = static_cast<uint16_t>(uBase + 8 * uByte + uBit);
            }
        }
    }
    if (pFec->protectedCount == 0)
    {
        delete pPacket;
        delete pFec;
        return;
    }
    _fecPacketList.PushBack(pFec);
}

ForwardErrorCorrection::RecoveredPacket* ForwardErrorCorrection::FindRecovered(const DAVUList& recoveredPackets,
                                                                               uint16_t seqNum)
{
    for (DAVUListItem* pItem = recoveredPackets.First(); pItem != nullptr; pItem = recoveredPackets.Next(pItem))
    {
        RecoveredPacket* pRecovered = static_cast<RecoveredPacket*>(pItem->GetItem());
        if (pRecovered->seqNum == seqNum)
        {
            return pRecovered;
        }
    }
    return nullptr;
}

// With no covered packet missing, a parity packet is discarded; with one, that packet is rebuilt;
// with two or more it waits. The scan restarts after each rebuild: if the list holds parity over
// 11 and 12, then over 10 and 11, and only 10 arrived, the second rebuilds 11 and the next call
// lets the first rebuild 12.
bool ForwardErrorCorrection::AttemptRecovery(DAVUList& recoveredPackets)
{
    DAVUListItem* pItem = _fecPacketList.First();
    while (pItem != nullptr)
    {
        FecPacket* pFec = static_cast<FecPacket*>(pItem->GetItem());
        int nMissing = 0;
        uint16_t uMissingSeq = 0;
        // Counting stops at 2, so uMissingSeq names the packet to rebuild only when nMissing is
        // exactly 1.
        for (uint16_t u = 0; u < pFec->protectedCount && nMissing < 2; ++u)
        {
            if (FindRecovered(recoveredPackets, pFec->protectedSeq[u]) == nullptr)
            {
                ++nMissing;
                uMissingSeq = pFec->protectedSeq[u];
            }
        }
        if (nMissing >= 2)
        {
            pItem = _fecPacketList.Next(pItem);
            continue;
        }
        bool bRebuilt = false;
        if (nMissing == 1)
        {
            Packet* pPacket = Rebuild(*pFec, uMissingSeq, recoveredPackets);
            RecoveredPacket* pRecovered =
                pPacket != nullptr ? new (std::nothrow) RecoveredPacket{true, uMissingSeq, pPacket} : nullptr;
            if (pRecovered != nullptr)
            {
                InsertRecovered(pRecovered, recoveredPackets);
                bRebuilt = true;
            }
            else
            {
                delete pPacket;
            }
        }
        // Nothing is left for this parity payload to do.
        DAVUListItem* pNext = _fecPacketList.Next(pItem);
        delete pFec->pkt;
        delete pFec;
        _fecPacketList.Erase(pItem);
        if (bRebuilt)
        {
            return true;
        }
        pItem = pNext;
    }
    return false;
}

// Starts from the parity bytes and XORs in every other covered packet, which cancels them and
// leaves the missing one. Those others must all be in recoveredPackets, as the lookup result is
// used unchecked; AttemptRecovery ensures it by calling only with one missing. The caller owns the
// packet returned.
ForwardErrorCorrection::Packet* ForwardErrorCorrection::Rebuild(const FecPacket& rFec, uint16_t missingSeq,
                                                                DAVUList& recoveredPackets)
{
    const Packet& rParity = *rFec.pkt;
    const bool bLongMask = (rParity.data[0] & 0x40) != 0;
    const uint16_t uHeader = bLongMask ? kLongHeader : kShortHeader;
    const uint16_t uProtection = ModuleRTPUtility::BufferToUWord16(rParity.data + 10);
    Packet* pPacket = new (std::nothrow) Packet();
    if (pPacket == nullptr)
    {
        return nullptr;
    }
    uint8_t* p = pPacket->data;
    p[0] = rParity.data[0];
    p[1] = rParity.data[1];
    memcpy(p + 4, rParity.data + 4, 4);
    // Parity covers neither the SSRC nor the sequence number: the first comes from what was stored
    // with the FEC packet, the second from the mask.
    ModuleRTPUtility::AssignUWord32ToBuffer(p + 8, rFec.ssrc);
    // Packets with 88 and 50 bytes beyond their headers give 88 ^ 50 = 106; with the first at hand
    // 106 ^ 88 = 50, so the lost packet is 50 + 12 = 62 bytes long.
    uint8_t auLength[2] = {rParity.data[8], rParity.data[9]};
    memcpy(p + kRtp, rParity.data + uHeader, uProtection);
    for (uint16_t u = 0; u < rFec.protectedCount; ++u)
    {
        if (rFec.protectedSeq[u] == missingSeq)
        {
            continue;
        }
        const Packet& rMedia = *FindRecovered(recoveredPackets, rFec.protectedSeq[u])->pkt;
        uint8_t auMediaLength[2];
        ModuleRTPUtility::AssignUWord16ToBuffer(auMediaLength, static_cast<uint16_t>(rMedia.length - kRtp));
        p[0] ^= rMedia.data[0];
        p[1] ^= rMedia.data[1];
        for (int n = 4; n < 8; ++n)
        {
            p[n] ^= rMedia.data[n];
        }
        auLength[0] ^= auMediaLength[0];
        auLength[1] ^= auMediaLength[1];
        for (uint16_t uByte = kRtp; uByte < rMedia.length; ++uByte)
        {
            p[uByte] ^= rMedia.data[uByte];
        }
    }
    // Held in 32 bits because a 16-bit length plus the header can exceed 65535, and the limit test
    // must see the true sum.
    const uint32_t uLength = static_cast<uint32_t>(auLength[0] << 8 | auLength[1]) + kRtp;
    if (uLength > kMaxPacketLength)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id, "%s recovered length %u refused", "DecodeFEC",
                       uLength);
        delete pPacket;
        return nullptr;
    }
    // The parity header uses the top two bits for its own flags, and the XOR mixed in other
    // packets' version bits, so they are set outright.
    p[0] = static_cast<uint8_t>((p[0] | 0x80) & 0xBF);  // version 2
    ModuleRTPUtility::AssignUWord16ToBuffer(p + 2, missingSeq);
    pPacket->length = static_cast<uint16_t>(uLength);
    // The marker bit tags the frame's last packet, so a lost last packet, once rebuilt, still
    // supplies the number FrameComplete needs.
    if ((p[1] & 0x80) != 0)
    {
        if (_seqNumLastInFrame != 0)
        {
            DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id,
                           "%s recovered media packet contains a marker bit, but the last media packet in this frame "
                           "has already been marked",
                           "DecodeFEC");
        }
        _seqNumLastInFrame = missingSeq;
    }
    return pPacket;
}

// Needs both ends known: the last number from a marked packet and the base from a parity packet,
// so a frame without any parity arrival is not reported complete.
bool ForwardErrorCorrection::FrameComplete(const DAVUList& recoveredPackets) const
{
    if (_seqNumLastInFrame == 0 || _frameBaseSeqNum == 0)
    {
        return false;
    }
    // With base 1000 and entries 1000, 1001 and 1003 the walk fails at 1003, where 1002 was
    // expected.
    uint32_t uExpected = _frameBaseSeqNum;
    for (DAVUListItem* pItem = recoveredPackets.First(); pItem != nullptr; pItem = recoveredPackets.Next(pItem))
    {
        if (static_cast<const RecoveredPacket*>(pItem->GetItem())->seqNum != uExpected)
        {
            return false;
        }
        ++uExpected;
    }
    return true;
}
