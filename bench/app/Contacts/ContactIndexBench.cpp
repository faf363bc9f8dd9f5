// The contact index. A folder of 100 cards with a 1 MB photo each, as the program reads it: the
// resident memory once the index and a people list hold every card (aim: 150 MB at most), and
// the processor time one card written to the folder costs, from the read of what changed to the
// people list shown again (aim: 0.2 CPU-seconds at most). Then over 5,000 cards of two numbers
// and one SIP address each: a whole build, an exact search and a partial search (aims: build
// 500 ms, exact 10 us, partial 2 ms, one core), and a people list filtered anew as a search text
// is typed, one keystroke (aim: 10 ms, one core).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QByteArray>
#include <fstream>
#include <memory>
#include <string>

#include "app/Contacts/CContactDatabase.h"
#include "app/Contacts/CPeopleList.h"
#include "platform/addressbook/CAddressBookFolder.h"
#include "platform/addressbook/CMemoryAddressBook.h"

namespace
{
bool IsSip(const QString& rstr)
{
    return rstr.startsWith(QLatin1String("sip:"));
}

double StatusMb(const char* pszField)
{
    std::ifstream status("/proc/self/status");
    const std::string strField = std::string(pszField) + ":";
    for (std::string strLine; std::getline(status, strLine);)
    {
        if (strLine.rfind(strField, 0) == 0)
        {
            return static_cast<double>(strtol(strLine.c_str() + strField.size(), nullptr, 10)) / 1024.0;
        }
    }
    return 0.0;
}

double CpuSeconds()
{
    struct rusage st;
    getrusage(RUSAGE_SELF, &st);
    return static_cast<double>(st.ru_utime.tv_sec + st.ru_stime.tv_sec) +
           static_cast<double>(st.ru_utime.tv_usec + st.ru_stime.tv_usec) / 1e6;
}

// 100 cards, each with 1,000,000 bytes of photo (not an image: nothing here decodes it).
class CPhotoFolder
{
public:
    CPhotoFolder()
    {
        char szTemplate[] = "/tmp/kv-bench-photos-XXXXXX";
        m_strPath = mkdtemp(szTemplate) != nullptr ? szTemplate : "";
        QByteArray baPhoto(1000000, '\0');
        uint32_t uSeed = 12345;
        for (int i = 0; i < 100 && !m_strPath.empty(); ++i)
        {
            for (char& rc : baPhoto)
            {
                uSeed = uSeed * 1103515245u + 12345u;
                rc = static_cast<char>(uSeed >> 24);
            }
            const std::string strN = std::to_string(1000 + i);
            std::ofstream(m_strPath + "/p" + strN + ".vcf", std::ios::binary)
                << "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:photo-" << strN << "\r\nN:Person;" << strN << ";;;\r\nFN:"
                << strN << " Person\r\nTEL;TYPE=cell:+41 79 555 " << strN << "\r\nPHOTO:data:image/jpeg;base64,"
                << baPhoto.toBase64().toStdString() << "\r\nEND:VCARD\r\n";
        }
    }
    ~CPhotoFolder()
    {
        if (!m_strPath.empty())
        {
            (void)!system(("rm -rf " + m_strPath).c_str());
        }
    }
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// Registered first, so that nothing else of this program is resident yet.
void BM_PhotoFolderCardAdded(benchmark::State& rState)
{
    CPhotoFolder photos;
    if (photos.Path().empty())
    {
        rState.SkipWithError("no temporary folder");
        return;
    }
    platform::CAddressBookFolder folder(photos.Path());
    CContactDatabase index(folder, &IsSip);
    // The Contacts tab's list and the Dial tab's, as the program has them.
    CPeopleList contactsList;
    CPeopleList dialTabList;
    contactsList.SetPeople(index.Cards());
    dialTabList.SetPeople(index.Cards());
    rState.counters["resident_MB"] = StatusMb("VmRSS");
    rState.counters["people"] = static_cast<double>(contactsList.rowCount());
    int nAdded = 0;
    double dCpu = 0.0;
    for (auto _ : rState)
    {
        const double dBefore = CpuSeconds();
        std::ofstream(photos.Path() + "/new" + std::to_string(nAdded++) + ".vcf", std::ios::binary)
            << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:New " << nAdded << "\r\nTEL:+41 44 555 " << nAdded
            << "\r\nEND:VCARD\r\n";
        index.ReadNow();
        contactsList.SetPeople(index.Cards());
        dialTabList.SetPeople(index.Cards());
        dCpu += CpuSeconds() - dBefore;
    }
    rState.counters["cpu_s_per_card_added"] = dCpu / static_cast<double>(rState.iterations());
    rState.counters["peak_resident_MB"] = StatusMb("VmHWM");
    rState.counters["cores"] = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
}
BENCHMARK(BM_PhotoFolderCardAdded)->Iterations(20)->Unit(benchmark::kMillisecond);

platform::CMemoryAddressBook& Book()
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

void BM_ContactIndexBuild(benchmark::State& rState)
{
    platform::CMemoryAddressBook& rBook = Book();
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

// Each keystroke filters every person again: a number's digits, then a name.
void BM_PeopleListSearchKeystroke(benchmark::State& rState)
{
    CContactDatabase index(Book(), &IsSip);
    CPeopleList list;
    list.SetPeople(index.Cards());
    const QString astrTyped[] = {QStringLiteral("+44 20 1023"), QStringLiteral("Person 1023")};
    size_t uTyped = 0;
    for (auto _ : rState)
    {
        list.setFilterText(astrTyped[uTyped++ % 2]);
        benchmark::DoNotOptimize(list.rowCount());
    }
}
BENCHMARK(BM_PeopleListSearchKeystroke)->Unit(benchmark::kMillisecond);
}  // namespace
