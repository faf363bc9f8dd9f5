// The body of a SIP message as a tree: one part (content bytes with their MIME headers) or a
// multipart body (RFC 2046) whose parts are bodies themselves, nested to any depth. Content
// made here always has two zero bytes in memory after its last byte (not counted in its size),
// so text parsers can run over it.
#pragma once

#include <stddef.h>
#include <cstdlib>

#include <new>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CVector.h"
#include "SipStack/SipParser/CSipHeaderBlock.h"
#include "SipStack/SipParser/CToken.h"

class CBlob;
class CHeaderList;
class CSipHeader;
class CSipPacketParser;

class CSipMessageBody
{
public:
    static const char* const ms_pszCONTENT_TYPE_MULTIPART_MEDIA_TYPE;  // "multipart"
    static const char* const ms_pszBOUNDARY_OUTER_LEVEL;               // "level-0"
    // Multipart bodies nested deeper than this are refused when parsed (received text must not
    // be able to exhaust the stack).
    static constexpr unsigned int ms_uMAX_NESTING_DEPTH = 16;

    KV_SIP_IN_GIVEN_BLOCK_ALLOCATED

    CSipMessageBody();
    CSipMessageBody(const CSipMessageBody& rOther);
    CSipMessageBody& operator=(const CSipMessageBody& rOther);
    virtual ~CSipMessageBody();

    void Reset();

    // Takes ownership of both arguments in every case. The header must be a Content-Type
    // (else resFE_FAIL); it joins the other MIME headers as the body's MIME header list.
    [[nodiscard]] QvResult SetExternalMimeHeaders(CSipHeader* pContentType, CHeaderList* pMimeHeaders);
    // Makes a single part of the content (ownership of all three taken, also on failure).
    QvResult AddBody(CBlob* pContent, CSipHeader* pContentType, CHeaderList* pMimeHeaders);
    // Appends a part (ownership taken).
    QvResult AddBody(CSipMessageBody* pPart);
    // The part at the index, null when out of range.
    CSipMessageBody* GetSipMessageBody(unsigned int uIndex) const;
    unsigned int GetNbSipMessageBodies() const { return m_vecpBodies.GetSize(); }

    // A quoted token gives its unquoted text.
    void SetBoundary(const CToken& rtokBoundary);
    const CToken& GetBoundary() const { return m_tokBoundary; }

    // Builds the body from a received message's Content-Type and payload.
    QvResult ParseBody(const CSipPacketParser& rPacket);
    // The same from a parsed Content-Type header and payload bytes (null: none).
    QvResult ParseContent(const CSipHeader& rContentType, const CBlob* pPayload);

    // Writes a multipart body with the outer boundary "level-0"; nothing for a body without
    // parts, without MIME headers or whose type is not multipart.
    void Serialize(CBlob& rBlob);
    // The recursive writer behind Serialize (parts get their boundaries set on the way).
    void SerializeHelper(CBlob& rBlob);

    CHeaderList* GetExternalMimeHeaders() const { return m_pExternalMimeHeaderList; }
    // The parsed Content-Type of the MIME headers, null when there is none.
    CSipHeader* GetContentType() const;
    bool IsMultipart() const;
    // Null for a multipart body.
    const CBlob* GetContent() const { return m_pContent; }

private:
    // The packet parser makes a received message's body in the message's block.
    friend class CSipPacketParser;

    // ParseContent with the content made in the given block while it has room (null: the heap).
    QvResult ParseContentIn(const CSipHeader& rContentType, const CBlob* pPayload, CSipHeaderBlock* pBlock);

    struct SDelimiter
    {
        unsigned int uStart;  // first byte of the delimiter (its leading CR LF included)
        unsigned int uNext;   // first byte after the delimiter line
        bool bLast;           // the closing delimiter
    };

    static QvResult FindBoundaryDelimiterHelper(const CToken& rtokBoundary, const unsigned char* puData,
                                                unsigned int uSize, unsigned int uPosition, SDelimiter& rstDelimiter);
    [[nodiscard]] static QvResult SetNextMessageBodies(CSipMessageBody* pParent, const unsigned char* puData,
                                                       unsigned int uSize, unsigned int& ruPosition,
                                                       unsigned int uDepth);
    static QvResult ParsePart(CSipMessageBody* pParent, const unsigned char* puData, unsigned int uSize,
                              unsigned int& ruPosition, unsigned int uDepth, bool& rbLast);
    void OutputBoundaryHelper(CBlob& rBlob, bool bLast) const;
    static void TerminateContent(CBlob& rContent);

    // The parts of a multipart body in order; a single part has none, and then its list costs
    // nothing to make or drop.
    class CParts
    {
    public:
        CParts() = default;
        ~CParts()
        {
            if (m_ppParts != nullptr)
            {
                std::free(m_ppParts);
            }
        }
        CParts(const CParts&) = delete;
        CParts& operator=(const CParts&) = delete;

        unsigned int GetSize() const { return m_uSize; }
        bool IsEmpty() const { return m_uSize == 0; }
        // Null past the end.
        CSipMessageBody* const* GetAt(unsigned int uIndex) const
        {
            return uIndex < m_uSize ? m_ppParts + uIndex : nullptr;
        }
        QvResult Append(CSipMessageBody* pPart);
        void EraseAll() { m_uSize = 0; }

    private:
        CSipMessageBody** m_ppParts = nullptr;
        unsigned int m_uSize = 0;
        unsigned int m_uCapacity = 0;
    };

    CParts m_vecpBodies;
    CHeaderList* m_pExternalMimeHeaderList;
    CBlob* m_pContent;
    CToken m_tokBoundary;
};
