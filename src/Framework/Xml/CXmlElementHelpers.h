// Pieces shared by the sources of CXmlElement: string matching under the document's case setting,
// the scoped document reference and the list of shadowed prefixes of a namespace lookup.
#pragma once

#include <string.h>

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvStringFormat.h"
#include "Framework/Xml/CXmlElement.h"
#include "Framework/Xml/IXmlDocument.h"

// The same pointer (both null included) matches; exactly one null does not; otherwise the texts
// are compared byte-wise or ignoring case.
inline bool XmlStringsMatch(const char* pszA, const char* pszB, bool bCaseSensitive)
{
    if (pszA == pszB)
    {
        return true;
    }
    if (pszA == nullptr || pszB == nullptr)
    {
        return false;
    }
    return (bCaseSensitive ? strcmp(pszA, pszB) : QvStringCaseCompare(pszA, pszB)) == 0;
}

// One reference on the element's document for the length of an operation.
class CXmlElement::CDocumentRef
{
public:
    explicit CDocumentRef(const CXmlElement& rElement)
    {
        IXmlDocument* pDocument = nullptr;
        rElement.GetXmlDocument(&pDocument);
        m_spDocument = AdoptShared(pDocument);
    }
    CDocumentRef(const CDocumentRef&) = delete;
    CDocumentRef& operator=(const CDocumentRef&) = delete;

    IXmlDocument* Get() const { return m_spDocument.Get(); }
    // Without a document names compare ignoring case.
    bool IsCaseSensitive() const { return m_spDocument != nullptr && m_spDocument->IsCaseSensitive(); }

private:
    CSharedPtr<IXmlDocument> m_spDocument;
};
