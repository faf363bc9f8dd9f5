// TMMBR tuples (RFC 5104): each asks the sender to keep its total bit rate under a limit that
// depends on the packet rate (maximum bit rate T in kbit/s, measured overhead O in bytes per
// packet: T × 1000 − O × 8 × rate bit/s). TMMBRHelp reduces a candidate set to its bounding set,
// the tuples that are the tightest limit at some packet rate, in order of rising packet rate, and
// keeps the set the next TMMBN announces. No lock: the holder serialises every call.
#pragma once

#include <stdint.h>

// Three parallel arrays; an entry whose bit rate is 0 is empty. The set owns its arrays.
class TMMBRSet
{
public:
    TMMBRSet();
    ~TMMBRSet();

    // Grows the arrays to at least minimumSize entries (never shrinks), then empties every entry
    // and the length. A failed allocation leaves a set of size 0.
    void VerifyAndAllocateSet(uint32_t minimumSize);

    TMMBRSet(const TMMBRSet&) = delete;
    TMMBRSet& operator=(const TMMBRSet&) = delete;

    uint32_t* ptrTmmbrSet;     // kbit/s
    uint32_t* ptrPacketOHSet;  // bytes
    uint32_t* ptrSsrcSet;
    uint32_t sizeOfSet;    // entries allocated
    uint32_t lengthOfSet;  // entries in use
};

class TMMBRHelp
{
public:
    TMMBRHelp();
    virtual ~TMMBRHelp();

    TMMBRSet* CandidateSet();
    TMMBRSet* BoundingSetToSend();
    TMMBRSet* VerifyAndAllocateCandidateSet(uint32_t minimumSize);
    TMMBRSet* VerifyAndAllocateBoundingSet(uint32_t minimumSize);

    // Reduces the candidate set (consumed unless it held one tuple). The bounding set's length
    // with rpBoundingSet pointing at it; 0 for no candidate and -1 for a failure, both leaving
    // rpBoundingSet untouched.
    int32_t FindTMMBRBoundingSet(TMMBRSet*& rpBoundingSet);
    // A copy of the first lengthOfSet tuples of the set, or none for null. 0, -1 when the copy
    // cannot be allocated.
    int32_t SetTMMBRBoundingSetToSend(const TMMBRSet* pBoundingSetToSend);
    // Whether one of the first length entries of the bounding set belongs to ssrc.
    bool IsOwner(uint32_t ssrc, uint32_t length) const;
    // The smallest media rate in kbit/s the first length bounding entries allow at packetRate
    // packets/s, at least 30; 0 for no entry.
    int32_t CalcMaxBitRate(uint32_t packetRate, int32_t length) const;

    TMMBRHelp(const TMMBRHelp&) = delete;
    TMMBRHelp& operator=(const TMMBRHelp&) = delete;

protected:
    // numCandidates: the non-empty entries of the candidate set.
    int32_t FindTMMBRBoundingSet(int32_t numCandidates);

private:
    // Empties candidate i.
    void DropCandidate(uint32_t i, int32_t& rnNumCandidates);
    // Appends candidate i to the bounding set with its intersection.
    void AppendBounding(uint32_t& ruLength, uint32_t i, float fIntersection);

    TMMBRSet _candidateSet;
    TMMBRSet _boundingSet;
    TMMBRSet _boundingSetToSend;
    // Per bounding entry: the packet rate at which it meets the entry before (0 for the first),
    // and the packet rate at which its overhead takes its whole bit rate.
    float* _ptrIntersectionBoundingSet;
    float* _ptrMaxPRBoundingSet;
    uint32_t _floatArraySize;
};
