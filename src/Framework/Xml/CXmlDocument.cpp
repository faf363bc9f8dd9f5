#include "Framework/Xml/CXmlDocument.h"

#include <string.h>

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/IAllocator.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Xml/CXmlElement.h"
#include "Framework/Xml/IXmlDocumentMgr.h"
#include "Framework/Xml/IXmlGenericWriter.h"
#include "Framework/Xml/IXmlParser.h"
#include "Framework/Xml/XmlBlob.h"
#include "Framework/Xml/XmlTrace.h"

namespace
{
// Removes the whole leading run of one character.
void TrimLeft(const char*& rpcStart, const char* pcEnd, char c)
{
    while (rpcStart < pcEnd && *rpcStart == c)
    {
        ++rpcStart;
    }
}

void TrimRight(const char* pcStart, const char*& rpcEnd, char c)
{
    while (rpcEnd > pcStart && rpcEnd[-1] == c)
    {
        --rpcEnd;
    }
}

bool UrisEqual(const char* pszA, const char* pszB, bool bCaseSensitive)
{
    if (pszA == nullptr || pszB == nullptr)
    {
        return pszA == pszB;
    }
    return (bCaseSensitive ? strcmp(pszA, pszB) : QvStringCaseCompare(pszA, pszB)) == 0;
}
}  // namespace

// ---- Component ----

CXmlDocument::CXmlDocument()
    : CEComUnknown(nullptr),
      m_pAllocator(nullptr),
      m_pRootElement(nullptr),
      m_pvecDictionary(nullptr),
      m_pCharacterData(nullptr),
      m_pWorkingElement(nullptr),
      m_opq(nullptr),
      m_pPatchMgr(nullptr),
      m_pDocumentMgr(nullptr),
      m_bCaseSensitive(true),
      m_pLastChild(nullptr),
      m_bParseFailed(false)
{
}

CXmlDocument::~CXmlDocument()
{
    delete m_pCharacterData;
}

QvResult CXmlDocument::CreateInstance(IEComUnknown* /*pOuterIEComUnknown*/, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlDocumentEcom, "CXmlDocument(static)::CreateInstance-Invalid argument.");
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CXmlDocument;
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CXmlDocument::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IXmlDocument))
    {
        IXmlDocument* pInterface = this;
        pInterface->AddIfRef();
        *ppInterface = pInterface;
        return resS_OK;
    }
    return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

void CXmlDocument::UninitializeInstance(bool* pbDeleteThis)
{
    DeleteRootElement();
    m_pAllocator = nullptr;
    CEComUnknown::UninitializeInstance(pbDeleteThis);
}

QvResult CXmlDocument::InitializeCXmlDocument()
{
    return RegisterECom(&CLSID_CXmlDocument, &CXmlDocument::CreateInstance);
}

QvResult CXmlDocument::FinalizeCXmlDocument()
{
    QvResult res = UnregisterECom(&CLSID_CXmlDocument);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stFrameworkXmlDocumentEcom,
                 "CXmlDocument(static)::FinalizeCXmlDocument-Could not unregister ECOM class ID.");
    }
    return res;
}

QvResult InitializeCXmlDocument()
{
    return CXmlDocument::InitializeCXmlDocument();
}

QvResult FinalizeCXmlDocument()
{
    return CXmlDocument::FinalizeCXmlDocument();
}

// ---- Memory ----

QvResult CXmlDocument::SetAllocator(IAllocator* pAllocator)
{
    if (m_pRootElement != nullptr || m_pAllocator != nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlDocument,
                 "CXmlDocument(%p)::SetAllocator-Allocator already defined or document already started.", this);
        return resFE_FAIL;
    }
    m_pAllocator = pAllocator;
    return resS_OK;
}

unsigned char* CXmlDocument::AllocateMemory(unsigned int uSize)
{
    if (m_pAllocator != nullptr)
    {
        return reinterpret_cast<unsigned char*>(m_pAllocator->Allocate(1, uSize, nullptr));
    }
    return new (std::nothrow) unsigned char[uSize];
}

void CXmlDocument::ReleaseMemory(unsigned char* puMemory)
{
    if (m_pAllocator != nullptr)
    {
        m_pAllocator->Release(reinterpret_cast<IAllocator::SBlock*>(puMemory), 0);
        return;
    }
    delete[] puMemory;
}

void CXmlDocument::AllocateString(char*& rpszOut, const char* pszText)
{
    rpszOut = nullptr;
    if (pszText == nullptr)
    {
        return;
    }
    const size_t uSize = strlen(pszText) + 1;
    if (uSize > 0xFFFFFFFFu)
    {
        return;
    }
    rpszOut = reinterpret_cast<char*>(AllocateMemory(static_cast<unsigned>(uSize)));
    if (rpszOut != nullptr)
    {
        memcpy(rpszOut, pszText, uSize);
    }
}

void CXmlDocument::ReleaseString(char* pszText)
{
    if (pszText != nullptr)
    {
        ReleaseMemory(reinterpret_cast<unsigned char*>(pszText));
    }
}

QvResult CXmlDocument::SetDictionary(const CVector<const char*>* pvecDictionary)
{
    if (pvecDictionary == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlDocument, "CXmlDocument(%p)::SetDictionary- cannot set NULL dictionary.", this);
        return resFE_INVALID_ARGUMENT;
    }
    if (m_pvecDictionary != nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlDocument, "CXmlDocument(%p)::SetDictionary- there is already a dictionary set.",
                 this);
        return resFE_INVALID_STATE;
    }
    m_pvecDictionary = pvecDictionary;
    return resS_OK;
}

// ---- Root ----

CXmlElement* CXmlDocument::CreateRootElement(const char* pszNamespaceUri, const char* pszPrefix, const char* pszName)
{
    if (m_pRootElement != nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlDocument, "CXmlDocument(%p)::CreateRootElement-Root element already exists.",
                 this);
        return nullptr;
    }
    if (pszName == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlDocument,
                 "CXmlDocument(%p)::CreateRootElement-Cannot create root element, element name is NULL.", this);
        return nullptr;
    }
    m_pRootElement = CXmlElement::Allocate(*this, pszName);
    if (m_pRootElement == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlDocument,
                 "CXmlDocument(%p)::CreateRootElement- failed to create the root element.", this);
        return nullptr;
    }
    if (pszNamespaceUri != nullptr)
    {
        QvResult resAssert = m_pRootElement->DeclareNamespace(
            pszNamespaceUri, pszPrefix, CXmlElement::eNSDECLARE_OPTIMIZE, CXmlElement::eNSDECL_ROOT_ELEMENT);
        QvAssert(((int32_t)resAssert >= 0));
        if (QV_FAILED(resAssert) || QV_FAILED(m_pRootElement->PrivateSetNamespace(pszNamespaceUri, true)))
        {
            // A root outside its namespace would be a different document.
            DeleteRootElement();
            return nullptr;
        }
    }
    return m_pRootElement;
}

void CXmlDocument::DeleteRootElement()
{
    if (m_pRootElement != nullptr)
    {
        CXmlElement* pRoot = m_pRootElement;
        m_pRootElement = nullptr;
        pRoot->ReleaseTree(*this);
    }
    m_pWorkingElement = nullptr;
    m_pLastChild = nullptr;
}

// ---- Parsing ----

QvResult CXmlDocument::Parse(const unsigned char* puData, unsigned int uSize)
{
    if (m_pWorkingElement != nullptr || m_pCharacterData != nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlDocument, "CXmlDocument(%p)::Parse-Already parsing a document!", this);
        return resFE_FAIL;
    }
    if (m_pRootElement != nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlDocument, "CXmlDocument(%p)::Parse-Cannot parse a second document!", this);
        return resFE_FAIL;
    }
    m_pCharacterData = new (std::nothrow) CBlob;
    if (m_pCharacterData == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    CSharedPtr<IXmlParser> spParser;
    QvResult res = CreateEComInstance(&CLSID_CXmlParser, nullptr, &IID_IXmlParser, spParser.Receive());
    if (QV_FAILED(res) || spParser == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlDocument, "CXmlDocument(%p)::Parse-Could not create parser!", this);
        delete m_pCharacterData;
        m_pCharacterData = nullptr;
        return resFE_FAIL;
    }

    // Building the tree notifies nobody.
    IXmlPatchMgr* pPatchMgr = m_pPatchMgr;
    IXmlDocumentMgr* pDocumentMgr = m_pDocumentMgr;
    m_pPatchMgr = nullptr;
    m_pDocumentMgr = nullptr;
    m_bParseFailed = false;
    m_pLastChild = nullptr;

    res = spParser->Parse(static_cast<IXmlParserMgr*>(this), puData, uSize);
    if (QV_SUCCEEDED(res) && m_bParseFailed)
    {
        res = resFE_FAIL;
    }

    spParser.Reset(nullptr);
    delete m_pCharacterData;
    m_pCharacterData = nullptr;
    m_pWorkingElement = nullptr;
    m_pLastChild = nullptr;
    m_pPatchMgr = pPatchMgr;
    m_pDocumentMgr = pDocumentMgr;

    if (QV_SUCCEEDED(res) && m_pDocumentMgr != nullptr)
    {
        m_pDocumentMgr->EvDocumentChanged(this);
    }
    return res;
}

CXmlElement* CXmlDocument::CreateParsedElement(const char* pszNamespaceUri, const char* pszPrefix, const char* pszName,
                                               bool bDeclaresOwnNamespace)
{
    if (m_pWorkingElement == nullptr)
    {
        return CreateRootElement(pszNamespaceUri, pszPrefix, pszName);
    }
    // After a sibling has ended, the new element goes right after it: the same place as the last
    // child of the working element, without walking the children.
    CXmlElement* pAnchor = m_pLastChild != nullptr ? m_pLastChild : m_pWorkingElement;
    const CXmlElement::ECreatePosition ePosition =
        m_pLastChild != nullptr ? CXmlElement::eNEXT_SIBLING : CXmlElement::eLAST_CHILD;
    if (bDeclaresOwnNamespace)
    {
        return pAnchor->CreateElement(pszNamespaceUri, pszPrefix, pszName, nullptr, ePosition,
                                      CXmlElement::eNSDECLARE_FORCE, CXmlElement::eNSDECL_NEW_ELEMENT);
    }
    return pAnchor->PrivateCreateElement(pszNamespaceUri, pszName, nullptr, ePosition, true);
}

void CXmlDocument::EvStartElement(const char* pszNamespaceUri, const char* pszName, const char** ppszAttributes,
                                  const char** ppszNamespaceDeclarations)
{
    if (m_bParseFailed)
    {
        return;
    }
    const char* pszPrefix = nullptr;
    const char* pszOwnUri = nullptr;
    if (pszNamespaceUri != nullptr && ppszNamespaceDeclarations != nullptr)
    {
        for (const char** ppszPair = ppszNamespaceDeclarations; ppszPair[0] != nullptr || ppszPair[1] != nullptr;
             ppszPair += 2)
        {
            if (UrisEqual(ppszPair[1], pszNamespaceUri, m_bCaseSensitive))
            {
                pszPrefix = ppszPair[0];
                pszOwnUri = ppszPair[1];
            }
        }
    }
    const bool bDeclaresOwnNamespace = pszOwnUri != nullptr;
    m_pCharacterData->EraseAll();

    CXmlElement* pElement = CreateParsedElement(pszNamespaceUri, pszPrefix, pszName, bDeclaresOwnNamespace);
    if (pElement == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlDocument, "CXmlDocument(%p)::EvStartElement- failed to create the element.", this);
        m_bParseFailed = true;
        return;
    }
    m_pWorkingElement = pElement;
    m_pLastChild = nullptr;

    if (ppszNamespaceDeclarations != nullptr)
    {
        for (const char** ppszPair = ppszNamespaceDeclarations; ppszPair[0] != nullptr || ppszPair[1] != nullptr;
             ppszPair += 2)
        {
            if (bDeclaresOwnNamespace && ppszPair[0] == pszPrefix && ppszPair[1] == pszOwnUri)
            {
                continue;
            }
            QvResult res = pElement->DeclareNamespace(ppszPair[1], ppszPair[0], CXmlElement::eNSDECLARE_FORCE,
                                                      CXmlElement::eNSDECL_THIS_ELEMENT);
            if (QV_FAILED(res))
            {
                QvTrace2(0, &g_stFrameworkXmlDocument,
                         "CXmlDocument(%p)::EvStartElement- failed to declare the \"%s\" (\"%s\") namespace; "
                         "ignoringerror.",
                         this, ppszPair[1], ppszPair[0] != nullptr ? ppszPair[0] : "");
            }
        }
        // The namespace was looked up before this element's own declarations: one of them may
        // redeclare the prefix that lookup found, so the lookup is made again from here.
        if (pszNamespaceUri != nullptr && !bDeclaresOwnNamespace)
        {
            pElement->PrivateSetNamespace(pszNamespaceUri, true);
        }
    }

    if (ppszAttributes != nullptr)
    {
        for (const char** ppszTriple = ppszAttributes; ppszTriple[1] != nullptr; ppszTriple += 3)
        {
            pElement->PrivateAppendAttribute(ppszTriple[0], ppszTriple[1], ppszTriple[2], true);
        }
    }
}

void CXmlDocument::EvCharacterData(const char* pszText, unsigned int uLength)
{
    if (m_bParseFailed)
    {
        return;
    }
    if (QV_FAILED(XmlAppendToBlob(*m_pCharacterData, reinterpret_cast<const unsigned char*>(pszText), uLength)))
    {
        QvTrace2(0, &g_stFrameworkXmlDocument, "CXmlDocument(%p)::EvCharacterData- cannot keep the text.", this);
        m_bParseFailed = true;
    }
}

void CXmlDocument::EvEndElement(const char* /*pszNamespaceUri*/, const char* /*pszName*/)
{
    if (m_bParseFailed || m_pWorkingElement == nullptr)
    {
        return;
    }
    const unsigned uSize = m_pCharacterData->GetSize();
    if (uSize != 0)
    {
        const char* pcStart = reinterpret_cast<const char*>(m_pCharacterData->GetData());
        const char* pcEnd = pcStart + uSize;
        TrimLeft(pcStart, pcEnd, '\r');
        TrimLeft(pcStart, pcEnd, '\n');
        TrimLeft(pcStart, pcEnd, '\t');
        TrimLeft(pcStart, pcEnd, ' ');
        TrimRight(pcStart, pcEnd, ' ');
        TrimRight(pcStart, pcEnd, '\t');
        TrimRight(pcStart, pcEnd, '\r');
        TrimRight(pcStart, pcEnd, '\n');
        if (pcEnd > pcStart)
        {
            // The value is a C string: it ends at the trimmed end, and at the first NUL the text
            // may hold (a NUL cannot be part of XML text, so expat never gives one).
            const unsigned uOffset =
                static_cast<unsigned>(pcStart - reinterpret_cast<const char*>(m_pCharacterData->GetData()));
            const unsigned uLength = static_cast<unsigned>(pcEnd - pcStart);
            m_pCharacterData->Erase(uOffset + uLength, uSize - uOffset - uLength);
            const unsigned char uNul = 0;
            QvResult res = m_pCharacterData->Append(&uNul, 1);
            if (QV_SUCCEEDED(res))
            {
                res = m_pWorkingElement->PrivateSetValue(
                    reinterpret_cast<const char*>(m_pCharacterData->GetData()) + uOffset, true);
            }
            if (QV_FAILED(res))
            {
                QvTrace2(0, &g_stFrameworkXmlDocument, "CXmlDocument(%p)::EvEndElement- cannot set the value.", this);
                m_bParseFailed = true;
            }
        }
        m_pCharacterData->EraseAll();
    }
    CXmlElement* pParent = m_pWorkingElement->GetParentElement();
    if (pParent != nullptr)
    {
        m_pLastChild = m_pWorkingElement;
        m_pWorkingElement = pParent;
    }
    else
    {
        QvAssert(m_pWorkingElement == m_pRootElement);
    }
}

// ---- Writing ----

QvResult CXmlDocument::Serialize(CBlob& rBlob)
{
    if (m_pRootElement == nullptr)
    {
        QvTrace2(0, &g_stFrameworkXmlDocument, "CXmlDocument(%p)::Serialize-The document has no root element.", this);
        return resFE_INVALID_STATE;
    }
    CSharedPtr<IXmlGenericWriter> spWriter;
    QvResult res = CreateEComInstance(&CLSID_CXmlWriter, nullptr, &IID_IXmlGenericWriter, spWriter.Receive());
    IXmlGenericWriter* const pWriter = spWriter.Get();
    if (QV_FAILED(res) || pWriter == nullptr)
    {
        // Saving must not look successful when nothing could be written.
        QvTrace2(0, &g_stFrameworkXmlDocument, "CXmlDocument(%p)::Serialize-Could not create writer (%x).", this, res);
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    res =
        pWriter->StartDocument(&rBlob, "UTF-8", IXmlGenericWriter::eEOL_LF, IXmlGenericWriter::ePROLOG_XML_DECLARATION);
    if (QV_SUCCEEDED(res))
    {
        QvResult resStep = m_pRootElement->Serialize(*pWriter);
        if (QV_FAILED(resStep))
        {
            res = resStep;
        }
        CBlob* pBlob = nullptr;
        resStep = pWriter->EndDocument(pBlob);
        if (QV_SUCCEEDED(resStep))
        {
            QvAssert(pBlob == &rBlob);
        }
        else if (QV_SUCCEEDED(res))
        {
            res = resStep;
        }
    }
    return QV_FAILED(res) ? res : resS_OK;
}
