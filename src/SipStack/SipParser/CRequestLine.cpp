#include "SipStack/SipParser/CRequestLine.h"

#include <string.h>

#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipParser/IUri.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipParser/SipParserResult.h"

CRequestLine::CRequestLine() : m_tokMethod(CToken::eCS_SIP_HEADER, "")
{
}

CRequestLine::CRequestLine(const CString& rstrMethod) : m_tokMethod(CToken::eCS_SIP_HEADER, rstrMethod)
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
        if (rOther.m_pRequestUri != nullptr)
        {
            m_pRequestUri.reset(rOther.m_pRequestUri->GenerateCopy());
        }
    }
    return *this;
}

CRequestLine::~CRequestLine()
{
    Reset();
}

void CRequestLine::Reset()
{
    m_tokMethod = "";
    m_pRequestUri.reset();
}

void CRequestLine::SetRequestUri(IUri* pUri)
{
    if (pUri != m_pRequestUri.get())
    {
        m_pRequestUri.reset(pUri);
    }
}

CSipUri* CRequestLine::InternalGetSipUri() const
{
    if (m_pRequestUri != nullptr &&
        (m_pRequestUri->GetUriType() == IUri::eSIP || m_pRequestUri->GetUriType() == IUri::eSIPS))
    {
        return static_cast<CSipUri*>(m_pRequestUri.get());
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
    Reset();
    QvResult res = m_tokMethod.Parse(rpcPos);
    if (res != resS_SIPPARSER_DATA_FOLLOWS || *rpcPos == '<')
    {
        // A Request-URI in angle brackets is refused.
        res = resFE_UNEXPECTED;
    }
    else
    {
        IUri* pUri = nullptr;
        res = CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, rpcPos, pUri);
        m_pRequestUri.reset(pUri);
        // The usual ending, " SIP/2.0" and the line end, is judged in place: the steps below give
        // the same for it.
        const bool bUsualEnd = QV_SUCCEEDED(res) && CToken::IsHeaderNameSetAsBuilt() && rpcPos[0] == ' ' &&
                               strncmp(rpcPos + 1, "SIP/2.0", 7) == 0 && rpcPos[8] == '\r' && rpcPos[9] == '\n' &&
                               rpcPos[10] != ' ' && rpcPos[10] != '\t';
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
    if (m_tokMethod.IsEmpty() || m_pRequestUri == nullptr)
    {
        return;
    }
    m_tokMethod.Serialize(rBlob);
    rBlob.Append(" ");
    m_pRequestUri->Serialize(rBlob);
    rBlob.Append(" SIP/2.0\r\n");
}
