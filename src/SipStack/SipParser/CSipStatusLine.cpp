/*
 * Holds the status code and reason phrase of a SIP response line and moves them between text and
 * object. Parse clears the object, lets ParseSipVersion check the version, then reads the code and
 * the phrase up to the line end, advancing the caller's cursor on the way. A failed Parse leaves
 * the object as Reset does, with code 0. Serialize expects a code from 100 to 699, so Set or a
 * successful Parse must come first.
 */
#include "SipStack/SipParser/CSipStatusLine.h"

#include <stdio.h>
#include <string.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipParser/SipParserResult.h"

CSipStatusLine::CSipStatusLine() : m_uStatusCode(0)
{
}

CSipStatusLine::CSipStatusLine(const CSipStatusLine& rOther)
    : m_uStatusCode(rOther.m_uStatusCode), m_strReasonPhrase(rOther.m_strReasonPhrase)
{
}

CSipStatusLine& CSipStatusLine::operator=(const CSipStatusLine& rOther)
{
    if (this != &rOther)
    {
        m_uStatusCode = rOther.m_uStatusCode;
        m_strReasonPhrase = rOther.m_strReasonPhrase;
    }
    return *this;
}

CSipStatusLine::~CSipStatusLine() = default;

void CSipStatusLine::Reset()
{
    m_uStatusCode = 0;
    m_strReasonPhrase = "";
}

void CSipStatusLine::Set(uint16_t uCode, const CString& rstrReason)
{
    QvAssert(uCode < 700 && uCode >= 100);
    m_uStatusCode = uCode;
    m_strReasonPhrase = rstrReason.IsEmpty() ? CString(QvGetDefaultReasonPhrase(uCode)) : rstrReason;
}

QvResult CSipStatusLine::ParseSipVersion(const char*& rpcPos)
{
    // The version nearly every message carries, judged in place; any other spelling takes the
    // token path below.
    if (rpcPos != nullptr && strncmp(rpcPos, "SIP/2.0", 7) == 0 &&
        !CToken::IsInCharSet(rpcPos[7], CToken::eCS_SIP_HEADER))
    {
        // The test on the eighth character keeps out longer tokens such as "2.01", and strncmp
        // stops at a NUL, so a shorter text is not read past its end.
        rpcPos += 7;
        CStringHelper::SkipLWS(rpcPos);
        return *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
    }
    CToken tok(CToken::eCS_SIP_HEADER, "");
    if (tok.Parse(rpcPos) != resS_SIPPARSER_DATA_FOLLOWS || tok != "SIP" ||
        CStringHelper::SkipToData(rpcPos, '/') != resS_SIPPARSER_DATA_FOLLOWS || QV_FAILED(tok.Parse(rpcPos)) ||
        tok != "2.0")
    {
        return resFE_SIPPARSER_VERSION_NOT_SUPPORTED;
    }
    return *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
}

QvResult CSipStatusLine::Parse(const char*& rpcPos)
{
    Reset();
    QvResult res = ParseSipVersion(rpcPos);
    if (QV_SUCCEEDED(res))
    {
        CToken tokCode(CToken::eCS_SIP_HEADER, "");
        // resS_OK here means that the text ended right after the version, so there is no code to
        // read.
        if (res != resS_SIPPARSER_DATA_FOLLOWS || QV_FAILED(tokCode.Parse(rpcPos)) ||
            QV_FAILED(tokCode.GetUint16(m_uStatusCode)) || m_uStatusCode < 100 || m_uStatusCode > 699)
        {
            res = resFE_INVALID_ARGUMENT;
        }
    }
    if (QV_SUCCEEDED(res))
    {
        // The phrase keeps inner and trailing white space as received.
        const char* const pcStart = rpcPos;
        const char* pc = pcStart;
        while (*pc != '\0' && !CStringHelper::IsLineTerminator(pc))
        {
            ++pc;
        }
        if (*pc == '\0' ||
            QV_FAILED(CStringHelper::AssignText(m_strReasonPhrase, pcStart, static_cast<unsigned int>(pc - pcStart))))
        {
            res = resFE_UNEXPECTED;
        }
        else
        {
            // Steps over the two characters of the line end: for "SIP/2.0 404 Not Found\r\nVia"
            // the cursor then stands on "Via" and more data is reported.
            rpcPos = pc + 2;
            res = *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
        }
    }
    if (QV_FAILED(res))
    {
        // GetUint16 writes straight into the member, so a rejected code such as 999 would
        // otherwise stay behind.
        Reset();
    }
    return res;
}

void CSipStatusLine::Serialize(CBlob& rBlob) const
{
    QvAssert(m_uStatusCode < 700 && m_uStatusCode >= 100);
    // Even the five digits of the largest uint16_t need only 8 + 5 + 1 = 14 bytes.
    char szCode[16];
    snprintf(szCode, sizeof(szCode), "SIP/2.0 %u", static_cast<unsigned int>(m_uStatusCode));
    rBlob.Append(szCode);
    if (!m_strReasonPhrase.IsEmpty())
    {
        rBlob.Append(" ");
        CStringHelper::AppendText(rBlob, m_strReasonPhrase);
    }
    rBlob.Append("\r\n");
}
