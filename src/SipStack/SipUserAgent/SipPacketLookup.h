// Lookups in a SIP packet shared by the user agent's services: a header, a header parameter,
// the method and the status class.
#pragma once

#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CGenericParam.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipParser/SipStatusCode.h"

namespace SipPacketLookup
{
// The first header of the type; null when there is none or it cannot be read.
inline const CSipHeader* FindHeader(const CHeaderList& rHeaders, ESipHeaderType eType)
{
    QvResult res = resS_OK;
    const CSipHeader* pHeader = rHeaders.Get(eType, &res, 1);
    return QV_SUCCEEDED(res) ? pHeader : nullptr;
}

// The value of the header's parameter; null when the header has no such parameter.
inline const CToken* FindParam(const CSipHeader& rHeader, const char* pszName)
{
    const CGenParamList* pList = rHeader.InternalGetParamList(nullptr);
    if (pList == nullptr)
    {
        return nullptr;
    }
    const CGenericParam* pParam = pList->InternalGetAt(pList->FindIndex(pszName));
    return pParam != nullptr ? &pParam->GetValue() : nullptr;
}

inline bool IsMethod(const CSipPacket& rPacket, ESipMethod eMethod)
{
    return rPacket.IsRequest() && rPacket.GetRequestLine()->GetMethod() == eMethod;
}

inline bool IsNotify(const CSipPacket& rPacket)
{
    return IsMethod(rPacket, eSIP_METHOD_NOTIFY);
}

// The method the CSeq names; unknown when the packet has no readable CSeq.
inline ESipMethod MethodOfCSeq(const CSipPacket& rPacket)
{
    const CSipHeader* pCSeq = FindHeader(rPacket.GetHeaderList(), eHDR_CSEQ);
    return pCSeq != nullptr ? QvConvertSipMethod(pCSeq->GetTokenForm().m_tok2) : eSIP_METHOD_UNKNOWN;
}

inline ESipStatusClass StatusClass(const CSipPacket& rResponse)
{
    return QvGetSipStatusClass(rResponse.GetStatusLine()->GetStatusCode());
}
}  // namespace SipPacketLookup
