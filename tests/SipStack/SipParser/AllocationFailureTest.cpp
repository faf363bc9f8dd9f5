// Received messages under failing allocations: each heap block the message model asks for is
// refused in turn, once per run, while a message is received, parsed in full, given its body,
// written and answered. No run may throw, crash or leak, and the model must never ask for memory
// in a way that throws.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <new>
#include <string>

#include "SipMessageTestUtil.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CUriFactory.h"

namespace
{
// Armed: allocations are counted and the one with the given number is refused.
thread_local bool t_bArmed = false;
thread_local unsigned long t_uCount = 0;
thread_local unsigned long t_uRefuse = 0;
thread_local bool t_bThrowingNewUsed = false;

void* Allocate(size_t uSize, bool bThrowing)
{
    if (t_bArmed)
    {
        t_bThrowingNewUsed = t_bThrowingNewUsed || bThrowing;
        if (++t_uCount == t_uRefuse && !bThrowing)
        {
            return nullptr;
        }
    }
    return malloc(uSize != 0 ? uSize : 1);
}

// Out of line: the compiler would otherwise pair the free below with the operators above.
__attribute__((noinline)) void Release(void* p)
{
    free(p);
}
}  // namespace

void* operator new(size_t uSize)
{
    void* p = Allocate(uSize, true);
    if (p == nullptr)
    {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](size_t uSize)
{
    return operator new(uSize);
}
void* operator new(size_t uSize, const std::nothrow_t&) noexcept
{
    return Allocate(uSize, false);
}
void* operator new[](size_t uSize, const std::nothrow_t&) noexcept
{
    return Allocate(uSize, false);
}
void operator delete(void* p) noexcept
{
    Release(p);
}
void operator delete[](void* p) noexcept
{
    Release(p);
}
void operator delete(void* p, size_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, size_t) noexcept
{
    Release(p);
}
// What a constructor that throws after a nothrow new releases through.
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}

namespace
{
// Everything a received request goes through; returns how many allocations it asked for.
unsigned long ReceiveParseWriteAnswer(const std::string& rText, unsigned long uRefuse)
{
    t_uCount = 0;
    t_uRefuse = uRefuse;
    t_bArmed = true;
    CSipPacket* pPacket = new (std::nothrow) CSipPacket();
    if (pPacket != nullptr)
    {
        const char* pc = rText.data();
        const char* const pcEnd = pc + rText.size();
        QvResult res = resS_OK;
        while (pc < pcEnd && res != resS_SIPPARSER_END_OF_HEADERS && QV_SUCCEEDED(res))
        {
            const char* const pcBefore = pc;
            res = pPacket->AppendRawData(pc, pcEnd);
            if (pc == pcBefore)
            {
                break;
            }
        }
        pPacket->CommitRawDataList(nullptr);
        CBlob* pPayload = new (std::nothrow) CBlob();
        if (pPayload != nullptr)
        {
            pPayload->Append(reinterpret_cast<const unsigned char*>(pc), static_cast<unsigned int>(pcEnd - pc));
        }
        pPacket->SetPayload(pPayload);
        CHeaderList& rList = pPacket->GetHeaderList();
        for (unsigned int i = 0; i < rList.GetSize(); ++i)
        {
            rList.GetEntry(i)->Parse(0);
        }
        pPacket->CreateSipMessageBody();
        CHeaderList listCopy(rList);
        CBlob written;
        pPacket->Serialize(written);
        if (pPacket->IsRequest())
        {
            CSipPacket* pResponse = new (std::nothrow)
                CSipPacket(*pPacket, 180, nullptr, CSipPacket::eCOPY_RECORD_ROUTE, nullptr, nullptr, true);
            if (pResponse != nullptr)
            {
                CBlob response;
                pResponse->Serialize(response);
                pResponse->Release();
            }
        }
        pPacket->Release();
    }
    t_bArmed = false;
    return t_uCount;
}
}  // namespace

TEST(AllocationFailure, EveryRefusedAllocationIsSurvivedWithoutExceptions)
{
    struct SModule
    {
        const bool bMine = QV_SUCCEEDED(CSipPacket::InitializeCSipPacket());
        ~SModule()
        {
            if (bMine)
            {
                CSipPacket::FinalizeCSipPacket();
            }
        }
    } const stModule;
    for (const char* pszFile : {"canonical-invite.sip", "corpus-lists.sip", "corpus-escapes.sip"})
    {
        SCOPED_TRACE(pszFile);
        const std::string strText = ReadTestFile(std::string(KV_TEST_DATA) + "/sip/" + pszFile);
        ASSERT_FALSE(strText.empty());
        // A first run without refusal makes the shared tables and tells how many runs follow.
        const unsigned long uTotal = ReceiveParseWriteAnswer(strText, 0);
        ASSERT_GT(uTotal, 10u);
        for (unsigned long uRefuse = 1; uRefuse <= uTotal; ++uRefuse)
        {
            t_bThrowingNewUsed = false;
            ReceiveParseWriteAnswer(strText, uRefuse);
            ASSERT_FALSE(t_bThrowingNewUsed) << "a throwing allocation in run " << uRefuse;
        }
    }
}

TEST(AllocationFailure, AUriWithoutMemoryForItsPasswordIsNoUri)
{
    // Each allocation of the parse refused in turn: the URI is then either whole or absent, never
    // one whose host was read out of its user part.
    const char* const pszText = "sip:bob:secret@example.com;transport=tcp";
    for (unsigned long uRefuse = 1;; ++uRefuse)
    {
        SCOPED_TRACE(uRefuse);
        t_uCount = 0;
        t_uRefuse = uRefuse;
        t_bArmed = true;
        const char* pc = pszText;
        IUri* pUri = nullptr;
        const QvResult res = CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri);
        const unsigned long uAsked = t_uCount;
        t_bArmed = false;
        if (QV_FAILED(res))
        {
            EXPECT_EQ(resFE_OUT_OF_MEMORY, res);
            EXPECT_EQ(nullptr, pUri);
            continue;
        }
        ASSERT_NE(nullptr, pUri);
        const CSipUri* pSip = static_cast<const CSipUri*>(pUri);
        EXPECT_EQ("bob", std::string(pSip->GetUser().CStr()));
        ASSERT_NE(nullptr, pSip->GetPassword());
        EXPECT_EQ("secret", std::string(pSip->GetPassword()->CStr()));
        EXPECT_EQ("example.com", std::string(pSip->GetHostPort().GetHost().CStr()));
        delete pUri;
        if (uRefuse > uAsked)
        {
            // Nothing was refused: every allocation of the parse has had its turn.
            break;
        }
    }
}
