/*
 * Implements one element of an XML tree whose strings, attribute records and elements live in
 * memory handed out by an IXmlDocument. A flag word says whether an element holds text or
 * children, and whether it links to a parent or, as a root, straight to the document. Changing
 * calls climb to the root for the document, pass it to helpers that do the work, and then notify
 * the patch manager and the document manager. Namespaces are held as pointers to declaration
 * records on the element or an ancestor, so those records must outlive their users. Serialize
 * walks the same structure recursively into a writer.
 */
#include "Framework/Xml/CXmlElement.h"

#include <limits.h>
#include <string.h>

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Xml/CXmlElementHelpers.h"
#include "Framework/Xml/CXmlNamespaceIndex.h"
#include "Framework/Xml/IXmlDocument.h"
#include "Framework/Xml/IXmlDocumentMgr.h"
#include "Framework/Xml/IXmlGenericWriter.h"
#include "Framework/Xml/IXmlPatchMgr.h"
#include "Framework/Xml/XmlTrace.h"

// The prefix is never written through this record: it is not owned by anyone.
const SNamespace g_stXmlGlobalNamespace = {0, "http://www.w3.org/XML/1998/namespace", const_cast<char*>("xml"),
                                           nullptr};

// Exists between InitializeCXmlElement and FinalizeCXmlElement; null before, after, and when
// initialization fails.
CVector<CXmlElement::SIdentificationInfo>* CXmlElement::ms_pvecstAnyOrder = nullptr;

// ---- Module ----

QvResult CXmlElement::InitializeCXmlElement()
{
    // Pair each call with FinalizeCXmlElement: the pointer is assigned without looking at a list
    // that may already be there.
    ms_pvecstAnyOrder = new (std::nothrow) CVector<SIdentificationInfo>;
    if (ms_pvecstAnyOrder == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    SIdentificationInfo stAny = {0, 0};
    QvResult res = ms_pvecstAnyOrder->Append(stAny);
    // A list without its single {0, 0} entry is not kept, so a failed start leaves the pointer
    // null and needs no cleanup.
    if (QV_FAILED(res))
    {
        delete ms_pvecstAnyOrder;
        ms_pvecstAnyOrder = nullptr;
    }
    return res;
}

QvResult CXmlElement::FinalizeCXmlElement()
{
    // Deleting null does nothing, so this may also run after a failed initialization or a second
    // time.
    delete ms_pvecstAnyOrder;
    ms_pvecstAnyOrder = nullptr;
    return resS_OK;
}

QvResult InitializeCXmlElement()
{
    return CXmlElement::InitializeCXmlElement();
}

QvResult FinalizeCXmlElement()
{
    return CXmlElement::FinalizeCXmlElement();
}

// ---- Construction and release ----

CXmlElement::CXmlElement(IXmlDocument* pDocument)
    : m_pszName(nullptr),
      m_pstNamespace(nullptr),
      m_pstNamespaceDeclarations(nullptr),
      m_pszValue(nullptr),
      m_pDocument(pDocument),
      m_uCharacteristics(eCONTENT_IS_VALUE),
      m_pstAttributes(nullptr),
      m_pNextSibling(nullptr),
      m_uUserValue(0),
      m_pstLastAttribute(nullptr),
      m_pstLastNamespaceDeclaration(nullptr),
      m_pNamespaceIndex(nullptr)
{
}

// Returns a detached element that is its own root and points straight at the document until Link
// gives it a parent. A null name, like exhausted memory, yields null, because SetNameHelper
// rejects it.
CXmlElement* CXmlElement::Allocate(IXmlDocument& rDocument, const char* pszName)
{
    unsigned char* puMemory = rDocument.AllocateMemory(sizeof(CXmlElement));
    if (puMemory == nullptr)
    {
        return nullptr;
    }
    // The constructor starts the element as a value element with null text, so a fresh element can
    // be released or given a value without further setup.
    CXmlElement* pElement = new (puMemory) CXmlElement(&rDocument);
    if (QV_FAILED(pElement->SetNameHelper(rDocument, pszName)))
    {
        pElement->~CXmlElement();
        rDocument.ReleaseMemory(puMemory);
        return nullptr;
    }
    return pElement;
}

// Frees the element and everything below it, recursing once per tree level. It does not unlink:
// the caller must already have taken the element out of its parent's list, as DeleteChildren and
// DeleteHelper do. The pointer is dead afterwards.
void CXmlElement::ReleaseTree(IXmlDocument& rDocument)
{
    if ((m_uCharacteristics & eNAME_IS_ALLOCATED) != 0)
    {
        rDocument.ReleaseString(const_cast<char*>(m_pszName));
    }
    m_pszName = nullptr;
    // Descendants and attributes may point to namespace records declared here, so they go before
    // the declarations do.
    ReleaseContent(rDocument);
    ReleaseAttributes(rDocument);
    ReleaseDeclarations(rDocument);
    // The object was built with placement new in document memory, so the destructor runs by hand
    // and the block goes back to the document, not to operator delete.
    this->~CXmlElement();
    rDocument.ReleaseMemory(reinterpret_cast<unsigned char*>(this));
}

// Both branches end in the same state, a value element with null text: directly here for text,
// through DeleteChildren for child elements.
void CXmlElement::ReleaseContent(IXmlDocument& rDocument)
{
    if (IsValueElement())
    {
        rDocument.ReleaseString(m_pszValue);
        m_pszValue = nullptr;
        return;
    }
    DeleteChildren(rDocument);
}

// Sends no event for the children it removes; a caller that wants observers told has to notify for
// the element as a whole.
void CXmlElement::DeleteChildren(IXmlDocument& rDocument)
{
    if (IsValueElement())
    {
        return;
    }
    // One by one from the first, so that the tree stays linked while each goes.
    while (m_pFirstChild != nullptr)
    {
        CXmlElement* pChild = m_pFirstChild;
        m_pFirstChild = pChild->m_pNextSibling;
        pChild->ReleaseTree(rDocument);
    }
    // Back to the value state with a null pointer, so that SetValueHelper finds no old buffer to
    // reuse and Link starts a new child list.
    m_uCharacteristics |= eCONTENT_IS_VALUE;
    m_pszValue = nullptr;
}

void CXmlElement::ReleaseAttributes(IXmlDocument& rDocument)
{
    while (m_pstAttributes != nullptr)
    {
        SAttribute* pstAttribute = m_pstAttributes;
        m_pstAttributes = pstAttribute->pstNext;
        // A name found in the document's dictionary carries no flag and belongs to the dictionary;
        // a copied name belongs to the attribute and is returned here.
        if ((pstAttribute->uFlags & SAttribute::eNAME_IS_ALLOCATED) != 0)
        {
            rDocument.ReleaseString(const_cast<char*>(pstAttribute->pszName));
        }
        rDocument.ReleaseString(pstAttribute->pszValue);
        rDocument.ReleaseMemory(reinterpret_cast<unsigned char*>(pstAttribute));
    }
    // The tail must be cleared with the list, or the next AppendAttributeHelper would write
    // through a freed record.
    m_pstLastAttribute = nullptr;
}

// The URI is freed by flag but the prefix without one, so the record must come from this
// document's memory. The shared g_stXmlGlobalNamespace must not be passed here.
void CXmlElement::FreeNamespace(IXmlDocument& rDocument, SNamespace* pstNamespace)
{
    if ((pstNamespace->uFlags & SNamespace::eURI_IS_ALLOCATED) != 0)
    {
        rDocument.ReleaseString(const_cast<char*>(pstNamespace->pszUri));
    }
    rDocument.ReleaseString(pstNamespace->pszPrefix);
    rDocument.ReleaseMemory(reinterpret_cast<unsigned char*>(pstNamespace));
}

void CXmlElement::ReleaseDeclarations(IXmlDocument& rDocument)
{
    while (m_pstNamespaceDeclarations != nullptr)
    {
        SNamespace* pstNamespace = m_pstNamespaceDeclarations;
        m_pstNamespaceDeclarations = pstNamespace->pstNext;
        FreeNamespace(rDocument, pstNamespace);
    }
    m_pstLastNamespaceDeclaration = nullptr;
    // The index entries point at the records just freed, so it goes with them. It is an ordinary
    // heap object, unlike the records. With a null index, lookups treat this element as declaring
    // nothing.
    delete m_pNamespaceIndex;
    m_pNamespaceIndex = nullptr;
}

// ---- Reading ----

const char* CXmlElement::GetValue() const
{
    // Null has two meanings: an element with no text, or one that holds child elements.
    return IsValueElement() ? m_pszValue : nullptr;
}

// Counts by walking the sibling list, so calling it as a loop condition makes the loop quadratic.
unsigned CXmlElement::GetNumChildElement() const
{
    unsigned uCount = 0;
    for (const CXmlElement* pChild = GetFirstChild(); pChild != nullptr; pChild = pChild->m_pNextSibling)
    {
        ++uCount;
    }
    return uCount;
}

// The index is zero-based and walks the list: with three children, 2 gives the last and 3 gives
// null.
CXmlElement* CXmlElement::GetChildElement(unsigned uIndex) const
{
    if (IsValueElement())
    {
        QvTrace2(0, &g_stFrameworkXmlElement,
                 "CXmlElement(%p)::GetChildElement- cannot get child element, element contains a value.", this);
        return nullptr;
    }
    CXmlElement* pChild = m_pFirstChild;
    while (pChild != nullptr && uIndex != 0)
    {
        pChild = pChild->m_pNextSibling;
        --uIndex;
    }
    return pChild;
}

// Null marks a root. The link is read as a parent only while the flag is set, since a root keeps
// its document there instead.
CXmlElement* CXmlElement::GetParentElement() const
{
    return (m_uCharacteristics & eLINK_TO_DOC_IS_PARENT) != 0 ? m_pParent : nullptr;
}

const CXmlElement* CXmlElement::GetRoot() const
{
    const CXmlElement* pElement = this;
    while ((pElement->m_uCharacteristics & eLINK_TO_DOC_IS_PARENT) != 0)
    {
        pElement = pElement->m_pParent;
    }
    return pElement;
}

// Only the root's document link is consulted, so this costs one step per level. That is why
// helpers take the document as a parameter instead of looking it up again.
IXmlDocument* CXmlElement::GetLinkedDocument() const
{
    return GetRoot()->m_pDocument;
}

// Hands out a counted reference through AddIfRef, which the caller must give back. A null out
// pointer is ignored; a root without a document stores null.
void CXmlElement::GetXmlDocument(IXmlDocument** ppDocument) const
{
    if (ppDocument == nullptr)
    {
        return;
    }
    *ppDocument = GetLinkedDocument();
    if (*ppDocument == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement, "CXmlElement(%p)::GetXmlDocument- the root element has no document.",
                 this);
        return;
    }
    (*ppDocument)->AddIfRef();
}

// uOccurrence counts matches from zero, not children: among children a, b, a, asking for "a" with
// occurrence 1 returns the third child.
CXmlElement* CXmlElement::FindChildElement(const char* pszNamespaceUri, const char* pszName, unsigned uOccurrence) const
{
    if (pszName == nullptr || IsValueElement())
    {
        return nullptr;
    }
    CDocumentRef document(*this);
    const bool bCaseSensitive = document.IsCaseSensitive();
    for (CXmlElement* pChild = m_pFirstChild; pChild != nullptr; pChild = pChild->m_pNextSibling)
    {
        // Namespaces are compared by URI text, not by record, because two declarations may bind
        // different prefixes to the same URI.
        const char* pszChildUri = pChild->m_pstNamespace != nullptr ? pChild->m_pstNamespace->pszUri : nullptr;
        if (XmlStringsMatch(pszNamespaceUri, pszChildUri, bCaseSensitive) &&
            XmlStringsMatch(pszName, pChild->m_pszName, bCaseSensitive))
        {
            if (uOccurrence == 0)
            {
                return pChild;
            }
            --uOccurrence;
        }
    }
    return nullptr;
}

namespace
{
// Counts attributes visited by FindAttribute on this thread. Nothing resets it, so a cost is the
// difference between two readings: finding the third attribute adds 3, a miss among five adds 5.
thread_local uint64_t t_uAttributeSearchSteps = 0;
}  // namespace

uint64_t CXmlElement::AttributeSearchSteps()
{
    return t_uAttributeSearchSteps;
}

// Scans in list order and returns the first match. The record is writable although the method is
// const; SetAttribute relies on that to replace the value.
SAttribute* CXmlElement::FindAttribute(const char* pszNamespaceUri, const char* pszName, bool bCaseSensitive) const
{
    for (SAttribute* pstAttribute = m_pstAttributes; pstAttribute != nullptr; pstAttribute = pstAttribute->pstNext)
    {
        ++t_uAttributeSearchSteps;
        const char* pszUri = pstAttribute->pstNamespace != nullptr ? pstAttribute->pstNamespace->pszUri : nullptr;
        if (XmlStringsMatch(pszNamespaceUri, pszUri, bCaseSensitive) &&
            XmlStringsMatch(pszName, pstAttribute->pszName, bCaseSensitive))
        {
            return pstAttribute;
        }
    }
    return nullptr;
}

// On success the caller gets the attribute's own buffer, not a copy: SetAttribute may overwrite or
// free it, and releasing the element frees it. A null name is handled as no match, and the output
// is null on failure.
QvResult CXmlElement::GetAttribute(const char* pszNamespaceUri, const char* pszName, const char*& rpszValue) const
{
    rpszValue = nullptr;
    SAttribute* pstAttribute = nullptr;
    if (pszName != nullptr)
    {
        CDocumentRef document(*this);
        pstAttribute = FindAttribute(pszNamespaceUri, pszName, document.IsCaseSensitive());
    }
    if (pstAttribute == nullptr)
    {
        QvTrace4(0, &g_stFrameworkXmlElement,
                 "CXmlElement(%p)::GetAttribute-No attribute matches the current namespace and/or name.", this);
        return resFE_FAIL;
    }
    rpszValue = pstAttribute->pszValue;
    return resS_OK;
}

// ---- Namespace lookups ----

const SNamespace* CXmlElement::GetNamespaceByPrefix(const char* pszPrefix) const
{
    CDocumentRef document(*this);
    return FindNamespaceByPrefix(pszPrefix, document.IsCaseSensitive());
}

// Searches this element first and then each ancestor, so the nearest declaration wins. A null
// prefix asks for the default namespace.
const SNamespace* CXmlElement::FindNamespaceByPrefix(const char* pszPrefix, bool bCaseSensitive) const
{
    for (const CXmlElement* pElement = this; pElement != nullptr; pElement = pElement->GetParentElement())
    {
        if (const SNamespace* pstNamespace = pElement->FindOwnDeclaration(pszPrefix, bCaseSensitive))
        {
            return pstNamespace;
        }
    }
    // The built-in xml prefix needs no declaration. It is tried after the climb, so a declaration
    // of that prefix in the tree takes precedence.
    if (pszPrefix != nullptr && XmlStringsMatch(pszPrefix, g_stXmlGlobalNamespace.pszPrefix, bCaseSensitive))
    {
        return &g_stXmlGlobalNamespace;
    }
    return nullptr;
}

// Looks at this element alone. The entries from the index are candidates, compared again under the
// caller's case rule, and the first match wins when a prefix is declared twice.
const SNamespace* CXmlElement::FindOwnDeclaration(const char* pszPrefix, bool bCaseSensitive) const
{
    const CXmlNamespaceIndex::CEntries* pEntries =
        m_pNamespaceIndex != nullptr ? m_pNamespaceIndex->WithPrefix(pszPrefix) : nullptr;
    if (pEntries == nullptr)
    {
        return nullptr;
    }
    for (const CXmlNamespaceIndex::SEntry& rEntry : *pEntries)
    {
        if (XmlStringsMatch(rEntry.pstNamespace->pszPrefix, pszPrefix, bCaseSensitive))
        {
            return rEntry.pstNamespace;
        }
    }
    return nullptr;
}

// Tells whether this element binds the prefix to a different URI in a declaration whose order is
// below uBefore. FindNamespaceByUri uses it to learn whether a declaration it found is hidden.
bool CXmlElement::RebindsPrefix(const char* pszPrefix, const char* pszNamespaceUri, unsigned uBefore,
                                bool bCaseSensitive) const
{
    const CXmlNamespaceIndex::CEntries* pEntries =
        m_pNamespaceIndex != nullptr ? m_pNamespaceIndex->WithPrefix(pszPrefix) : nullptr;
    if (pEntries == nullptr)
    {
        return false;
    }
    for (const CXmlNamespaceIndex::SEntry& rEntry : *pEntries)
    {
        // Stopping here relies on the entries being in ascending declaration order. With uBefore
        // 2, declarations 0 and 1 are examined and 2 ends the search.
        if (rEntry.uOrder >= uBefore)
        {
            break;
        }
        if (XmlStringsMatch(rEntry.pstNamespace->pszPrefix, pszPrefix, bCaseSensitive) &&
            !XmlStringsMatch(rEntry.pstNamespace->pszUri, pszNamespaceUri, bCaseSensitive))
        {
            // A repeated binding to the same URI hides nothing; a differing one does.
            return true;
        }
    }
    return false;
}

const SNamespace* CXmlElement::GetNamespaceByUri(const char* pszNamespaceUri) const
{
    if (pszNamespaceUri == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement, "CXmlElement(%p)::GetNamespaceByUri- no namespace URI given.", this);
        return nullptr;
    }
    CDocumentRef document(*this);
    return FindNamespaceByUri(pszNamespaceUri, false, document.IsCaseSensitive());
}

// Finds a declaration whose prefix still means this URI when seen from this element. If a parent
// binds p to u1 and this element binds p to u2, looking up u1 skips the parent's p, because
// writing p here would mean u2. Another prefix for u1 would still be accepted. The result is a
// pointer into the tree, not a copy.
const SNamespace* CXmlElement::FindNamespaceByUri(const char* pszNamespaceUri, bool bForAttribute,
                                                  bool bCaseSensitive) const
{
    if (pszNamespaceUri == nullptr)
    {
        return nullptr;
    }
    for (const CXmlElement* pElement = this; pElement != nullptr; pElement = pElement->GetParentElement())
    {
        const CXmlNamespaceIndex::CEntries* pCandidates =
            pElement->m_pNamespaceIndex != nullptr ? pElement->m_pNamespaceIndex->WithUri(pszNamespaceUri) : nullptr;
        if (pCandidates == nullptr)
        {
            continue;
        }
        for (const CXmlNamespaceIndex::SEntry& rCandidate : *pCandidates)
        {
            const SNamespace* pstCandidate = rCandidate.pstNamespace;
            // An attribute never takes the default namespace.
            if (!XmlStringsMatch(pstCandidate->pszUri, pszNamespaceUri, bCaseSensitive) ||
                (bForAttribute && pstCandidate->pszPrefix == nullptr))
            {
                continue;
            }
            // The prefix may be bound to another URI earlier on the same element or on a nearer
            // one, which hides this declaration.
            bool bHidden =
                pElement->RebindsPrefix(pstCandidate->pszPrefix, pszNamespaceUri, rCandidate.uOrder, bCaseSensitive);
            // Checks the elements from this one up to, but not including, the declaring one.
            // UINT_MAX as the limit makes all of their declarations count, whatever their order.
            for (const CXmlElement* pNear = this; !bHidden && pNear != pElement; pNear = pNear->GetParentElement())
            {
                bHidden = pNear->RebindsPrefix(pstCandidate->pszPrefix, pszNamespaceUri, UINT_MAX, bCaseSensitive);
            }
            if (!bHidden)
            {
                return pstCandidate;
            }
        }
    }
    // Reached when no usable declaration was found. The built-in record has a prefix, so it serves
    // attributes as well as elements.
    if (XmlStringsMatch(pszNamespaceUri, g_stXmlGlobalNamespace.pszUri, bCaseSensitive))
    {
        return &g_stXmlGlobalNamespace;
    }
    return nullptr;
}

// ---- Strings ----

const char* CXmlElement::InternString(IXmlDocument& rDocument, const char* pszText, bool& rbAllocated)
{
    // Prefers the dictionary's shared string over a copy; an index at or past the size means not
    // found. rbAllocated turns true even if the copy fails, so callers must also test the returned
    // pointer for null.
    const CVector<const char*>* pvecDictionary = rDocument.GetDictionary();
    if (pvecDictionary != nullptr)
    {
        unsigned uIndex = pvecDictionary->FindSorted(pszText);
        if (uIndex < pvecDictionary->GetSize())
        {
            rbAllocated = false;
            return *pvecDictionary->GetAt(uIndex);
        }
    }
    char* pszCopy = nullptr;
    rDocument.AllocateString(pszCopy, pszText);
    rbAllocated = true;
    return pszCopy;
}

// Stores the name as a shared dictionary pointer, in the existing buffer, or as a new copy, and
// keeps eNAME_IS_ALLOCATED in step, since ReleaseTree decides by that flag whether to free it. On
// failure the old name stays.
QvResult CXmlElement::SetNameHelper(IXmlDocument& rDocument, const char* pszName)
{
    if (pszName == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Remembers who owns the current name before the pointer and flag change. A dictionary string
    // must be neither freed nor overwritten, since others may share it.
    const bool bOwned = (m_uCharacteristics & eNAME_IS_ALLOCATED) != 0;
    const CVector<const char*>* pvecDictionary = rDocument.GetDictionary();
    if (pvecDictionary != nullptr)
    {
        unsigned uIndex = pvecDictionary->FindSorted(pszName);
        if (uIndex < pvecDictionary->GetSize())
        {
            if (bOwned)
            {
                rDocument.ReleaseString(const_cast<char*>(m_pszName));
            }
            // The old buffer may already be gone and pszName may have pointed into it, so the name
            // is taken from the dictionary entry.
            m_pszName = *pvecDictionary->GetAt(uIndex);
            m_uCharacteristics &= ~eNAME_IS_ALLOCATED;
            return resS_OK;
        }
    }
    const size_t uNewLength = strlen(pszName);
    // Reuses an owned buffer that is long enough: "address" can become "addr" in place. Length is
    // measured from the current text, not the original allocation, so going back to "address" then
    // allocates again. memmove allows pszName to lie inside the old name.
    if (bOwned && m_pszName != nullptr && strlen(m_pszName) >= uNewLength)
    {
        memmove(const_cast<char*>(m_pszName), pszName, uNewLength + 1);
        return resS_OK;
    }
    char* pszCopy = nullptr;
    rDocument.AllocateString(pszCopy, pszName);
    if (pszCopy == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // Freed after the copy succeeded, both to keep the old name on failure and because pszName may
    // point into it.
    if (bOwned)
    {
        rDocument.ReleaseString(const_cast<char*>(m_pszName));
    }
    m_pszName = pszCopy;
    m_uCharacteristics |= eNAME_IS_ALLOCATED;
    return resS_OK;
}

// Replaces text or a whole child list with new text; null leaves the element empty. If the copy
// cannot be made, the old content is untouched.
QvResult CXmlElement::SetValueHelper(IXmlDocument& rDocument, const char* pszValue)
{
    // Text of equal or smaller length is written over the old: "12345" becomes "42" without
    // allocating. An element with children has no such buffer and takes the path below.
    if (pszValue != nullptr && IsValueElement() && m_pszValue != nullptr && strlen(m_pszValue) >= strlen(pszValue))
    {
        memmove(m_pszValue, pszValue, strlen(pszValue) + 1);
        return resS_OK;
    }
    // The copy is made before the old content goes: the new text may lie inside it.
    char* pszCopy = nullptr;
    if (pszValue != nullptr)
    {
        rDocument.AllocateString(pszCopy, pszValue);
        if (pszCopy == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
    }
    ReleaseContent(rDocument);
    m_uCharacteristics |= eCONTENT_IS_VALUE;
    m_pszValue = pszCopy;
    return resS_OK;
}

// ---- Changing ----

void CXmlElement::NotifyElementChanged(IXmlDocument& rDocument, CXmlElement* pElement, PFNElementEvent pfnEvent)
{
    // The patch manager hears the specific event, chosen by the member pointer, before the
    // document manager hears the general one. Either manager may be absent.
    IXmlPatchMgr* pPatchMgr = rDocument.GetPatchManager();
    if (pPatchMgr != nullptr)
    {
        (pPatchMgr->*pfnEvent)(&rDocument, pElement);
    }
    NotifyDocumentChanged(rDocument);
}

void CXmlElement::NotifyDocumentChanged(IXmlDocument& rDocument)
{
    IXmlDocumentMgr* pManager = rDocument.GetDocumentManager();
    if (pManager != nullptr)
    {
        pManager->EvDocumentChanged(&rDocument);
    }
}

// bNotify false changes the name without telling either manager. A failed copy leaves the old name
// and sends nothing.
QvResult CXmlElement::PrivateSetName(const char* pszName, bool bNotify)
{
    if (pszName == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement, "CXmlElement(%p)::PrivateSetName- the name cannot be NULL.", this);
        return resFE_INVALID_ARGUMENT;
    }
    CDocumentRef document(*this);
    if (document.Get() == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement, "CXmlElement(%p)::PrivateSetName- no document.", this);
        return resFE_INVALID_STATE;
    }
    QvResult res = SetNameHelper(*document.Get(), pszName);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stFrameworkXmlElement, "CXmlElement(%p)::PrivateSetName- cannot copy the name.", this);
        return res;
    }
    if (bNotify)
    {
        NotifyElementChanged(*document.Get(), this, &IXmlPatchMgr::EvElementRenamed);
    }
    return resS_OK;
}

// Keeps a pointer to the declaration found, so that record must stay alive while the element uses
// it. A null URI finds nothing and is refused, so this cannot clear a namespace. A missing
// document merely suppresses the notice here, unlike in PrivateSetName.
QvResult CXmlElement::PrivateSetNamespace(const char* pszNamespaceUri, bool bNotify)
{
    CDocumentRef document(*this);
    const SNamespace* pstNamespace = FindNamespaceByUri(pszNamespaceUri, false, document.IsCaseSensitive());
    if (pstNamespace == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement, "CXmlElement(%p)::PrivateSetNamespace- namespace is not defined!", this);
        return resFE_INVALID_ARGUMENT;
    }
    m_pstNamespace = pstNamespace;
    if (bNotify && document.Get() != nullptr)
    {
        // The namespace is part of the qualified name, so its change is reported with the same
        // event as a rename.
        NotifyElementChanged(*document.Get(), this, &IXmlPatchMgr::EvElementRenamed);
    }
    return resS_OK;
}

// Any child elements are dropped in favour of the text, and observers receive a single value event
// for the whole replacement.
QvResult CXmlElement::PrivateSetValue(const char* pszValue, bool bNotify)
{
    CDocumentRef document(*this);
    if (document.Get() == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement, "CXmlElement(%p)::PrivateSetValue- no document.", this);
        return resFE_INVALID_STATE;
    }
    QvResult res = SetValueHelper(*document.Get(), pszValue);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stFrameworkXmlElement, "CXmlElement(%p)::PrivateSetValue- cannot copy the value.", this);
        return res;
    }
    if (bNotify)
    {
        NotifyElementChanged(*document.Get(), this, &IXmlPatchMgr::EvValueChanged);
    }
    return resS_OK;
}

// Updates the first matching attribute or appends a new one, so that repeated calls with one name
// keep one attribute.
QvResult CXmlElement::SetAttribute(const char* pszNamespaceUri, const char* pszName, const char* pszValue)
{
    CDocumentRef document(*this);
    if (document.Get() == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement, "CXmlElement(%p)::SetAttribute- no document.", this);
        return resFE_INVALID_STATE;
    }
    IXmlDocument& rDocument = *document.Get();
    SAttribute* pstAttribute =
        pszName != nullptr ? FindAttribute(pszNamespaceUri, pszName, rDocument.IsCaseSensitive()) : nullptr;
    // A null name also lands here, leaving AppendAttributeHelper to reject it together with a null
    // value.
    if (pstAttribute == nullptr)
    {
        return AppendAttributeHelper(rDocument, pszNamespaceUri, pszName, pszValue, true);
    }
    if (pszValue == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement,
                 "CXmlElement(%p)::InternalUpdateAttribute- the attribute must have a value (%p).", this, pszValue);
        return resFE_INVALID_ARGUMENT;
    }
    const size_t uNewLength = strlen(pszValue);
    // Overwrites in place when the new text fits, as "100" to "20" does. Pointers obtained earlier
    // from GetAttribute then show the new text.
    if (strlen(pstAttribute->pszValue) >= uNewLength)
    {
        memmove(pstAttribute->pszValue, pszValue, uNewLength + 1);
    }
    else
    {
        char* pszCopy = nullptr;
        rDocument.AllocateString(pszCopy, pszValue);
        if (pszCopy == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        // The old value goes after the copy is complete, since pszValue may point into it and a
        // failed allocation must leave it intact.
        rDocument.ReleaseString(pstAttribute->pszValue);
        pstAttribute->pszValue = pszCopy;
    }
    IXmlPatchMgr* pPatchMgr = rDocument.GetPatchManager();
    if (pPatchMgr != nullptr)
    {
        // Passes the stored strings, so the handler sees the state after the update.
        pPatchMgr->EvAttributeUpdated(&rDocument, this, pstAttribute->pstNamespace, pstAttribute->pszName,
                                      pstAttribute->pszValue);
    }
    NotifyDocumentChanged(rDocument);
    return resS_OK;
}

QvResult CXmlElement::PrivateAppendAttribute(const char* pszNamespaceUri, const char* pszName, const char* pszValue,
                                             bool bNotify)
{
    CDocumentRef document(*this);
    if (document.Get() == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement, "CXmlElement(%p)::PrivateAppendAttribute- no document.", this);
        return resFE_INVALID_STATE;
    }
    return AppendAttributeHelper(*document.Get(), pszNamespaceUri, pszName, pszValue, bNotify);
}

// Adds at the end, which keeps attributes in insertion order for Serialize. It does not look for
// an existing attribute of the same name; SetAttribute does that first. Nothing is linked until
// all allocations have succeeded.
QvResult CXmlElement::AppendAttributeHelper(IXmlDocument& rDocument, const char* pszNamespaceUri, const char* pszName,
                                            const char* pszValue, bool bNotify)
{
    if (pszName == nullptr || pszValue == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement,
                 "CXmlElement(%p)::PrivateAppendAttribute- The attribute name (%p) and value (%p) must not be NULL.",
                 this, pszName, pszValue);
        return resFE_INVALID_ARGUMENT;
    }
    const SNamespace* pstNamespace = nullptr;
    if (pszNamespaceUri != nullptr)
    {
        // Passing true rules out declarations without a prefix: if u is bound solely as the
        // default namespace, an element may use it but an attribute is refused.
        pstNamespace = FindNamespaceByUri(pszNamespaceUri, true, rDocument.IsCaseSensitive());
        if (pstNamespace == nullptr)
        {
            QvTrace2(0, &g_stFrameworkXmlElement,
                     "CXmlElement(%p)::PrivateAppendAttribute- The specified namespace (\"%s\") is not declared.", this,
                     pszNamespaceUri);
            return resFE_INVALID_ARGUMENT;
        }
    }
    unsigned char* puMemory = rDocument.AllocateMemory(sizeof(SAttribute));
    if (puMemory == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // Both strings start as null, so the shared failure path below can tell what was obtained.
    SAttribute* pstAttribute = new (puMemory) SAttribute{pstNamespace, 0, nullptr, nullptr, nullptr};
    bool bAllocated = false;
    pstAttribute->pszName = InternString(rDocument, pszName, bAllocated);
    if (bAllocated)
    {
        pstAttribute->uFlags |= SAttribute::eNAME_IS_ALLOCATED;
    }
    rDocument.AllocateString(pstAttribute->pszValue, pszValue);
    if (pstAttribute->pszName == nullptr || pstAttribute->pszValue == nullptr)
    {
        if (bAllocated)
        {
            rDocument.ReleaseString(const_cast<char*>(pstAttribute->pszName));
        }
        rDocument.ReleaseString(pstAttribute->pszValue);
        rDocument.ReleaseMemory(puMemory);
        return resFE_OUT_OF_MEMORY;
    }
    // The tail pointer avoids walking the list on each append; it is null exactly when the list is
    // empty.
    if (m_pstLastAttribute != nullptr)
    {
        m_pstLastAttribute->pstNext = pstAttribute;
    }
    else
    {
        m_pstAttributes = pstAttribute;
    }
    m_pstLastAttribute = pstAttribute;
    if (bNotify)
    {
        IXmlPatchMgr* pPatchMgr = rDocument.GetPatchManager();
        if (pPatchMgr != nullptr)
        {
            pPatchMgr->EvAttributeAppended(&rDocument, this, pstNamespace, pstAttribute->pszName,
                                           pstAttribute->pszValue);
        }
        NotifyDocumentChanged(rDocument);
    }
    return resS_OK;
}

// ---- Creation, linking and deletion ----

void CXmlElement::Link(CXmlElement* pNew, ECreatePosition ePosition, IXmlDocument& rDocument)
{
    // pNew must be detached with a null m_pNextSibling, as Allocate leaves it: the branches that
    // append at the end do not set that field. Sibling positions also need this element to have a
    // parent, which CreateHelper has checked.
    CXmlElement* pParent = nullptr;
    switch (ePosition)
    {
    case eFIRST_CHILD:
    case eLAST_CHILD:
    {
        pParent = this;
        // An element holds either text or children, so the first child discards the text. The flag
        // is cleared and the list emptied before m_pFirstChild is read below.
        if (IsValueElement())
        {
            rDocument.ReleaseString(m_pszValue);
            m_uCharacteristics &= ~eCONTENT_IS_VALUE;
            m_pFirstChild = nullptr;
        }
        // In an empty list first and last are the same place, so the loop below can count on at
        // least one child.
        if (ePosition == eFIRST_CHILD || m_pFirstChild == nullptr)
        {
            pNew->m_pNextSibling = m_pFirstChild;
            m_pFirstChild = pNew;
        }
        else
        {
            // No tail is kept for children, so adding many at the end costs a full walk each time.
            CXmlElement* pLast = m_pFirstChild;
            while (pLast->m_pNextSibling != nullptr)
            {
                pLast = pLast->m_pNextSibling;
            }
            pLast->m_pNextSibling = pNew;
        }
        break;
    }
    case eFIRST_SIBLING:
        pParent = GetParentElement();
        QvAssert(pParent != nullptr);
        pNew->m_pNextSibling = pParent->m_pFirstChild;
        pParent->m_pFirstChild = pNew;
        break;
    case ePREVIOUS_SIBLING:
        pParent = GetParentElement();
        QvAssert(pParent != nullptr);
        if (pParent->m_pFirstChild == this)
        {
            pParent->m_pFirstChild = pNew;
        }
        else
        {
            CXmlElement* pPrevious = pParent->m_pFirstChild;
            // Siblings are linked forward only, so the predecessor is found from the parent's
            // first child. The loop ends because this element is in that list.
            while (pPrevious->m_pNextSibling != this)
            {
                pPrevious = pPrevious->m_pNextSibling;
            }
            pPrevious->m_pNextSibling = pNew;
        }
        pNew->m_pNextSibling = this;
        break;
    case eNEXT_SIBLING:
        pParent = GetParentElement();
        QvAssert(pParent != nullptr);
        pNew->m_pNextSibling = m_pNextSibling;
        m_pNextSibling = pNew;
        break;
    case eLAST_SIBLING:
    {
        pParent = GetParentElement();
        QvAssert(pParent != nullptr);
        // The last sibling lies at or after this element, so the walk can start here instead of at
        // the parent's first child.
        CXmlElement* pLast = this;
        while (pLast->m_pNextSibling != nullptr)
        {
            pLast = pLast->m_pNextSibling;
        }
        pLast->m_pNextSibling = pNew;
        break;
    }
    }
    // The link and its flag change together: GetRoot follows m_pParent when the flag is set and
    // would otherwise stop at the new element.
    pNew->m_pParent = pParent;
    pNew->m_uCharacteristics |= eLINK_TO_DOC_IS_PARENT;
}

CXmlElement* CXmlElement::PrivateCreateElement(const char* pszNamespaceUri, const char* pszName, const char* pszValue,
                                               ECreatePosition ePosition, bool bNotify)
{
    CDocumentRef document(*this);
    if (document.Get() == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement, "CXmlElement(%p)::PrivateCreateElement- no document.", this);
        return nullptr;
    }
    return CreateHelper(*document.Get(), pszNamespaceUri, pszName, pszValue, ePosition, bNotify);
}

// Checks name, position, parent and namespace before allocating, then fills the element and links
// it last. Thus a failure leaves the tree as it was and returns null.
CXmlElement* CXmlElement::CreateHelper(IXmlDocument& rDocument, const char* pszNamespaceUri, const char* pszName,
                                       const char* pszValue, ECreatePosition ePosition, bool bNotify)
{
    if (pszName == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement,
                 "CXmlElement(%p)::PrivateCreateElement- Cannot create child element, name cannot be NULL.", this);
        return nullptr;
    }
    // The unsigned comparison rejects negative values as well as ones past eLAST_CHILD. Link has
    // no default branch and depends on this check.
    if (static_cast<unsigned>(ePosition) > eLAST_CHILD)
    {
        QvTrace2(0, &g_stFrameworkXmlElement, "CXmlElement(%p)::PrivateCreateElement- unknown position %u.", this,
                 static_cast<unsigned>(ePosition));
        return nullptr;
    }
    // Relies on the enumeration order, with the child positions from eFIRST_CHILD onwards and the
    // sibling positions before them. A root has no parent and therefore cannot gain a sibling.
    CXmlElement* pFutureParent = ePosition >= eFIRST_CHILD ? this : GetParentElement();
    if (pFutureParent == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement,
                 "CXmlElement(%p)::PrivateCreateElement- This method cannot be called for a new sibling of a root "
                 "element.",
                 this);
        return nullptr;
    }
    const SNamespace* pstNamespace = nullptr;
    if (pszNamespaceUri != nullptr)
    {
        // Resolved from the future parent because the new element is not linked yet. For a sibling
        // position, declarations on this element are out of scope and must not be used.
        pstNamespace = pFutureParent->FindNamespaceByUri(pszNamespaceUri, false, rDocument.IsCaseSensitive());
        if (pstNamespace == nullptr)
        {
            QvTrace2(0, &g_stFrameworkXmlElement,
                     "CXmlElement(%p)::PrivateCreateElement- undeclared namespace is specified (%p).", this,
                     pszNamespaceUri);
            return nullptr;
        }
    }
    CXmlElement* pNew = Allocate(rDocument, pszName);
    if (pNew == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement, "CXmlElement(%p)::PrivateCreateElement- cannot allocate the element.",
                 this);
        return nullptr;
    }
    pNew->m_pstNamespace = pstNamespace;
    // Done before Link, so that a failure can release the element without unlinking it and without
    // any event having been sent.
    if (pszValue != nullptr && QV_FAILED(pNew->SetValueHelper(rDocument, pszValue)))
    {
        QvTrace2(0, &g_stFrameworkXmlElement, "CXmlElement(%p)::PrivateCreateElement- cannot copy the value.", this);
        pNew->ReleaseTree(rDocument);
        return nullptr;
    }
    Link(pNew, ePosition, rDocument);
    if (bNotify)
    {
        // Sent once the element is linked and has its name, namespace and value, so a handler can
        // inspect it in place.
        NotifyElementChanged(rDocument, pNew, &IXmlPatchMgr::EvElementCreated);
    }
    return pNew;
}

// The root is refused because DeleteHelper needs a parent to unlink from. After success the
// element no longer exists and the caller must drop its pointer.
QvResult CXmlElement::Delete()
{
    CDocumentRef document(*this);
    if (document.Get() == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement, "CXmlElement(%p)::PrivateDelete- no document.", this);
        return resFE_INVALID_STATE;
    }
    if (GetParentElement() == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlElement,
                 "CXmlElement(%p)::PrivateDelete- this is the root element; it cannot be deleted by this method.",
                 this);
        return resFE_REFUSED;
    }
    DeleteHelper(*document.Get(), true);
    return resS_OK;
}

// Works in a fixed order: unlink, tell the patch manager, free, tell the document manager.
void CXmlElement::DeleteHelper(IXmlDocument& rDocument, bool bNotify)
{
    CXmlElement* pParent = GetParentElement();
    QvAssert(pParent != nullptr);
    if (pParent == nullptr)
    {
        return;
    }
    // Records the zero-based position held before unlinking, so the event can say where the
    // element was: for the third child it is 2.
    uint32_t uIndex = 0;
    CXmlElement* pPrevious = nullptr;
    for (CXmlElement* pChild = pParent->m_pFirstChild; pChild != this; pChild = pChild->m_pNextSibling)
    {
        pPrevious = pChild;
        ++uIndex;
    }
    if (pPrevious != nullptr)
    {
        pPrevious->m_pNextSibling = m_pNextSibling;
    }
    else
    {
        pParent->m_pFirstChild = m_pNextSibling;
    }
    m_pNextSibling = nullptr;
    // Turns the element into a root of its own that still knows the document, so lookups made from
    // it during the event below stop here and find that document.
    m_pDocument = &rDocument;
    m_uCharacteristics &= ~eLINK_TO_DOC_IS_PARENT;
    if (bNotify)
    {
        IXmlPatchMgr* pPatchMgr = rDocument.GetPatchManager();
        if (pPatchMgr != nullptr)
        {
            // The handler receives the element while its subtree is still complete, and its former
            // parent separately because the link is already cut. It must not keep the element,
            // which is freed next.
            pPatchMgr->EvElementDeleted(&rDocument, this, pParent, uIndex);
        }
    }
    ReleaseTree(rDocument);
    if (bNotify)
    {
        // The element's memory is gone by now, so nothing here may read a member; the general
        // event follows once the tree is final.
        NotifyDocumentChanged(rDocument);
    }
}

// ---- Serialization ----

QvResult CXmlElement::Serialize(IXmlGenericWriter& rWriter) const
{
    // A missing prefix is written for elements with no namespace as well as those in a default
    // one; the declarations below make the difference in the text.
    const char* pszPrefix = m_pstNamespace != nullptr ? m_pstNamespace->pszPrefix : nullptr;
    QvResult res = rWriter.WriteElementStart(pszPrefix, m_pszName);
    if (QV_FAILED(res))
    {
        return res;
    }

    // Writes all declarations even if one fails, gathering the results apart from res. A failure
    // in the group then ends this element before its attributes and content, without a
    // WriteElementEnd call.
    QvResult resGroup = resS_OK;
    bool bDeclaresDefault = false;
    bool bDeclaresNamedDefault = false;
    for (const SNamespace* pstNamespace = m_pstNamespaceDeclarations; pstNamespace != nullptr;
         pstNamespace = pstNamespace->pstNext)
    {
        if (pstNamespace->pszPrefix == nullptr)
        {
            bDeclaresDefault = true;
            // An empty URI undeclares the default namespace, so it counts as a default declaration
            // but not as a named one.
            bDeclaresNamedDefault = pstNamespace->pszUri[0] != '\0';
        }
        resGroup =
            QvRGetWorstOf(resGroup, rWriter.WriteElementAttributesNs(pstNamespace->pszPrefix, pstNamespace->pszUri));
    }
    // An element without namespace inside the scope of a default namespace would be read back in
    // that namespace: it undeclares the default namespace for itself. When it declares a default
    // namespace itself, the text cannot say that its own name has none.
    if (m_pstNamespace == nullptr && bDeclaresNamedDefault)
    {
        QvTrace2(0, &g_stFrameworkXmlElement,
                 "CXmlElement(%p)::Serialize- element \"%s\" has no namespace but declares a default one; it reads "
                 "back in that namespace.",
                 this, m_pszName);
    }
    // If the parent declares a default namespace u, a child without a namespace is written with an
    // empty default declaration. This is not stored in the tree, so a grandchild without a
    // namespace writes it again.
    if (m_pstNamespace == nullptr && !bDeclaresDefault)
    {
        CDocumentRef document(*this);
        const SNamespace* pstDefault = FindNamespaceByPrefix(nullptr, document.IsCaseSensitive());
        // If the nearest default declaration is itself empty, the element already reads back
        // without a namespace and needs no further mark.
        if (pstDefault != nullptr && pstDefault->pszUri != nullptr && pstDefault->pszUri[0] != '\0')
        {
            resGroup = QvRGetWorstOf(resGroup, rWriter.WriteElementAttributesNs(nullptr, ""));
        }
    }
    res = QvRGetWorstOf(res, resGroup);
    if (QV_FAILED(resGroup))
    {
        return res;
    }

    // Attributes follow the same rule as declarations: each is attempted, then a failure in the
    // group ends the element.
    resGroup = resS_OK;
    for (const SAttribute* pstAttribute = m_pstAttributes; pstAttribute != nullptr;
         pstAttribute = pstAttribute->pstNext)
    {
        const char* pszAttributePrefix =
            pstAttribute->pstNamespace != nullptr ? pstAttribute->pstNamespace->pszPrefix : nullptr;
        resGroup = QvRGetWorstOf(
            resGroup, rWriter.WriteElementAttribute(pszAttributePrefix, pstAttribute->pszName, pstAttribute->pszValue));
    }
    res = QvRGetWorstOf(res, resGroup);
    if (QV_FAILED(resGroup))
    {
        return res;
    }

    if (IsValueElement())
    {
        // Null text writes nothing, whereas an empty string still reaches the writer as a value.
        if (m_pszValue != nullptr)
        {
            res = QvRGetWorstOf(res, rWriter.WriteElementValue(m_pszValue));
        }
    }
    else
    {
        for (const CXmlElement* pChild = m_pFirstChild; pChild != nullptr; pChild = pChild->m_pNextSibling)
        {
            // A failing child does not stop its siblings; its result is merged into res and
            // reported at the end.
            res = QvRGetWorstOf(res, pChild->Serialize(rWriter));
        }
    }
    // The element is closed even after its content failed, so the writer gets a matching end once
    // this point is reached.
    return QvRGetWorstOf(res, rWriter.WriteElementEnd(false));
}
