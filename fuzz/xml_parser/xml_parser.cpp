// Feeds arbitrary bytes to the XML document: a document that reads must write, its text must read
// back to the same structure, and a deep copy of it must match it. Any failed assertion check of
// the framework aborts, so that the fuzzer reports it.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Xml/CXmlDocument.h"
#include "Framework/Xml/CXmlElement.h"
#include "Framework/Xml/CXmlGenericWriter.h"
#include "Framework/Xml/CXmlParserExpat.h"
#include "Framework/Xml/IXmlDocument.h"

namespace
{
// Installed in g_assertFailHandler by StartFramework. It ignores its arguments, because the abort
// itself is what makes the fuzzer keep the input.
void AbortOnAssert(void*, const char*, int, const char*, const char*, unsigned)
{
    abort();
}

// Used instead of assert so that the checks also run in builds that define NDEBUG.
void Check(bool bCondition)
{
    if (!bCondition)
    {
        abort();
    }
}

// The && chain stops at the first initialiser that fails and the result is then false, which the
// entry point turns into an abort.
bool StartFramework()
{
    InitializeQvAssert();
    InitializeResult();
    InitializeQvTrace();
    QvTraceSetNewOutputHandler(nullptr);
    // Set before the component initialisers below, so an assertion that fails inside one of them
    // aborts too.
    g_assertFailHandler.pfnHandler = &AbortOnAssert;
    return QV_SUCCEEDED(InitializeCString()) && QV_SUCCEEDED(InitializeECom()) &&
           QV_SUCCEEDED(InitializeCXmlParserExpat()) && QV_SUCCEEDED(InitializeCXmlGenericWriter()) &&
           QV_SUCCEEDED(InitializeCXmlDocument()) && QV_SUCCEEDED(InitializeCXmlElement());
}

// Holds one reference to a document from creation to destruction. Copying is deleted because two
// holders would release the same reference twice.
class CDocument
{
public:
    CDocument() : m_pDocument(nullptr)
    {
        Check(QV_SUCCEEDED(CreateEComInstance(&CLSID_CXmlDocument, nullptr, &IID_IXmlDocument,
                                              reinterpret_cast<void**>(&m_pDocument))));
    }
    ~CDocument() { m_pDocument->ReleaseIfRef(); }
    CDocument(const CDocument&) = delete;
    CDocument& operator=(const CDocument&) = delete;

    IXmlDocument* operator->() const { return m_pDocument; }

    std::string Text()
    {
        CBlob blob;
        Check(QV_SUCCEEDED(m_pDocument->Serialize(blob)));
        // Copied by size into a string of its own, since the blob is destroyed on return.
        return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
    }

    bool Parse(const std::string& strText)
    {
        return QV_SUCCEEDED(m_pDocument->Parse(reinterpret_cast<const unsigned char*>(strText.data()),
                                               static_cast<unsigned>(strText.size())));
    }

private:
    IXmlDocument* m_pDocument;
};

// Names, namespaces and attributes of the tree; values only as present or not, since reading
// trims text again.
std::string Structure(const CXmlElement* pElement, bool bWithValues)
{
    // Builds one comparable string by recursion. An element a with attribute x of value 1 and an
    // empty child b, without namespaces, gives <{}a {}x=1<{}b>>.
    std::string strText = "<{";
    if (pElement->GetNamespace() != nullptr)
    {
        strText += pElement->GetNamespace()->pszUri;
    }
    strText += "}";
    strText += pElement->GetName();
    // Attributes are added in list order, so the same attributes in another order compare as
    // different.
    for (const SAttribute* pstAttribute = pElement->GetAttributes(); pstAttribute != nullptr;
         pstAttribute = pstAttribute->pstNext)
    {
        strText += " {";
        if (pstAttribute->pstNamespace != nullptr)
        {
            strText += pstAttribute->pstNamespace->pszUri;
        }
        strText += "}";
        strText += pstAttribute->pszName;
        strText += "=";
        strText += pstAttribute->pszValue;
    }
    if (bWithValues && pElement->GetValue() != nullptr)
    {
        strText += " =";
        strText += pElement->GetValue();
    }
    // Children are followed only while the element has no value; one with a value ends here,
    // whatever bWithValues says.
    for (const CXmlElement* pChild = pElement->GetChildElement(0); pChild != nullptr && pElement->GetValue() == nullptr;
         pChild = pChild->GetNextSibling())
    {
        strText += Structure(pChild, bWithValues);
    }
    return strText + ">";
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    // A function-local static, so the framework starts once per process and later inputs reuse the
    // result.
    static const bool s_bStarted = StartFramework();
    Check(s_bStarted);
    // The shift binds tighter than the comparison: inputs above 1048576 bytes are skipped, which
    // also keeps the cast to unsigned below lossless.
    if (uSize > 1 << 20)
    {
        return 0;
    }

    CDocument document;
    // Malformed input is an expected outcome, not a finding.
    if (QV_FAILED(document->Parse(puData, static_cast<unsigned>(uSize))))
    {
        return 0;
    }
    const CXmlElement* pRoot = document->GetRootElement();
    Check(pRoot != nullptr);

    const std::string strText = document.Text();
    CDocument reread;
    Check(reread.Parse(strText));
    Check(Structure(pRoot, false) == Structure(reread->GetRootElement(), false));

    CDocument copy;
    CXmlElement* pHolder = copy->CreateRootElement(nullptr, nullptr, "holder");
    Check(pHolder != nullptr);
    CXmlElement* pCopy = pHolder->CreateElement(*pRoot, CXmlElement::eLAST_CHILD, CXmlElement::eNSDECLARE_FORCE,
                                                CXmlElement::eNSDECL_EACH_ELEMENT);
    Check(pCopy != nullptr);
    // Values are compared here because the copy was made in memory, with no trimming by a second
    // read.
    Check(Structure(pRoot, true) == Structure(pCopy, true));
    CDocument copyReread;
    Check(copyReread.Parse(copy.Text()));
    // Compared from the holder down, so the copy is also checked in its place under another root.
    Check(Structure(pHolder, false) == Structure(copyReread->GetRootElement(), false));
    return 0;
}
