#include "SipStack/SipParser/CRequestLine.h"

#include <stdint.h>

#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CStringRecordSource.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipParser/IUri.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
// Host name bytes: letters 1, digits 2.
struct SHostNameBytes
{
    uint8_t au[256];
};
constexpr SHostNameBytes MakeHostNameBytes()
{
    SHostNameBytes st = {};
    for (unsigned int c = 'a'; c <= 'z'; ++c)
    {
        st.au[c] = 1;
        st.au[c - 'a' + 'A'] = 1;
    }
    for (unsigned int c = '0'; c <= '9'; ++c)
    {
        st.au[c] = 2;
    }
    return st;
}
constexpr SHostNameBytes s_stHostNameBytes = MakeHostNameBytes();

uint8_t HostNameByte(char c)
{
    return s_stHostNameBytes.au[static_cast<unsigned char>(c)];
}

// Where a plain sip or sips URI at pc ends, null for any other text: the scheme in lower case, a
// user of the user set's characters (no escape), an at sign, and a host name of letter-or-digit
// labels joined by single dots whose last starts with a letter, then a space. The URI parser takes
// every such URI whole and stops at that space: the user run ends at the at sign (kept out of the
// set, like "%", or the text is not taken here) and such a host is a well-formed name.
// "SIP/2.0" at pc, read byte by byte: the first byte that differs (a NUL too) ends the reads.
bool IsVersion20(const char* pc)
{
    return pc[0] == 'S' && pc[1] == 'I' && pc[2] == 'P' && pc[3] == '/' && pc[4] == '2' && pc[5] == '.' && pc[6] == '0';
}

const char* PlainSipUriEnd(const char* pc)
{
    if (pc[0] != 's' || pc[1] != 'i' || pc[2] != 'p')
    {
        return nullptr;
    }
    pc += pc[3] == 's' ? 4 : 3;
    if (*pc != ':' || CToken::IsInCharSet('@', CToken::eCS_SIPURI_USER) ||
        CToken::IsInCharSet('%', CToken::eCS_SIPURI_USER))
    {
        return nullptr;
    }
    const char* const pcUser = ++pc;
    while (*pc != '@')
    {
        // NUL is never in a set: the text's end stops this too.
        if (!CToken::IsInCharSet(*pc, CToken::eCS_SIPURI_USER))
        {
            return nullptr;
        }
        ++pc;
    }
    if (pc == pcUser)
    {
        return nullptr;
    }
    const char* pcLabel = ++pc;
    while (true)
    {
        pcLabel = pc;
        while (HostNameByte(*pc) != 0)
        {
            ++pc;
        }
        if (pc == pcLabel || *pc != '.')
        {
            break;
        }
        ++pc;
    }
    return pc != pcLabel && *pc == ' ' && HostNameByte(*pcLabel) == 1 ? pc : nullptr;
}
}  // namespace

CRequestLine::CRequestLine()
    : m_tokMethod(CToken::eCS_SIP_HEADER, ""), m_pRequestUri(nullptr), m_pcPendingUri(nullptr), m_pPendingBlock(nullptr)
{
}

CRequestLine::CRequestLine(const CString& rstrMethod)
    : m_tokMethod(CToken::eCS_SIP_HEADER, rstrMethod),
      m_pRequestUri(nullptr),
      m_pcPendingUri(nullptr),
      m_pPendingBlock(nullptr)
{
}

CRequestLine::CRequestLine(const CRequestLine& rOther) : CRequestLine()
{
    *this = rOther;
}

CRequestLine& CRequestLine::operator=(const CRequestLine& rOther)
{
    if (this != &rOther)
    {
        Reset();
        m_tokMethod = rOther.m_tokMethod;
        const IUri* const pOtherUri = rOther.GetRequestUri();
        if (pOtherUri != nullptr)
        {
            m_pRequestUri.store(pOtherUri->GenerateCopy(), std::memory_order_release);
        }
    }
    return *this;
}

CRequestLine::~CRequestLine()
{
    // The members go with their own destructors.
    delete m_pRequestUri.load(std::memory_order_acquire);
}

void CRequestLine::Reset()
{
    m_tokMethod = "";
    DropUri();
}

void CRequestLine::DropUri()
{
    SetRequestUri(nullptr);
}

void CRequestLine::SetRequestUri(IUri* pUri)
{
    IUri* const pOld = m_pRequestUri.exchange(pUri, std::memory_order_acq_rel);
    if (pOld != pUri)
    {
        delete pOld;
    }
    // A received URI not parsed yet is replaced too.
    m_pcPendingUri = nullptr;
    m_strPendingHolder = "";
    m_pPendingBlock = nullptr;
}

IUri* CRequestLine::ParsePendingUri() const
{
    // Made in the line's block, else on the heap: never in a block another piece of work on this
    // thread has set.
    IUri* pUri = nullptr;
    {
        CScopedStringRecordSource records(m_pPendingBlock);
        CScopedObjectBlock objects(m_pPendingBlock);
        const char* pc = m_pcPendingUri;
        if (QV_FAILED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)))
        {
            // Only memory can fail here: the text was checked when the line was received.
            return nullptr;
        }
    }
    IUri* pPublished = nullptr;
    if (!m_pRequestUri.compare_exchange_strong(pPublished, pUri, std::memory_order_acq_rel, std::memory_order_acquire))
    {
        delete pUri;
        return pPublished;
    }
    return pUri;
}

CSipUri* CRequestLine::InternalGetSipUri() const
{
    IUri* const pUri = Uri();
    if (pUri != nullptr && (pUri->GetUriType() == IUri::eSIP || pUri->GetUriType() == IUri::eSIPS))
    {
        return static_cast<CSipUri*>(pUri);
    }
    return nullptr;
}

bool CRequestLine::IsVersionNext(const char*& rpcPos)
{
    const unsigned int uBlanks = CStringHelper::IsLWS(rpcPos);
    if (uBlanks == 0)
    {
        return false;
    }
    rpcPos += uBlanks;
    const char* pc = rpcPos;
    while (CToken::IsInCharSet(*pc, CToken::eCS_SIP_HEADER))
    {
        ++pc;
    }
    if (pc == rpcPos)
    {
        return false;
    }
    pc += CStringHelper::IsLWS(pc);
    return *pc == '/';
}

ESipMethod CRequestLine::GetMethod() const
{
    return QvConvertSipMethod(m_tokMethod);
}

QvResult CRequestLine::Parse(const char*& rpcPos)
{
    return ParseLine(nullptr, rpcPos);
}

QvResult CRequestLine::ParseReceived(const CString& rstrHolder, const char*& rpcPos)
{
    return ParseLine(&rstrHolder, rpcPos);
}

QvResult CRequestLine::ParseLine(const CString* pstrHolder, const char*& rpcPos)
{
    Reset();
    QvResult res = m_tokMethod.Parse(rpcPos);
    if (res != resS_SIPPARSER_DATA_FOLLOWS || *rpcPos == '<')
    {
        // A Request-URI in angle brackets is refused.
        res = resFE_UNEXPECTED;
    }
    else
    {
        const char* const pcUriEnd = pstrHolder != nullptr ? PlainSipUriEnd(rpcPos) : nullptr;
        if (pcUriEnd != nullptr)
        {
            // What the URI parser gives for it: a space follows.
            m_pcPendingUri = rpcPos;
            m_strPendingHolder = *pstrHolder;
            CSipHeaderBlock* const pBlock = CSipHeaderBlock::ObjectsForThread();
            m_pPendingBlock = pBlock != nullptr && CSipHeaderBlock::BlockOf(this) == pBlock ? pBlock : nullptr;
            rpcPos = pcUriEnd;
            res = resS_SIPPARSER_DATA_FOLLOWS;
        }
        else
        {
            IUri* pUri = nullptr;
            res = CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, rpcPos, pUri);
            m_pRequestUri.store(pUri, std::memory_order_release);
        }
        // The usual ending, " SIP/2.0" and the line end, is judged in place: the steps below give
        // the same for it.
        const bool bUsualEnd = QV_SUCCEEDED(res) && CToken::IsHeaderNameSetAsBuilt() && rpcPos[0] == ' ' &&
                               IsVersion20(rpcPos + 1) && rpcPos[8] == '\r' && rpcPos[9] == '\n' && rpcPos[10] != ' ' &&
                               rpcPos[10] != '\t';
        if (bUsualEnd)
        {
            rpcPos += 10;
            res = *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
        }
        else if (QV_SUCCEEDED(res))
        {
            // Only a URI followed by white space and a name "/" version has a version to judge;
            // anything else where the URI stops (a character its grammar ends at, the line end)
            // makes a malformed request line, not an unsupported version.
            res = IsVersionNext(rpcPos) ? CSipStatusLine::ParseSipVersion(rpcPos) : resFE_UNEXPECTED;
        }
        if (QV_SUCCEEDED(res) && !bUsualEnd)
        {
            if (CStringHelper::IsLineTerminator(rpcPos))
            {
                rpcPos += 2;
                res = *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
            }
            else
            {
                res = resFE_UNEXPECTED;
            }
        }
    }
    if (QV_FAILED(res))
    {
        Reset();
    }
    return res;
}

void CRequestLine::Serialize(CBlob& rBlob) const
{
    const IUri* const pUri = m_tokMethod.IsEmpty() ? nullptr : Uri();
    if (pUri == nullptr)
    {
        return;
    }
    m_tokMethod.Serialize(rBlob);
    rBlob.Append(" ");
    pUri->Serialize(rBlob);
    rBlob.Append(" SIP/2.0\r\n");
}
