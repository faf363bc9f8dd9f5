// The message part of a SIP packet: start line, header list, body and raw payload, with the
// incremental reception of a message's text and the serialization of the whole message.
#pragma once

#include <memory>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CVector.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRawHeader.h"

class CBlob;
class CRequestLine;
class CSipHeader;
class CSipMessageBody;
class CSipStatusLine;

class CSipPacketParser
{
public:
    // The received text not yet parsed: the start line (its name is " " once the line is
    // complete) and the header list's raw lines. Observers may inspect it before parsing.
    struct SRawData
    {
        CRawHeader* m_pStartLine;
        CVector<CRawHeader*>* m_pvecpRawData;
    };

    CSipPacketParser();
    CSipPacketParser(const CSipPacketParser&) = delete;
    CSipPacketParser& operator=(const CSipPacketParser&) = delete;
    virtual ~CSipPacketParser();

    void Reset();

    // Takes a chunk of received NUL-terminated text, advancing the cursor. Returns
    // resS_SIPPARSER_START_LINE_INCOMPLETE after each start-line piece, then what the header
    // list returns (resS_SIPPARSER_END_OF_HEADERS once the blank line is consumed: the cursor
    // is then on the first byte of the body). The body is not read here.
    QvResult AppendRawData(const char*& rpcData);
    // The same over the bytes up to pcEnd, NUL bytes included.
    QvResult AppendRawData(const char*& rpcData, const char* pcEnd);
    // AppendRawData over the bytes up to pcEnd as many times as they take: resS_SIPPARSER_END_OF_
    // HEADERS with the cursor on the body's first byte; resSW_SIPPARSER_MORE_DATA_NEEDED when every
    // byte went in and the header block goes on; a failure when the parser refused or stopped
    // inside the bytes.
    QvResult AppendHeaderBlock(const char*& rpcData, const char* pcEnd);
    // Parses the start line and turns the raw header lines into typed headers.
    QvResult CommitRawDataList(CVector<CSipHeader*>* pvecpRejected);
    // The raw lines for observers that read or change them before the commit; resSW_SIPPARSER_
    // NOTHING_THERE when no header line is being received.
    QvResult GetRawDataList(SRawData*& rpstRawData) const;
    // Whether header lines are being received (and not committed yet).
    bool HasRawData() const;

    // Each deletes both current start lines and takes ownership of the given one.
    void SetRequestLine(CRequestLine* pRequestLine);
    void SetStatusLine(CSipStatusLine* pStatusLine);
    CRequestLine* GetRequestLine() const { return m_pRequestLine.get(); }
    CSipStatusLine* GetStatusLine() const { return m_pStatusLine.get(); }

    const CHeaderList& GetHeaderList() const { return m_headerList; }
    CHeaderList& GetHeaderList() { return m_headerList; }

    // Takes ownership (null allowed); the previous body is deleted.
    void SetSipMessageBody(CSipMessageBody* pBody);
    CSipMessageBody* GetSipMessageBody() const { return m_pBody.get(); }
    // The body of a received packet, created from the Content-Type and the payload on first
    // call and kept; null when it cannot be made (no Content-Type, malformed multipart).
    CSipMessageBody* CreateSipMessageBody() const;

    // Takes ownership (null allowed); the previous payload is deleted.
    void SetPayload(CBlob* pPayload);
    const CBlob* GetPayload() const { return m_pPayload.get(); }

    bool IsGeneratedLocally() const { return m_bGeneratedLocally; }
    void SetGeneratedLocally(bool bGenerated) { m_bGeneratedLocally = bGenerated; }

    // Appends the whole message.
    void Serialize(CBlob& rBlob) const;

private:
    QvResult TryToParseStartLine();
    bool TestResponse(const char* pcText) const;
    void RefreshRawData();
    void DropStartLine();
    void SerializeHeaders(CBlob& rBlob, bool& rbAnyHeader) const;

    std::unique_ptr<CRequestLine> m_pRequestLine;
    std::unique_ptr<CSipStatusLine> m_pStatusLine;
    CHeaderList m_headerList;
    std::unique_ptr<CBlob> m_pPayload;
    mutable std::unique_ptr<CSipMessageBody> m_pBody;
    SRawData m_stRawData;
    bool m_bGeneratedLocally;
    // The received start line, while m_stRawData points at it.
    CRawHeader m_startLine;
};
