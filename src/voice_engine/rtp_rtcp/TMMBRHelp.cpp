/*
 * Finds which of several bit rate limits bind, treating each tuple as a straight line over the
 * packet rate and keeping the lower envelope of those lines. A caller sizes and fills the
 * candidate set, then FindTMMBRBoundingSet sorts and thins it and builds the result in
 * _boundingSet. IsOwner and CalcMaxBitRate read that same set, so they answer for the latest
 * search and take the length it returned. The set to send is a separate copy that a later search
 * leaves alone. A failed allocation throws nothing and shows as a size of 0.
 */
#include "voice_engine/rtp_rtcp/TMMBRHelp.h"

#include <limits>
#include <new>

namespace
{
constexpr int32_t kMinBitrateKbit = 30;

// Moves a tuple's three values together; the arrays are linked only by index, so moving one alone
// would pair a limit with another sender's overhead.
void SwapTuples(TMMBRSet& rSet, uint32_t a, uint32_t b)
{
    uint32_t* aArrays[3] = {rSet.ptrTmmbrSet, rSet.ptrPacketOHSet, rSet.ptrSsrcSet};
    for (uint32_t* p : aArrays)
    {
        const uint32_t u = p[a];
        p[a] = p[b];
        p[b] = u;
    }
}

// The packet rate at which the overhead alone takes the whole bit rate.
float MaxPacketRate(uint32_t uBitrateKbit, uint32_t uOverhead)
{
    // Without overhead the limit never reaches zero, so infinity lets a crossing at any finite
    // rate pass the later comparison.
    if (uOverhead == 0)
    {
        return std::numeric_limits<float>::infinity();
    }
    // 100 kbit/s with 40 bytes per packet gives 100000 / 320 = 312.5 packets/s.
    return static_cast<float>(uBitrateKbit) * 1000.0f / (static_cast<float>(uOverhead) * 8.0f);
}
}  // namespace

TMMBRSet::TMMBRSet() : ptrTmmbrSet(nullptr), ptrPacketOHSet(nullptr), ptrSsrcSet(nullptr), sizeOfSet(0), lengthOfSet(0)
{
}

TMMBRSet::~TMMBRSet()
{
    delete[] ptrTmmbrSet;
    delete[] ptrPacketOHSet;
    delete[] ptrSsrcSet;
}

void TMMBRSet::VerifyAndAllocateSet(uint32_t minimumSize)
{
    if (minimumSize > sizeOfSet)
    {
        delete[] ptrTmmbrSet;
        delete[] ptrPacketOHSet;
        delete[] ptrSsrcSet;
        ptrTmmbrSet = new (std::nothrow) uint32_t[minimumSize];
        ptrPacketOHSet = new (std::nothrow) uint32_t[minimumSize];
        ptrSsrcSet = new (std::nothrow) uint32_t[minimumSize];
        sizeOfSet = minimumSize;
        // One failed array fails all three, so that no index is valid in one array but not in
        // another.
        if (ptrTmmbrSet == nullptr || ptrPacketOHSet == nullptr || ptrSsrcSet == nullptr)
        {
            delete[] ptrTmmbrSet;
            delete[] ptrPacketOHSet;
            delete[] ptrSsrcSet;
            ptrTmmbrSet = nullptr;
            ptrPacketOHSet = nullptr;
            ptrSsrcSet = nullptr;
            sizeOfSet = 0;
        }
    }
    // Clears the whole allocation, not just minimumSize entries: the search scans up to sizeOfSet,
    // so a leftover bit rate from a larger earlier set would count as a candidate.
    for (uint32_t i = 0; i < sizeOfSet; ++i)
    {
        ptrTmmbrSet[i] = 0;
        ptrPacketOHSet[i] = 0;
        ptrSsrcSet[i] = 0;
    }
    lengthOfSet = 0;
}

TMMBRHelp::TMMBRHelp() : _ptrIntersectionBoundingSet(nullptr), _ptrMaxPRBoundingSet(nullptr), _floatArraySize(0)
{
}

TMMBRHelp::~TMMBRHelp()
{
    delete[] _ptrIntersectionBoundingSet;
    delete[] _ptrMaxPRBoundingSet;
}

TMMBRSet* TMMBRHelp::CandidateSet()
{
    return &_candidateSet;
}

TMMBRSet* TMMBRHelp::BoundingSetToSend()
{
    return &_boundingSetToSend;
}

// The pointer is never null, even after a failed allocation; compare sizeOfSet with the request
// before filling the arrays.
TMMBRSet* TMMBRHelp::VerifyAndAllocateCandidateSet(uint32_t minimumSize)
{
    _candidateSet.VerifyAndAllocateSet(minimumSize);
    return &_candidateSet;
}

TMMBRSet* TMMBRHelp::VerifyAndAllocateBoundingSet(uint32_t minimumSize)
{
    if (_floatArraySize < minimumSize)
    {
        delete[] _ptrIntersectionBoundingSet;
        delete[] _ptrMaxPRBoundingSet;
        _ptrIntersectionBoundingSet = new (std::nothrow) float[minimumSize];
        _ptrMaxPRBoundingSet = new (std::nothrow) float[minimumSize];
        _floatArraySize = minimumSize;
        if (_ptrIntersectionBoundingSet == nullptr || _ptrMaxPRBoundingSet == nullptr)
        {
            delete[] _ptrIntersectionBoundingSet;
            delete[] _ptrMaxPRBoundingSet;
            _ptrIntersectionBoundingSet = nullptr;
            _ptrMaxPRBoundingSet = nullptr;
            _floatArraySize = 0;
        }
    }
    _boundingSet.VerifyAndAllocateSet(minimumSize);
    return &_boundingSet;
}

int32_t TMMBRHelp::SetTMMBRBoundingSetToSend(const TMMBRSet* pBoundingSetToSend)
{
    if (pBoundingSetToSend == nullptr)
    {
        _boundingSetToSend.lengthOfSet = 0;
        return 0;
    }
    const uint32_t uLength = pBoundingSetToSend->lengthOfSet;
    // This empties the target before the copy, so the source must be a set other than
    // _boundingSetToSend.
    _boundingSetToSend.VerifyAndAllocateSet(uLength);
    if (_boundingSetToSend.sizeOfSet < uLength || pBoundingSetToSend->sizeOfSet < uLength)
    {
        return -1;
    }
    for (uint32_t i = 0; i < uLength; ++i)
    {
        _boundingSetToSend.ptrTmmbrSet[i] = pBoundingSetToSend->ptrTmmbrSet[i];
        _boundingSetToSend.ptrPacketOHSet[i] = pBoundingSetToSend->ptrPacketOHSet[i];
        _boundingSetToSend.ptrSsrcSet[i] = pBoundingSetToSend->ptrSsrcSet[i];
    }
    _boundingSetToSend.lengthOfSet = uLength;
    return 0;
}

int32_t TMMBRHelp::FindTMMBRBoundingSet(TMMBRSet*& rpBoundingSet)
{
    int32_t nCandidates = 0;
    for (uint32_t i = 0; i < _candidateSet.sizeOfSet; ++i)
    {
        if (_candidateSet.ptrTmmbrSet[i] != 0)
        {
            ++nCandidates;
        }
        else
        {
            // Empty entries take overhead 0 so that stale values cannot scatter them through the
            // sort; they gather at the front beside real tuples without overhead.
            _candidateSet.ptrPacketOHSet[i] = 0;
        }
    }
    if (nCandidates == 0)
    {
        return 0;
    }
    const int32_t nResult = FindTMMBRBoundingSet(nCandidates);
    if (nResult <= 0 || static_cast<uint32_t>(nResult) > _candidateSet.sizeOfSet)
    {
        return -1;
    }
    rpBoundingSet = &_boundingSet;
    return nResult;
}

// Only the bit rate is cleared: the overhead stays, so the order by overhead that the search
// relies on still holds after a drop.
void TMMBRHelp::DropCandidate(uint32_t i, int32_t& rnNumCandidates)
{
    _candidateSet.ptrTmmbrSet[i] = 0;
    --rnNumCandidates;
}

// Must run before the candidate is dropped, because it copies the bit rate that DropCandidate
// zeroes.
void TMMBRHelp::AppendBounding(uint32_t& ruLength, uint32_t i, float fIntersection)
{
    const uint32_t uBitrate = _candidateSet.ptrTmmbrSet[i];
    const uint32_t uOverhead = _candidateSet.ptrPacketOHSet[i];
    _boundingSet.ptrTmmbrSet[ruLength] = uBitrate;
    _boundingSet.ptrPacketOHSet[ruLength] = uOverhead;
    _boundingSet.ptrSsrcSet[ruLength] = _candidateSet.ptrSsrcSet[i];
    _ptrIntersectionBoundingSet[ruLength] = fIntersection;
    _ptrMaxPRBoundingSet[ruLength] = MaxPacketRate(uBitrate, uOverhead);
    ++ruLength;
}

int32_t TMMBRHelp::FindTMMBRBoundingSet(int32_t numCandidates)
{
    const uint32_t uSize = _candidateSet.sizeOfSet;
    VerifyAndAllocateBoundingSet(uSize);
    if (_boundingSet.sizeOfSet < uSize || _floatArraySize < uSize || numCandidates <= 0)
    {
        return -1;
    }
    uint32_t* const puBitrate = _candidateSet.ptrTmmbrSet;
    uint32_t* const puOverhead = _candidateSet.ptrPacketOHSet;
    // A lone tuple binds at every packet rate, so it is copied without sorting and stays in the
    // candidate set; the float arrays are not filled on this path.
    if (numCandidates == 1)
    {
        for (uint32_t i = 0; i < uSize; ++i)
        {
            if (puBitrate[i] != 0)
            {
                _boundingSet.ptrTmmbrSet[0] = puBitrate[i];
                _boundingSet.ptrPacketOHSet[0] = puOverhead[i];
                _boundingSet.ptrSsrcSet[0] = _candidateSet.ptrSsrcSet[i];
                _boundingSet.lengthOfSet = 1;
                return 1;
            }
        }
        return -1;
    }

    // By rising overhead; equal overheads keep their order.
    for (uint32_t uPass = 0; uPass + 1 < uSize; ++uPass)
    {
        for (uint32_t j = 0; j + 1 < uSize - uPass; ++j)
        {
            if (puOverhead[j + 1] < puOverhead[j])
            {
                SwapTuples(_candidateSet, j, j + 1);
            }
        }
    }
    // Of equal overheads only the lowest bit rate can bind (the first of equal ones).
    for (uint32_t i = 0; i < uSize; ++i)
    {
        for (uint32_t j = i + 1; puBitrate[i] != 0 && j < uSize; ++j)
        {
            if (puBitrate[j] == 0 || puOverhead[j] != puOverhead[i])
            {
                continue;
            }
            // When i itself goes, the loop condition ends this pass, and j is compared with the
            // rest on its own turn as i.
            DropCandidate(puBitrate[j] < puBitrate[i] ? i : j, numCandidates);
        }
    }
    // The tightest limit at packet rate 0: the lowest bit rate, on ties the highest overhead.
    uint32_t uFirst = uSize;
    for (uint32_t i = 0; i < uSize; ++i)
    {
        // With overheads rising, <= lets a later tie win, which picks the highest overhead. A
        // remaining tuple with more overhead therefore has a higher bit rate and crosses this
        // entry above rate 0.
        if (puBitrate[i] != 0 && (uFirst == uSize || puBitrate[i] <= puBitrate[uFirst]))
        {
            uFirst = i;
        }
    }
    uint32_t uLength = 0;
    AppendBounding(uLength, uFirst, 0.0f);
    DropCandidate(uFirst, numCandidates);
    // Below the first entry's overhead a tuple is never tighter than it.
    for (uint32_t i = 0; i < uSize; ++i)
    {
        if (puBitrate[i] != 0 && puOverhead[i] < _boundingSet.ptrPacketOHSet[0])
        {
            DropCandidate(i, numCandidates);
        }
    }

    // The remaining candidates by rising overhead: each either extends the lower envelope of the
    // limits (evicting entries it makes redundant) or lies above it where it still allows a rate.
    uint32_t uCandidate = 0;
    // False keeps the same candidate for another round after an eviction, to be tested against the
    // entry that is now last.
    bool bNewCandidate = true;
    while (numCandidates > 0)
    {
        if (bNewCandidate)
        {
            uCandidate = 0;
            while (uCandidate < uSize && puBitrate[uCandidate] == 0)
            {
                ++uCandidate;
            }
            if (uCandidate == uSize)
            {
                break;  // a count above the entries held
            }
        }
        const uint32_t uLast = uLength - 1;
        // The difference is read as signed because a candidate can have a lower bit rate than the
        // last entry, which gives a negative crossing. The denominator is above 0, as equal
        // overheads were thinned out and candidates come in rising order.
        const float fNumerator =
            static_cast<float>(static_cast<int32_t>(puBitrate[uCandidate] - _boundingSet.ptrTmmbrSet[uLast])) * 1000.0f;
        const float fDenominator =
            static_cast<float>(static_cast<int32_t>(puOverhead[uCandidate] - _boundingSet.ptrPacketOHSet[uLast])) *
            8.0f;
        const float fIntersection = fNumerator / fDenominator;
        // Example: (100 kbit/s, 40 bytes) and (200, 100) cross at 100000 / 480 = 208.3. The
        // candidate (210, 150) meets the second at 10000 / 400 = 25, so it is already tighter
        // before the second would take over, and the second is evicted. Against the first it then
        // crosses at 110000 / 880 = 125 and is appended. The first entry stays, as it binds at
        // rate 0.
        if (uLast > 0 && fIntersection <= _ptrIntersectionBoundingSet[uLast])
        {
            _boundingSet.ptrTmmbrSet[uLast] = 0;
            _boundingSet.ptrPacketOHSet[uLast] = 0;
            _boundingSet.ptrSsrcSet[uLast] = 0;
            _ptrIntersectionBoundingSet[uLast] = 0.0f;
            _ptrMaxPRBoundingSet[uLast] = 0.0f;
            --uLength;
            bNewCandidate = false;
            continue;
        }
        // At or past that rate the last entry already allows nothing, so the candidate could not
        // bind at a usable rate.
        if (fIntersection < _ptrMaxPRBoundingSet[uLast])
        {
            AppendBounding(uLength, uCandidate, fIntersection);
        }
        DropCandidate(uCandidate, numCandidates);
        bNewCandidate = true;
    }
    _boundingSet.lengthOfSet = uLength;
    return static_cast<int32_t>(uLength);
}

bool TMMBRHelp::IsOwner(uint32_t ssrc, uint32_t length) const
{
    for (uint32_t i = 0; i < length && i < _boundingSet.sizeOfSet; ++i)
    {
        if (_boundingSet.ptrSsrcSet[i] == ssrc)
        {
            return true;
        }
    }
    return false;
}

int32_t TMMBRHelp::CalcMaxBitRate(uint32_t packetRate, int32_t length) const
{
    if (length <= 0 || _boundingSet.sizeOfSet == 0)
    {
        return 0;
    }
    const uint32_t uEntries =
        static_cast<uint32_t>(length) < _boundingSet.sizeOfSet ? static_cast<uint32_t>(length) : _boundingSet.sizeOfSet;
    double dMin = 0.0;
    for (uint32_t i = 0; i < uEntries; ++i)
    {
        const double dOverheadBits =
            static_cast<double>(_boundingSet.ptrPacketOHSet[i]) * 8.0 * static_cast<double>(packetRate);
        // Adding 0.5 before the truncation rounds to the nearest kbit/s: 100 kbit/s with 40 bytes
        // at 50 packets/s gives 100 − 16 + 0.5 = 84.5, so 84. At 400 packets/s the overhead is 128
        // kbit/s, and the negative result becomes 30.
        const double d = (static_cast<double>(_boundingSet.ptrTmmbrSet[i]) * 1000.0 - dOverheadBits) / 1000.0 + 0.5;
        if (i == 0 || d < dMin)
        {
            dMin = d;
        }
    }
    // Truncated toward zero; values beyond 32 bits saturate.
    if (dMin >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    {
        return std::numeric_limits<int32_t>::max();
    }
    return dMin < kMinBitrateKbit ? kMinBitrateKbit : static_cast<int32_t>(dMin);
}
