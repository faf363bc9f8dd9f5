// Helpers for the tests of SIP messages: feeding received text to a packet the way the transport
// does, and reading the outcome.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipParser/SipParserResult.h"

inline std::string ReadTestFile(const std::string& rPath)
{
    std::ifstream in(rPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string BlobString(const CBlob& rBlob)
{
    return rBlob.GetSize() == 0 ? std::string()
                                : std::string(reinterpret_cast<const char*>(rBlob.GetData()), rBlob.GetSize());
}

struct SPacketReleaser
{
    void operator()(CSipPacket* pPacket) const
    {
        if (pPacket != nullptr)
        {
            pPacket->Release();
        }
    }
};
using PacketPtr = std::unique_ptr<CSipPacket, SPacketReleaser>;

// What happened to a message fed to a packet.
struct SReceived
{
    PacketPtr pPacket;
    QvResult resAppend = resS_OK;  // the last result of AppendRawData
    QvResult resCommit = resS_OK;
    bool bHeadersComplete = false;
    std::string strBody;                   // the bytes after the blank line, up to Content-Length
    std::vector<std::string> vecRejected;  // names of refused headers
};

// Feeds the text in pieces of uChunk bytes (0: all at once), each piece handed over with its
// exact end as a transport would; frames the body by Content-Length (or takes the rest) and
// commits. Stops feeding at the end of the header block or at a failure.
inline SReceived ReceiveMessage(const std::string& rText, size_t uChunk)
{
    SReceived stOut;
    stOut.pPacket.reset(new CSipPacket());
    size_t uOffset = 0;
    const size_t uPiece = uChunk == 0 ? rText.size() : uChunk;
    while (uOffset < rText.size() && !stOut.bHeadersComplete && QV_SUCCEEDED(stOut.resAppend))
    {
        // A private copy of exactly the piece, so a read past its end is caught.
        const std::vector<char> vecPiece(rText.begin() + static_cast<long>(uOffset),
                                         rText.begin() + static_cast<long>(std::min(rText.size(), uOffset + uPiece)));
        const char* pc = vecPiece.data();
        const char* const pcEnd = pc + vecPiece.size();
        while (pc < pcEnd)
        {
            const char* const pcBefore = pc;
            stOut.resAppend = stOut.pPacket->AppendRawData(pc, pcEnd);
            if (stOut.resAppend == resS_SIPPARSER_END_OF_HEADERS)
            {
                stOut.bHeadersComplete = true;
                break;
            }
            if (QV_FAILED(stOut.resAppend) || pc == pcBefore)
            {
                break;
            }
        }
        uOffset += static_cast<size_t>(pc - vecPiece.data());
        if (pc != pcEnd && !stOut.bHeadersComplete)
        {
            break;
        }
    }
    CVector<CSipHeader*> vecRejected;
    stOut.resCommit = stOut.pPacket->CommitRawDataList(&vecRejected);
    for (unsigned int i = 0; i < vecRejected.GetSize(); ++i)
    {
        const char* pszName = (*vecRejected.GetAt(i))->GetLongHeaderName();
        stOut.vecRejected.push_back(pszName != nullptr ? pszName : "");
        delete *vecRejected.GetAt(i);
    }
    if (stOut.bHeadersComplete)
    {
        std::string strRest = rText.substr(uOffset);
        QvResult res = resS_OK;
        const CSipHeader* pLength = stOut.pPacket->GetHeaderList().Get(eHDR_CONTENT_LENGTH, &res, 1);
        unsigned int uLength = 0;
        if (pLength != nullptr && QV_SUCCEEDED(res) && QV_SUCCEEDED(pLength->GetTokenForm().m_tok1.GetUint32(uLength)))
        {
            strRest = strRest.substr(0, std::min<size_t>(uLength, strRest.size()));
        }
        stOut.strBody = strRest;
        if (!strRest.empty())
        {
            CBlob* pPayload = new CBlob();
            pPayload->Append(reinterpret_cast<const unsigned char*>(strRest.data()),
                             static_cast<unsigned int>(strRest.size()));
            stOut.pPacket->SetPayload(pPayload);
        }
    }
    return stOut;
}

inline std::string SerializePacket(const CSipPacketParser& rPacket)
{
    CBlob blob;
    rPacket.Serialize(blob);
    return BlobString(blob);
}

inline std::string SerializeHeader(const CSipHeader& rHeader)
{
    CBlob blob;
    rHeader.Serialize(blob);
    return BlobString(blob);
}

// Every header parsed in full and written from its parsed value, one line per header:
// "Name: value" or "Name: !<result>" when the chain does not parse.
inline std::string DumpParsedHeaders(const CHeaderList& rList)
{
    std::string strOut;
    for (unsigned int i = 0; i < rList.GetSize(); ++i)
    {
        CSipHeader copy(*rList.GetEntry(i));
        const char* pszName = copy.GetLongHeaderName();
        const std::string strName = pszName != nullptr ? pszName : "?";
        const QvResult res = copy.Parse(0);
        if (QV_FAILED(res))
        {
            strOut += strName + ": !" + std::to_string(res) + "\n";
            continue;
        }
        for (CSipHeader* pHeader = &copy; pHeader != nullptr; pHeader = pHeader->InternalGetNextHeader(0))
        {
            EXPECT_EQ(resS_OK, pHeader->SetRawHeader(nullptr));
            strOut += strName + ": " + SerializeHeader(*pHeader) + "\n";
        }
    }
    return strOut;
}

// The first header of a type, parsed (null when absent or when it does not parse).
inline const CSipHeader* ParsedHeader(const CSipPacketParser& rPacket, ESipHeaderType eType, unsigned int uCount = 0)
{
    QvResult res = resS_OK;
    const CSipHeader* pHeader = rPacket.GetHeaderList().Get(eType, &res, uCount);
    return QV_SUCCEEDED(res) ? pHeader : nullptr;
}
