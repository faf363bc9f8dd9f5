// The contact index over 5,000 cards of two numbers and one SIP address each: a whole build,
// an exact search and a partial search. Aims: build 500 ms, exact 10 us, partial 2 ms, one core.
#include <benchmark/benchmark.h>

#include <string>

#include "app/Contacts/CContactDatabase.h"
#include "platform/addressbook/CMemoryAddressBook.h"

namespace
{
const platform::CMemoryAddressBook& Book()
{
    static platform::CMemoryAddressBook* s_pBook = [] {
        auto* pBook = new platform::CMemoryAddressBook();
        for (int i = 0; i < 5000; ++i)
        {
            const std::string strN = std::to_string(100000 + i);
            pBook->Add("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:card-" + strN + "\r\nFN:Person " + strN +
                       "\r\nTEL;TYPE=cell:+1 (555) " + strN + "\r\nTEL;TYPE=home:+44 20 " + strN + "\r\nIMPP:sip:user" +
                       strN + "@example.org\r\nEND:VCARD\r\n");
        }
        return pBook;
    }();
    return *s_pBook;
}

bool IsSip(const QString& rstr)
{
    return rstr.startsWith(QLatin1String("sip:"));
}

void BM_ContactIndexBuild(benchmark::State& rState)
{
    const platform::CMemoryAddressBook& rBook = Book();
    for (auto _ : rState)
    {
        CContactDatabase index(rBook, &IsSip);
        benchmark::DoNotOptimize(&index);
    }
}
BENCHMARK(BM_ContactIndexBuild)->Unit(benchmark::kMillisecond);

void BM_ContactIndexExactSearch(benchmark::State& rState)
{
    CContactDatabase index(Book(), &IsSip);
    const QString strQuery = QStringLiteral("+1 555 102 345");
    for (auto _ : rState)
    {
        benchmark::DoNotOptimize(index.searchWithNumberOrUri(strQuery, false));
    }
}
BENCHMARK(BM_ContactIndexExactSearch)->Unit(benchmark::kMicrosecond);

void BM_ContactIndexPartialSearch(benchmark::State& rState)
{
    CContactDatabase index(Book(), &IsSip);
    const QString strQuery = QStringLiteral("02345");
    for (auto _ : rState)
    {
        benchmark::DoNotOptimize(index.searchWithNumberOrUri(strQuery, true));
    }
}
BENCHMARK(BM_ContactIndexPartialSearch)->Unit(benchmark::kMillisecond);
}  // namespace
