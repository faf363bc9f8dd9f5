#include "SipStack/SipParser/CUriHeaderPart.h"

#include <memory>
#include <new>

#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipParserResult.h"

QvResult CUriHeaderPart::Parse(const char*& rpcPos, CHeaderList*& rpList, bool bRefuseTrailingAmpersand)
{
    QvResult res = resS_OK;
    CToken tokName(CToken::eCS_SIPURI_HEADER, "");
    CToken tokValue(CToken::eCS_SIPURI_HEADER, "");
    do
    {
        if (*rpcPos == '&')
        {
            if (bRefuseTrailingAmpersand && rpcPos[1] == '\0')
            {
                return resFE_UNEXPECTED;
            }
            ++rpcPos;
        }
        if (QV_FAILED(tokName.Parse(rpcPos)) || *rpcPos != '=')
        {
            return resFE_UNEXPECTED;
        }
        ++rpcPos;
        // An empty value is allowed ("?Subject=").
        res = tokValue.Parse(rpcPos);
        if (res == resFE_SIPPARSER_EMPTY_TOKEN)
        {
            tokValue = "";
            res = *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
        }
        if (QV_FAILED(res))
        {
            return res;
        }
        // The value is kept as the header's raw text and parsed when somebody asks for it.
        const ESipHeaderType eType = QvConvertSipHeader(tokName);
        std::unique_ptr<CSipHeader> pHeader(new (std::nothrow) CSipHeader(eType));
        std::unique_ptr<CRawHeader> pRaw(new (std::nothrow) CRawHeader());
        if (rpList == nullptr)
        {
            rpList = new (std::nothrow) CHeaderList();
        }
        if (pHeader == nullptr || pRaw == nullptr || rpList == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        if (eType == eHDR_EXTENSION)
        {
            pHeader->SetExtensionName(tokName);
        }
        pRaw->AppendText(tokValue.CStr(), tokValue.GetSize());
        const QvResult resRaw = pHeader->SetRawHeader(pRaw.release());
        if (QV_FAILED(resRaw))
        {
            return resRaw;
        }
        // A second header of a type that occurs once is refused (and deleted) by the list.
        rpList->Insert(pHeader.release(), CHeaderList::eINSERT_AFTER, false);
    } while (*rpcPos == '&');
    return res;
}

void CUriHeaderPart::Serialize(const CHeaderList* pList, CBlob& rBlob)
{
    if (HasHeaders(pList))
    {
        CStringHelper::AppendText(rBlob, "?", 1);
        pList->Serialize(IUri::eSIP, rBlob);
    }
}

bool CUriHeaderPart::IsEquivalent(const CHeaderList* pA, const CHeaderList* pB)
{
    if (!HasHeaders(pA))
    {
        return !HasHeaders(pB);
    }
    return pB != nullptr && *pA == *pB;
}

bool CUriHeaderPart::HasHeaders(const CHeaderList* pList)
{
    return pList != nullptr && !pList->IsEmpty();
}

CHeaderList* CUriHeaderPart::Copy(const CHeaderList* pList)
{
    return pList != nullptr ? new (std::nothrow) CHeaderList(*pList) : nullptr;
}

void CUriHeaderPart::Delete(CHeaderList* pList)
{
    delete pList;
}
