// One element of an XML document: its name, namespace, attributes, namespace declarations and
// either a text value or an ordered list of children. Elements belong to one IXmlDocument, which
// supplies all their memory, the dictionary, the case setting and the change observers; the root
// is created by the document, every other element through an existing one.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"

class CXmlNamespaceIndex;
class IXmlDocument;
class IXmlGenericWriter;
class IXmlPatchMgr;
template <class T>
class CVector;

// A namespace declaration, owned by the element that carries it.
struct SNamespace
{
    enum EFlags : uint8_t
    {
        eURI_IS_ALLOCATED = 0x01
    };

    uint8_t uFlags;
    const char* pszUri;   // private copy or dictionary entry
    char* pszPrefix;      // private copy; null for the default namespace
    SNamespace* pstNext;  // next declaration on the same element
};

// An attribute, owned by its element.
struct SAttribute
{
    enum EFlags : uint8_t
    {
        eNAME_IS_ALLOCATED = 0x01
    };

    const SNamespace* pstNamespace;  // null for an attribute without namespace
    uint8_t uFlags;
    const char* pszName;  // private copy or dictionary entry
    char* pszValue;       // private copy, never null once set
    SAttribute* pstNext;
};

// The namespace bound to the prefix "xml" by definition; never declared, found at the root.
extern const SNamespace g_stXmlGlobalNamespace;

class CXmlElement
{
    friend class CXmlDocument;

public:
    // Where a new element goes relative to this one; the sibling positions need a parent.
    enum ECreatePosition
    {
        eFIRST_SIBLING = 0,
        ePREVIOUS_SIBLING = 1,
        eNEXT_SIBLING = 2,
        eLAST_SIBLING = 3,
        eFIRST_CHILD = 4,
        eLAST_CHILD = 5
    };

    enum ENsDeclarationBehavior
    {
        eNSDECLARE_NONE = 0,
        eNSDECLARE_FORCE = 1,        // declare unless the declaration element declares the prefix
        eNSDECLARE_OPTIMIZE = 2,     // declare only when the URI is not in scope
        eNSDECLARE_PREFIX_CHECK = 3  // declare unless the prefix is in scope; fail when it is bound elsewhere
    };

    // Which element receives a needed declaration.
    enum ENsDeclarationPosition
    {
        eNSDECL_NEW_ELEMENT = 0,
        eNSDECL_THIS_ELEMENT = 1,
        eNSDECL_PARENT_ELEMENT = 2,
        eNSDECL_ROOT_ELEMENT = 3,
        eNSDECL_EACH_ELEMENT = 4  // copies only: each copied element carries its own
    };

    enum ECharacteristics : uint8_t
    {
        eCONTENT_IS_VALUE = 0x01,
        eLINK_TO_DOC_IS_PARENT = 0x02,
        eNAME_IS_ALLOCATED = 0x04
    };

    struct SIdentificationInfo
    {
        uint32_t uFirst;
        uint32_t uSecond;
    };

    // ---- Reading ----
    const char* GetName() const { return m_pszName; }
    const SNamespace* GetNamespace() const { return m_pstNamespace; }
    CXmlElement* GetNextSibling() const { return m_pNextSibling; }
    // First of the namespace declarations carried by this element, in declaration order.
    const SNamespace* GetNamespaceDeclarations() const { return m_pstNamespaceDeclarations; }
    // First attribute, in the order they were added.
    const SAttribute* GetAttributes() const { return m_pstAttributes; }
    uint32_t GetUserValue() const { return m_uUserValue; }
    void SetUserValue(uint32_t uValue) { m_uUserValue = uValue; }

    // The text value of a value element (may be null), null for an element with children.
    const char* GetValue() const;
    unsigned GetNumChildElement() const;
    // Null when out of range or when the element holds a value.
    CXmlElement* GetChildElement(unsigned uIndex) const;
    CXmlElement* GetParentElement() const;
    // The uOccurrence-th child (from 0) whose namespace URI and name match; a null URI matches
    // only children without namespace.
    CXmlElement* FindChildElement(const char* pszNamespaceUri, const char* pszName, unsigned uOccurrence) const;
    // resFE_FAIL (rpszValue null) when no attribute matches.
    QvResult GetAttribute(const char* pszNamespaceUri, const char* pszName, const char*& rpszValue) const;
    // Attributes compared by searches on this thread so far: what a document's size costs can be
    // bounded without a clock.
    static uint64_t AttributeSearchSteps();

    // The in-scope declaration of a prefix (null: the default namespace), or null.
    const SNamespace* GetNamespaceByPrefix(const char* pszPrefix) const;
    // The in-scope declaration of a URI whose prefix is not redeclared nearer, or null.
    const SNamespace* GetNamespaceByUri(const char* pszNamespaceUri) const;

    // The owning document with one reference added (null when the root has no document); the
    // caller releases it.
    void GetXmlDocument(IXmlDocument** ppDocument) const;

    // ---- Changing; the Private operations notify the observers when bNotify is true ----
    QvResult PrivateSetName(const char* pszName, bool bNotify);
    // The element's namespace becomes the in-scope declaration of the URI.
    QvResult PrivateSetNamespace(const char* pszNamespaceUri, bool bNotify);
    // Makes the element a value element (children are deleted); null leaves a null value.
    QvResult PrivateSetValue(const char* pszValue, bool bNotify);
    // Replaces the value of a matching attribute, or appends a new one.
    QvResult SetAttribute(const char* pszNamespaceUri, const char* pszName, const char* pszValue);
    QvResult PrivateAppendAttribute(const char* pszNamespaceUri, const char* pszName, const char* pszValue,
                                    bool bNotify);
    // A new element in a namespace that must be in scope; null on failure.
    CXmlElement* PrivateCreateElement(const char* pszNamespaceUri, const char* pszName, const char* pszValue,
                                      ECreatePosition ePosition, bool bNotify);
    // Deletes this element and its subtree; the root is refused (resFE_REFUSED).
    QvResult Delete();

    // Writes this element and its subtree; the worst result.
    QvResult Serialize(IXmlGenericWriter& rWriter) const;

    // ---- Namespace declarations and copies ----
    // A new element in a namespace that is declared as the behavior and position ask; null on
    // failure.
    CXmlElement* CreateElement(const char* pszNamespaceUri, const char* pszPrefix, const char* pszName,
                               const char* pszValue, ECreatePosition ePosition, ENsDeclarationBehavior eBehavior,
                               ENsDeclarationPosition eDeclarationPosition);
    QvResult DeclareNamespace(const char* pszNamespaceUri, const char* pszPrefix, ENsDeclarationBehavior eBehavior,
                              ENsDeclarationPosition eDeclarationPosition);
    // A deep copy of rSource (possibly of another document) with the declarations its names
    // need; null on failure, leaving no partial copy.
    CXmlElement* CreateElement(const CXmlElement& rSource, ECreatePosition ePosition, ENsDeclarationBehavior eBehavior,
                               ENsDeclarationPosition eDeclarationPosition);

    // ---- Module ----
    static QvResult InitializeCXmlElement();
    static QvResult FinalizeCXmlElement();

    static CVector<SIdentificationInfo>* ms_pvecstAnyOrder;

private:
    class CDocumentRef;

    explicit CXmlElement(IXmlDocument* pDocument);
    ~CXmlElement() = default;
    CXmlElement(const CXmlElement&) = delete;
    CXmlElement& operator=(const CXmlElement&) = delete;

    // A new unlinked element named pszName whose link is the document; null on failure.
    static CXmlElement* Allocate(IXmlDocument& rDocument, const char* pszName);
    // Releases this unlinked element and everything it owns, without notification.
    void ReleaseTree(IXmlDocument& rDocument);
    void ReleaseContent(IXmlDocument& rDocument);
    void ReleaseAttributes(IXmlDocument& rDocument);
    void ReleaseDeclarations(IXmlDocument& rDocument);
    // Gives a namespace record and its strings back to the document.
    static void FreeNamespace(IXmlDocument& rDocument, SNamespace* pstNamespace);
    void DeleteChildren(IXmlDocument& rDocument);

    bool IsValueElement() const { return (m_uCharacteristics & eCONTENT_IS_VALUE) != 0; }
    CXmlElement* GetFirstChild() const { return IsValueElement() ? nullptr : m_pFirstChild; }
    IXmlDocument* GetLinkedDocument() const;
    const CXmlElement* GetRoot() const;

    QvResult SetNameHelper(IXmlDocument& rDocument, const char* pszName);
    QvResult SetValueHelper(IXmlDocument& rDocument, const char* pszValue);
    // Text through the dictionary when it holds it, else a private copy (rbAllocated true).
    static const char* InternString(IXmlDocument& rDocument, const char* pszText, bool& rbAllocated);
    const SNamespace* FindNamespaceByUri(const char* pszNamespaceUri, bool bForAttribute, bool bCaseSensitive) const;
    const SNamespace* FindNamespaceByPrefix(const char* pszPrefix, bool bCaseSensitive) const;
    // The first declaration of the prefix on this element itself, or null.
    const SNamespace* FindOwnDeclaration(const char* pszPrefix, bool bCaseSensitive) const;
    // A declaration on this element, before uBefore in its list, binds the prefix to another URI.
    bool RebindsPrefix(const char* pszPrefix, const char* pszNamespaceUri, unsigned uBefore, bool bCaseSensitive) const;
    SAttribute* FindAttribute(const char* pszNamespaceUri, const char* pszName, bool bCaseSensitive) const;
    QvResult AppendAttributeHelper(IXmlDocument& rDocument, const char* pszNamespaceUri, const char* pszName,
                                   const char* pszValue, bool bNotify);
    void Link(CXmlElement* pNew, ECreatePosition ePosition, IXmlDocument& rDocument);
    CXmlElement* CreateHelper(IXmlDocument& rDocument, const char* pszNamespaceUri, const char* pszName,
                              const char* pszValue, ECreatePosition ePosition, bool bNotify);
    void DeleteHelper(IXmlDocument& rDocument, bool bNotify);

    // Namespace declarations and copies.
    CXmlElement* GetNamespaceDeclarationElement(ENsDeclarationPosition eDeclarationPosition);
    QvResult PrivateDeclareNamespace(IXmlDocument& rDocument, const char* pszNamespaceUri, const char* pszPrefix,
                                     ENsDeclarationBehavior eBehavior, CXmlElement* pDeclarationElement,
                                     bool bNotifyPatch, bool bNotifyDocument, bool bForAttribute = false);
    QvResult DeclareNamespaceHelper(IXmlDocument& rDocument, const char* pszNamespaceUri, const char* pszPrefix,
                                    bool bNotifyPatch, bool bNotifyDocument);
    // The buffer holds at least the wanted prefix's length plus uPREFIX_COUNTER_ROOM bytes.
    QvResult FindUnusedPrefixHelper(const char* pszNamespaceUri, const char* pszPrefix, bool bCaseSensitive,
                                    char* pszBuffer, unsigned uBufferSize) const;
    bool IsInSubtreeOf(const CXmlElement& rAncestor) const;
    QvResult CopyHelper(IXmlDocument& rDocument, const CXmlElement& rSource, CXmlElement* pTop,
                        CXmlElement* pDeclarationElement, ENsDeclarationBehavior eBehavior);
    QvResult CopyNamespace(IXmlDocument& rDocument, const CXmlElement& rSource, CXmlElement* pTop,
                           CXmlElement* pDeclarationElement, ENsDeclarationBehavior eBehavior);
    QvResult CopyAttributes(IXmlDocument& rDocument, const CXmlElement& rSource);
    QvResult CopyChildrenElements(IXmlDocument& rDocument, const CXmlElement& rSource, CXmlElement* pTop,
                                  CXmlElement* pDeclarationElement, ENsDeclarationBehavior eBehavior);

    // Notifications: the patch-manager call, then the document manager.
    typedef void (IXmlPatchMgr::*PFNElementEvent)(IXmlDocument* pDocument, CXmlElement* pElement);
    static void NotifyElementChanged(IXmlDocument& rDocument, CXmlElement* pElement, PFNElementEvent pfnEvent);
    static void NotifyDocumentChanged(IXmlDocument& rDocument);

    const char* m_pszName;
    const SNamespace* m_pstNamespace;
    SNamespace* m_pstNamespaceDeclarations;
    union
    {
        char* m_pszValue;
        CXmlElement* m_pFirstChild;
    };
    union
    {
        CXmlElement* m_pParent;
        IXmlDocument* m_pDocument;
    };
    uint8_t m_uCharacteristics;
    SAttribute* m_pstAttributes;
    CXmlElement* m_pNextSibling;
    uint32_t m_uUserValue;
    // Ends of the two lists and the index of the declarations, so that appending and lookups do
    // not walk the lists; the index exists while the element declares anything.
    SAttribute* m_pstLastAttribute;
    SNamespace* m_pstLastNamespaceDeclaration;
    CXmlNamespaceIndex* m_pNamespaceIndex;
};

// Module steps of the framework start-up (forward to the static members).
QvResult InitializeCXmlElement();
QvResult FinalizeCXmlElement();
