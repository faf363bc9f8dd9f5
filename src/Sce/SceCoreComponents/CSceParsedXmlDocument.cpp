/*
 * Wraps the framework's XML document so that body parsers can parse once and then walk the tree by
 * exact names. The constructor ties the document to an allocator owned by the same object, Parse
 * fills it, and GetRootElement gives the starting point for the static helpers. Elements are valid
 * only as long as this object lives.
 */
#include "Sce/SceCoreComponents/CSceParsedXmlDocument.h"

#include <string.h>

#include "Framework/ECom/EComFactory.h"
#include "Framework/Xml/CXmlElement.h"
#include "Framework/Xml/IXmlDocument.h"

namespace
{
constexpr unsigned int uALLOCATOR_BLOCK_SIZE = 2048;
}  // namespace

// A document that cannot use the allocator is dropped again, so IsCreated is false and Parse fails
// with resFE_INVALID_STATE.
CSceParsedXmlDocument::CSceParsedXmlDocument() : m_allocator(uALLOCATOR_BLOCK_SIZE), m_bParsed(false)
{
    const QvResult res = CreateEComInstance(&CLSID_CXmlDocument, nullptr, &IID_IXmlDocument, m_spDocument.Receive());
    if (QV_FAILED(res) || !m_spDocument || QV_FAILED(m_spDocument->SetAllocator(&m_allocator)))
    {
        m_spDocument.Reset(nullptr);
    }
}

CSceParsedXmlDocument::~CSceParsedXmlDocument()
{
    if (m_spDocument)
    {
        // The tree lives in the allocator's blocks: drop it before the allocator goes.
        m_spDocument->DeleteRootElement();
        m_spDocument.Reset(nullptr);
    }
}

// After a success further calls are refused, so elements already handed out are not replaced by a
// second parse.
QvResult CSceParsedXmlDocument::Parse(const unsigned char* puData, unsigned int uSize)
{
    if (m_spDocument == nullptr || m_bParsed)
    {
        return resFE_INVALID_STATE;
    }
    QvResult res = m_spDocument->Parse(puData, uSize);
    m_bParsed = QV_SUCCEEDED(res);
    return res;
}

CXmlElement* CSceParsedXmlDocument::GetRootElement()
{
    return m_bParsed ? m_spDocument->GetRootElement() : nullptr;
}

// An element without a namespace never matches, whatever its name.
bool CSceParsedXmlDocument::IsElement(const CXmlElement* pElement, const char* pszNamespaceUri, const char* pszName)
{
    if (pElement == nullptr || pElement->GetName() == nullptr || strcmp(pElement->GetName(), pszName) != 0)
    {
        return false;
    }
    const SNamespace* pstNamespace = pElement->GetNamespace();
    return pstNamespace != nullptr && pstNamespace->pszUri != nullptr &&
           strcmp(pstNamespace->pszUri, pszNamespaceUri) == 0;
}

// If the lookup for "item" gives an "Item" element, IsElement rejects it and the search goes on
// among the siblings after it.
CXmlElement* CSceParsedXmlDocument::FirstChild(const CXmlElement* pParent, const char* pszNamespaceUri,
                                               const char* pszName)
{
    if (pParent == nullptr)
    {
        return nullptr;
    }
    CXmlElement* pChild = pParent->FindChildElement(pszNamespaceUri, pszName, 0);
    // The document may compare names without case: keep only exact matches.
    return pChild == nullptr || IsElement(pChild, pszNamespaceUri, pszName)
               ? pChild
               : NextSibling(pChild, pszNamespaceUri, pszName);
}

CXmlElement* CSceParsedXmlDocument::NextSibling(const CXmlElement* pElement, const char* pszNamespaceUri,
                                                const char* pszName)
{
    // Walking the sibling links keeps a list of n children linear.
    for (CXmlElement* pNext = pElement != nullptr ? pElement->GetNextSibling() : nullptr; pNext != nullptr;
         pNext = pNext->GetNextSibling())
    {
        if (IsElement(pNext, pszNamespaceUri, pszName))
        {
            return pNext;
        }
    }
    return nullptr;
}

// A null element gives null as well, so the result of FirstChild can be passed in unchecked.
const char* CSceParsedXmlDocument::GetAttribute(const CXmlElement* pElement, const char* pszName)
{
    const char* pszValue = nullptr;
    if (pElement == nullptr || QV_FAILED(pElement->GetAttribute(nullptr, pszName, pszValue)))
    {
        return nullptr;
    }
    return pszValue;
}
