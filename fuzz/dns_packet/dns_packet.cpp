// Decoding of DNS responses on arbitrary input, and everything an accepted response goes through
// afterwards: the filter to the question's chain, copies, merging, the cache and every walk.
#include <stddef.h>
#include <stdint.h>

#include "Framework/Resolver/CDnsAnswerWalks.h"
#include "Framework/Resolver/CDnsPacket.h"
#include "Framework/Resolver/CDnsResponseFilter.h"
#include "Framework/Resolver/CDnsWireCodec.h"
#include "Framework/Resolver/CResolverCache.h"

namespace
{
uint32_t g_uState = 1;
// The secure generator is not what is tested here: a cheap sequence keeps runs reproducible.
uint32_t NextRandom()
{
    g_uState = g_uState * 1103515245u + 12345u;
    return g_uState;
}

bool Setup()
{
    InitializeCSocketAddr();
    CDnsAnswerWalks::SetRandomSource(&NextRandom);
    return true;
}

void Walk(CDnsPacket& rMessage, const CDnsPacket::SQuestion& rQuestion)
{
    CList<CDnsPacket::SQuestion> lstAsked;
    lstAsked.Append(rQuestion);
    CDnsPacket::SQuestion newQuestion;
    CList<CString> lstVisited;
    CList<CSocketAddr> lstAddresses;
    CDnsAnswerWalks::RetrieveAddresses(rQuestion.strName, &rMessage, CSocketAddr::eINET, lstVisited, newQuestion,
                                       lstAddresses, &lstAsked);
    CList<CDnsPacket::SSrvRecordData> lstServices;
    CList<CDnsPacket::SSrvRecordData> lstSorted;
    CDnsAnswerWalks::RetrieveServices(rQuestion.strName, &rMessage, CSocketAddr::eINET6, newQuestion, lstServices,
                                      &lstAsked);
    CDnsAnswerWalks::SortSrvRecords(lstServices, lstSorted);
    CList<CString> lstPointerVisited;
    CList<CDnsPacket::SNaptrRecordData> lstPointers;
    CDnsPacket::SQuestion pointerQuestion;
    CDnsAnswerWalks::RetrievePointers(rQuestion.strName, &rMessage, CSocketAddr::eINET, pointerQuestion,
                                      lstPointerVisited, lstPointers, &lstAsked);
    CDnsAnswerWalks::SortSrvRecordsInNaptrResults(lstPointers);
    CList<CString> lstNames;
    CDnsAnswerWalks::RetrieveNames(&rMessage, lstNames);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bReady = Setup();
    (void)s_bReady;
    if (uSize > 65535)
    {
        return 0;
    }
    CDnsPacket packet;
    if (QV_FAILED(CDnsWireCodec::Parse(puData, static_cast<unsigned>(uSize), packet)))
    {
        return 0;
    }
    // Walk the raw message under its own first question, then the filtered one as the resolver does.
    CDnsPacket::SQuestion question("example.com", CDnsPacket::ms_uTYPE_A, CDnsPacket::ms_uCLASS_IN);
    if (packet.GetFirstQuestion() != nullptr)
    {
        question = *packet.GetFirstQuestion();
    }
    CDnsPacket raw(packet);
    Walk(raw, question);

    CDnsResponseFilter::Apply(question, packet);
    CResolverCache cache;
    cache.Update(packet);
    CDnsPacket* pCached = nullptr;
    cache.Query(question, pCached);
    CDnsPacket merged(packet);
    merged.AddRecords(raw);
    Walk(merged, question);
    return 0;
}
