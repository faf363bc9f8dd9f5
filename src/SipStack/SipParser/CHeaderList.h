// The ordered set of typed headers of a message, of a URI's header part or of a body part's
// MIME headers: one entry per header type (one per name for extension headers), each entry the
// chain of all headers of that type. Received text is first cut into raw header lines; on
// commit a received list only notes each line's type, and a type's headers (which keep their raw
// text and parse on first access) are made when the type is first asked for, every other one at
// the first access to the whole list.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <new>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Kernel/CMutex.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipHeaderBlock.h"
#include "SipStack/SipParser/IUri.h"

class CBlob;
class CRawHeader;
class CSipHeader;

class CHeaderList
{
    // The chain heads in order: a message has few types, so they are held in the list itself and
    // only a list of more goes to the heap. Adding and dropping take no call.
    class CEntries
    {
    public:
        CEntries() : m_ppData(m_apInline), m_uSize(0), m_uCapacity(uINLINE) {}
        CEntries(const CEntries&) = delete;
        CEntries& operator=(const CEntries&) = delete;
        ~CEntries()
        {
            if (m_ppData != m_apInline)
            {
                ::operator delete(m_ppData);
            }
        }
        unsigned int GetSize() const { return m_uSize; }
        unsigned int GetCapacity() const { return m_uCapacity; }
        bool IsEmpty() const { return m_uSize == 0; }
        CSipHeader** GetAt(unsigned int uIndex) { return uIndex < m_uSize ? m_ppData + uIndex : nullptr; }
        CSipHeader* const* GetAt(unsigned int uIndex) const { return uIndex < m_uSize ? m_ppData + uIndex : nullptr; }
        CSipHeader* const* GetData() const { return m_uSize != 0 ? m_ppData : nullptr; }
        QvResult Append(CSipHeader* pHeader)
        {
            if (m_uSize == m_uCapacity && QV_FAILED(ReserveCapacity(2 * m_uCapacity)))
            {
                return resFE_OUT_OF_MEMORY;
            }
            m_ppData[m_uSize++] = pHeader;
            return resS_OK;
        }
        QvResult ReserveCapacity(unsigned int uCapacity);
        void Erase(unsigned int uFirst, unsigned int uCount);
        void EraseAll() { m_uSize = 0; }
        // In the order the vectors' sort gives.
        void Sort(int (*pfnCompare)(CSipHeader* const&, CSipHeader* const&, void*), void* opq);

    private:
        static constexpr unsigned int uINLINE = 16;
        CSipHeader** m_ppData;
        unsigned int m_uSize;
        unsigned int m_uCapacity;
        CSipHeader* m_apInline[uINLINE];
    };

public:
    // 0 adds new headers after the existing ones of their type; any other value before them.
    enum EInsertPosition
    {
        eINSERT_AFTER = 0,
        eINSERT_BEFORE = 1
    };

    KV_SIP_IN_GIVEN_BLOCK_ALLOCATED

    CHeaderList();
    CHeaderList(const CHeaderList& rOther);
    CHeaderList& operator=(const CHeaderList& rOther);
    virtual ~CHeaderList();

    // ---- Received text ----
    // Cuts NUL-terminated text into raw header lines up to the blank line. Returns
    // resSW_SIPPARSER_MORE_DATA_NEEDED (feed more), resS_SIPPARSER_HEADER_LINE_COMPLETE (the text
    // ended after a completed line and a lone CR), resS_SIPPARSER_END_OF_HEADERS (blank line
    // consumed; the cursor is after it), resFE_UNEXPECTED (malformed) or 0 (empty input).
    QvResult AppendRawData(const char*& rpcData);
    // The same over the bytes up to pcEnd, NUL bytes included.
    QvResult AppendRawData(const char*& rpcData, const char* pcEnd);
    // Turns every raw line into a typed header (not parsed yet, maybe not made yet). Headers the
    // list refuses go to pvecpRejected when given (the caller then owns them), else they are
    // deleted.
    QvResult CommitRawDataList(CVector<CSipHeader*>* pvecpRejected);
    QvResult GetRawDataList(CVector<CRawHeader*>*& rpvecpRawData) const;

    // ---- Access (the list keeps owning what it returns) ----
    // The head of the type's chain after parsing its first uCount headers (0: all) under the
    // list's mutex. The header is returned even when parsing failed: test *pRes.
    const CSipHeader* Get(ESipHeaderType eType, QvResult* pRes, unsigned int uCount) const;
    CSipHeader* Get(ESipHeaderType eType, QvResult* pRes, unsigned int uCount);
    // Get(aeTypes[k], &aRes[k], 0) for each of uTypes types at once (their heads in apHeaders),
    // in one walk of the list under one lock of its mutex.
    void GetTypes(const ESipHeaderType* aeTypes, unsigned int uTypes, const CSipHeader** apHeaders,
                  QvResult* aRes) const;
    // Where each type stands in a request of several types; uNO_PLACE for the types not asked for
    // (the extension type among them).
    static constexpr uint8_t uNO_PLACE = 0xFF;
    struct STypePlaces
    {
        uint8_t auPlace[uHEADER_TYPE_COUNT];
    };
    // The places of a request: each type of the table at its first place below uNO_PLACE.
    static constexpr STypePlaces PlaceTypes(const ESipHeaderType* aeTypes, unsigned int uTypes)
    {
        STypePlaces st = {};
        for (uint8_t& ruPlace : st.auPlace)
        {
            ruPlace = uNO_PLACE;
        }
        for (unsigned int k = 0; k < uTypes && k < uNO_PLACE; ++k)
        {
            const unsigned int uType = static_cast<unsigned int>(aeTypes[k]);
            if (aeTypes[k] != eHDR_EXTENSION && uType < uHEADER_TYPE_COUNT && st.auPlace[uType] == uNO_PLACE)
            {
                st.auPlace[uType] = static_cast<uint8_t>(k);
            }
        }
        return st;
    }
    // GetTypes for a request whose places are set in advance (a type at one place only, places
    // below uTypes): no table is made per call.
    void GetPlacedTypes(const STypePlaces& rstPlaces, unsigned int uTypes, const CSipHeader** apHeaders,
                        QvResult* aRes) const;
    QvResult FindTypeIndex(ESipHeaderType eType, unsigned int& ruIndex) const;
    QvResult FindTypeIndex(const CString& rstrName, unsigned int& ruIndex) const;
    // The chain head of an entry (extension headers are reached this way), null past the end.
    CSipHeader* GetEntry(unsigned int uIndex) const
    {
        Materialize();
        CSipHeader* const* ppHeader = m_vecpHeaders.GetAt(uIndex);
        return ppHeader != nullptr ? *ppHeader : nullptr;
    }
    unsigned int GetSize() const
    {
        Materialize();
        return m_vecpHeaders.GetSize();
    }
    bool IsEmpty() const { return m_vecpHeaders.IsEmpty() && !m_bPending.load(std::memory_order_acquire); }

    // ---- Changes (the list takes ownership of every header handed in) ----
    QvResult Insert(CSipHeader* pHeader, EInsertPosition ePosition, bool bKeepOnFailure);
    QvResult ReplaceHeaderTypeWith(CSipHeader* pHeader);
    void ReplaceHeaders(const CHeaderList& rOther);
    // Moves every entry of pOther into this list and deletes pOther.
    QvResult Append(CHeaderList* pOther);
    QvResult RemoveHeader(ESipHeaderType eType, unsigned int uIndex);
    QvResult RemoveHeader(unsigned int uEntry, unsigned int uIndex);
    // The chain goes to *ppRemoved when given (the caller owns it), else it is deleted.
    QvResult RemoveHeaderType(ESipHeaderType eType, CSipHeader** ppRemoved);
    QvResult RemoveHeaderType(const CString& rstrName);
    void Reset();
    // Orders the entries by the default header order of their type.
    void Sort();

    // Same entries (order of entries and inside chains ignored), all parsed in full.
    bool operator==(const CHeaderList& rOther) const;
    bool operator!=(const CHeaderList& rOther) const { return !(*this == rOther); }

    // Header lines joined by CR LF (no line end after the last) for any type but sip and sips;
    // for those, the URI header part: name=value pairs joined by "&", escaped.
    void Serialize(IUri::EUriType eUriType, CBlob& rBlob) const;

private:
    // The packet parser makes the block first so that the start line's strings live in it too.
    friend class CSipPacketParser;

    // The block for the received lines plus uExtraBytes, holding the caller's reference; null
    // without raw lines or memory.
    CSipHeaderBlock* CreateReceivedBlock(size_t uExtraBytes) const;
    // CommitRawDataList with a block made by CreateReceivedBlock (may be null); the caller's
    // reference to it is dropped here.
    QvResult CommitRawDataListInto(CSipHeaderBlock* pBlock, CVector<CSipHeader*>* pvecpRejected);
    // Get with the mutex already held when it is needed.
    CSipHeader* GetLocked(ESipHeaderType eType, QvResult* pRes, unsigned int uCount);
    static int SortCompare(CSipHeader* const& rpA, CSipHeader* const& rpB, void* opq);
    unsigned int FindEntryOf(const CSipHeader& rHeader, bool& rbFound) const;
    // Between the first received text and the commit.
    bool IsReceiving() const { return m_pvecpRawData != nullptr; }
    // Nothing received, kept or made: what Reset leaves.
    bool HoldsNothing() const
    {
        return !m_bPending.load(std::memory_order_acquire) && m_vecpHeaders.IsEmpty() && m_pvecpRawData == nullptr &&
               m_pIndex == nullptr && m_pRawBlock == nullptr && m_strKept.IsEmpty();
    }
    // The bytes of a received message's header block: its headers, the values split off its list
    // headers and their parameters.
    size_t RoomForReceived() const;
    void CopyFrom(const CHeaderList& rOther);
    // The empty vector every list receiving without raw lines points at; never changed.
    static CVector<CRawHeader*>* NoRawLines();
    // The list's own raw lines' vector, made on the first call.
    CVector<CRawHeader*>* OwnRawLines() const;
    // Before a raw line is added while receiving: the list's own vector takes the shared one's
    // place.
    void TakeOwnRawLines() const
    {
        if (m_pvecpRawData == NoRawLines())
        {
            m_pvecpRawData = OwnRawLines();
        }
    }
    void DeleteRawDataList();
    // A raw line for received text: from the block while it has room, else a block of its own.
    CRawHeader* NewRaw();
    bool IsInRawBlock(const CRawHeader* pRaw) const;
    // Destroys a raw line however it was made (the block itself stays).
    void DisposeRaw(CRawHeader* pRaw);
    void FreeRawBlock();
    QvResult ContinueRawData(const char*& rpcData, const char* pcEnd);

    // A received line taken whole, read in place in the list's copy of the received text. Such
    // lines get no raw line object unless the raw lines are asked for.
    struct SIndexedLine
    {
        const char* pcName;
        const char* pcValue;
        // The table's record of the name's spelling; null when it has none.
        const CString* pstrName;
        unsigned int uValueLength;
        uint16_t uNameLength;
        uint16_t uType;

        void Set(const char* pcLineStart, const char* pcNameEnd, const char* pcValueStart, const char* pcLineEnd,
                 ESipHeaderType eType, const CString* pstrShared)
        {
            pcName = pcLineStart;
            pcValue = pcValueStart;
            pstrName = pstrShared;
            uValueLength = static_cast<unsigned int>(pcLineEnd - pcValueStart);
            uNameLength = static_cast<uint16_t>(pcNameEnd - pcLineStart);
            uType = static_cast<uint16_t>(eType);
        }
    };
    // A received line whose header is not made yet: made on the first look at its type, or at
    // the first access to the whole list.
    struct SPendingLine
    {
        SIndexedLine stLine;
        // The chain of the entry this line starts, once made.
        CSipHeader* pBuilt;
        // The line that starts this line's entry.
        unsigned int uEntry;
        // The next line of the same entry; uNO_LINE after its last.
        uint16_t uNext;
        // Its header was made (or could not be).
        bool bMade;
    };
    static constexpr uint16_t uNO_LINE = 0xFFFF;
    // The received lines so far, indexed or raw.
    unsigned int RawLineCount() const
    {
        return m_uIndexed + (m_pvecpRawData != nullptr ? m_pvecpRawData->GetSize() : 0);
    }
    // Notes a whole line lying in m_strKept while no raw line was made; false (nothing changed)
    // when it cannot be noted so.
    bool IndexLine(const char* pcStart, const char* pcLineEnd);
    // Notes every line of a header block that lies whole in the bytes up to pcEnd, blank line
    // included, and moves the cursor after it, as taking the lines one by one would; false
    // (nothing changed) when the block is not all there or a line is not a plain header line.
    // The uStartLine bytes before the cursor (none when 0), a message's start line, go at the
    // head of the copy, a NUL after them.
    bool IndexWholeBlock(const char*& rpcData, const char* pcEnd, unsigned int uStartLine);
    // For a list that holds nothing yet: the same with the reception set up as AppendRawData
    // sets it up. False (nothing changed) when it does not take the block.
    bool TakeWholeBlockAfterStartLine(const char*& rpcData, const char* pcEnd, unsigned int uStartLine);
    // Memory for the line index; false without.
    bool TakeIndexMemory();
    // Turns the indexed lines into raw lines, in their order, as the raw-line vector needs them.
    void MaterializeIndex() const;
    void FreeIndex();
    // The header for an indexed line, reading in rstrKept (the block's copy), made at pPlace (a
    // place of pBlock from PlaceInRun) when given, else in the block when it has room; null
    // without memory.
    // Inlined where the pending headers are made: once per received header.
    [[gnu::always_inline]] inline CSipHeader* MakeIndexedHeader(const SIndexedLine& rLine, CSipHeaderBlock* pBlock,
                                                                const CString& rstrKept, void* pPlace = nullptr);
    // The header for one received line, made in the block when it has room; null without
    // memory (the line is disposed of then).
    CSipHeader* MakeHeader(CRawHeader* pRaw, ESipHeaderType eType, CSipHeaderBlock* pBlock, const CString* pstrKeeper,
                           const CString* pKeptInBlock);
    // Commits the indexed lines with their headers left to make; false (nothing changed) when
    // they must all be made now.
    bool CommitPending(CSipHeaderBlock* pBlock, CVector<CSipHeader*>* pvecpRejected, QvResult& rres);
    // Fills pLines with the indexed lines, each linked to the entry of its type (extension headers
    // by name); a second line of a type that holds one header is refused as the list would refuse
    // it (to pvecpRejected when given, its result joined into rres). Returns the lines taken.
    unsigned int LinkPending(SPendingLine* pLines, CSipHeaderBlock* pBlock, const CString& rstrKept,
                             CVector<CSipHeader*>* pvecpRejected, QvResult& rres);
    // Makes the chain of the entry that starts at line uFirst.
    CSipHeader* BuildEntry(unsigned int uFirst);
    // Makes every header still pending, in the order of their lines.
    void Materialize() const
    {
        if (m_bPending.load(std::memory_order_acquire))
        {
            const_cast<CHeaderList*>(this)->BuildPending();
        }
    }
    void BuildPending();
    void DropPending();

    // Lines taken whole while no raw line was made: m_uIndexed of them, in memory for
    // uINDEX_LINES; null when none was needed yet. Kept in the pending form, so that a block
    // noted in one pass is committed by one copy.
    mutable SPendingLine* m_pIndex;
    mutable unsigned int m_uIndexed;
    // What sizes the block of a header block indexed in one pass, counted during that pass:
    // valid while m_bIndexTallied.
    struct SIndexTally
    {
        size_t uBytes;
        unsigned int uCommas;
        unsigned int uUris;
        // An extension name of fewer than two bytes is among them.
        bool bShortExtensionName;
        // Each line is of another known type: each starts its own entry.
        bool bEachTypeOnce;
    };
    mutable SIndexTally m_stTally;
    // IndexWholeBlock's pass over the lines from pcStart: notes each in m_pIndex (with its CR made
    // a NUL when bEndValues) and returns the blank line that ends the block, their count in
    // ruLines and their sizes in rstTally; null when the block is declined.
    // Inlined into its one caller, the parse's hot path.
    [[gnu::always_inline]] inline const char* IndexBlockLines(const char* pcStart, const char* pcEnd, bool bEndValues,
                                                              unsigned int& ruLines, SIndexTally& rstTally);
    mutable bool m_bIndexTallied;
    // The raw lines were asked for: every line of this message is made one from then on.
    mutable bool m_bRawLinesAsked;
    // Received lines whose headers are not made yet, in the block they will be made in (which the
    // array's place keeps); null when none.
    SPendingLine* m_pPending;
    unsigned int m_uPending;
    CSipHeaderBlock* m_pPendingBlock;
    std::atomic<bool> m_bPending;

    CEntries m_vecpHeaders;
    // Guards the making of pending headers: a few short sections, taken again by the thread that
    // holds it (a comparison locks both lists and may make headers of either).
    mutable CMutex m_mutex;
    // While received lines are collected: the list's own raw lines once one is made, else the
    // shared empty vector (NoRawLines). Null otherwise.
    mutable CVector<CRawHeader*>* m_pvecpRawData;
    // Room for the list's own raw lines' vector, made with the first raw line: most messages make
    // none, and making and dropping the vector cost more than noting their lines.
    alignas(CVector<CRawHeader*>) mutable unsigned char m_auRawLines[sizeof(CVector<CRawHeader*>)];
    mutable bool m_bRawLinesMade;
    // The copy of received text the raw lines read their values in, held once for all of them.
    CString m_strKept;
    bool m_bCrSeen;
    // Raw memory for uRAW_BLOCK_LINES raw lines; the first m_uRawBlockUsed were constructed.
    CRawHeader* m_pRawBlock;
    unsigned int m_uRawBlockUsed;
};
