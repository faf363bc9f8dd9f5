// Pieces shared by the sources of CXmlElement: string matching under the document's case setting,
// the scoped document reference and the list of shadowed prefixes of a namespace lookup.
#pragma once

#include <string.h>

#include <new>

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
    explicit CDocumentRef(const CXmlElement& rElement) : m_pDocument(nullptr) { rElement.GetXmlDocument(&m_pDocument); }
    ~CDocumentRef()
    {
        if (m_pDocument != nullptr)
        {
            m_pDocument->ReleaseIfRef();
        }
    }
    CDocumentRef(const CDocumentRef&) = delete;
    CDocumentRef& operator=(const CDocumentRef&) = delete;

    IXmlDocument* Get() const { return m_pDocument; }
    // Without a document names compare ignoring case.
    bool IsCaseSensitive() const { return m_pDocument != nullptr && m_pDocument->IsCaseSensitive(); }

private:
    IXmlDocument* m_pDocument;
};

// Prefixes hidden from the ancestors during a lookup by URI. Room for 20 on the stack before the
// list moves to the heap.
class CXmlExcludedPrefixes
{
public:
    explicit CXmlExcludedPrefixes(bool bCaseSensitive)
        : m_bCaseSensitive(bCaseSensitive), m_bLost(false), m_uCount(0), m_uCapacity(uINLINE), m_ppszPrefixes(m_apszInline)
    {
    }
    ~CXmlExcludedPrefixes()
    {
        if (m_ppszPrefixes != m_apszInline)
        {
            delete[] m_ppszPrefixes;
        }
    }
    CXmlExcludedPrefixes(const CXmlExcludedPrefixes&) = delete;
    CXmlExcludedPrefixes& operator=(const CXmlExcludedPrefixes&) = delete;

    // When a prefix cannot be remembered for lack of memory, every prefix counts as hidden from
    // then on: the lookup fails rather than find a shadowed declaration.
    void Add(const char* pszPrefix)
    {
        if (m_bLost)
        {
            return;
        }
        if (m_uCount == m_uCapacity)
        {
            const char** ppszGrown = new (std::nothrow) const char*[m_uCapacity * 2];
            if (ppszGrown == nullptr)
            {
                m_bLost = true;
                return;
            }
            memcpy(ppszGrown, m_ppszPrefixes, m_uCount * sizeof(const char*));
            if (m_ppszPrefixes != m_apszInline)
            {
                delete[] m_ppszPrefixes;
            }
            m_ppszPrefixes = ppszGrown;
            m_uCapacity *= 2;
        }
        m_ppszPrefixes[m_uCount++] = pszPrefix;
    }

    bool Contains(const char* pszPrefix) const
    {
        if (m_bLost)
        {
            return true;
        }
        for (unsigned u = 0; u < m_uCount; ++u)
        {
            if (XmlStringsMatch(m_ppszPrefixes[u], pszPrefix, m_bCaseSensitive))
            {
                return true;
            }
        }
        return false;
    }

private:
    static constexpr unsigned uINLINE = 20;

    bool m_bCaseSensitive;
    bool m_bLost;
    unsigned m_uCount;
    unsigned m_uCapacity;
    const char** m_ppszPrefixes;
    const char* m_apszInline[uINLINE];
};
