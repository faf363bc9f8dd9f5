// The contact index. A folder of 100 cards with a 1 MB photo each, as the program reads it: the
// resident memory once the index and a people list hold every card (aim: 150 MB at most), and
// the processor time one card written to the folder costs, from the read of what changed to the
// people list shown again (aim: 0.2 CPU-seconds at most). Then over 5,000 cards of two numbers
// and one SIP address each: a whole build, an exact search and a partial search (aims: build
// 500 ms, exact 10 us, partial 2 ms, one core), and a people list filtered anew as a search text
// is typed, one keystroke (aim: 10 ms, one core). The launch over the same photo folder: how long
// opening the index holds the thread that goes on to register, against an empty folder (aim: at
// most 1 s more), and how long the first build takes on its own thread. An edit of a card with
// 100,000 numbers, a rename as the card's editor saves it (aim: 100 ms, one core).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QByteArray>
#include <fstream>
#include <memory>
#include <string>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/Contacts/CContactIndex.h"
#include "app/Contacts/ContactCard.h"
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
                << "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:photo-" << strN << "\r\nN:Person;" << strN << ";;;\r\nFN:" << strN
                << " Person\r\nTEL;TYPE=cell:+41 79 555 " << strN << "\r\nPHOTO:data:image/jpeg;base64,"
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
    CContactIndex index(folder, &IsSip);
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

double SecondsSince(std::chrono::steady_clock::time_point tStart)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
}

// The launch's step that opens the address book: the index made and the people lists filled, as
// CDialTab::OpenAddressBook does, over the photo folder (arg 1) or an empty one (arg 0), the first
// build on the index's thread (the program) or here (arg 2: as the launch did before).
void BM_LaunchOpensTheAddressBook(benchmark::State& rState)
{
    const bool bPhotos = rState.range(0) != 0;
    const bool bHere = rState.range(0) == 2;
    std::unique_ptr<CPhotoFolder> pPhotos = bPhotos ? std::make_unique<CPhotoFolder>() : nullptr;
    char szTemplate[] = "/tmp/kv-bench-empty-XXXXXX";
    const std::string strEmpty = mkdtemp(szTemplate) != nullptr ? szTemplate : "";
    const std::string strPath = bPhotos ? pPhotos->Path() : strEmpty;
    if (strPath.empty())
    {
        rState.SkipWithError("no temporary folder");
        return;
    }
    double dHeld = 0.0;
    double dBuilt = 0.0;
    for (auto _ : rState)
    {
        const auto tStart = std::chrono::steady_clock::now();
        platform::CAddressBookFolder folder(strPath);
        std::mutex mutex;
        std::condition_variable cond;
        bool bBuilt = false;
        double dBuiltAfter = 0.0;
        CContactIndex index(folder, &IsSip,
                            bHere ? CContactIndex::EFirstBuild::eHERE : CContactIndex::EFirstBuild::eTHREAD);
        QObject::connect(&index, &CContactIndex::indexChanged, [&] {
            std::lock_guard<std::mutex> lock(mutex);
            dBuiltAfter = SecondsSince(tStart);
            bBuilt = true;
            cond.notify_all();
        });
        CPeopleList list;
        list.SetPeople(index.Cards());
        dHeld += SecondsSince(tStart);
        if (!bHere)
        {
            std::unique_lock<std::mutex> lock(mutex);
            cond.wait_for(lock, std::chrono::seconds(60), [&] { return bBuilt || index.IsBuilt(); });
        }
        index.JoinRebuild();
        dBuilt += bHere ? SecondsSince(tStart) : dBuiltAfter;
    }
    const double dIterations = static_cast<double>(rState.iterations());
    rState.counters["launch_held_ms"] = dHeld * 1000.0 / dIterations;
    rState.counters["first_build_ms"] = dBuilt * 1000.0 / dIterations;
    (void)!system(("rm -rf " + strEmpty).c_str());
}
BENCHMARK(BM_LaunchOpensTheAddressBook)
    ->ArgName("photos_thread_here")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One card of 100,000 numbers in a file of the folder: the editor's save of a rename, with every
// number as the editor hands it back.
void BM_EditCardWith100000Numbers(benchmark::State& rState)
{
    char szTemplate[] = "/tmp/kv-bench-edit-XXXXXX";
    const std::string strPath = mkdtemp(szTemplate) != nullptr ? szTemplate : "";
    if (strPath.empty())
    {
        rState.SkipWithError("no temporary folder");
        return;
    }
    {
        std::ofstream file(strPath + "/many.vcf", std::ios::binary);
        file << "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:many\r\nN:Many;Numbers;;;\r\nFN:Numbers Many\r\n";
        for (int i = 0; i < 100000; ++i)
        {
            file << "TEL;TYPE=cell:+41 79 " << (1000000 + i) << "\r\n";
        }
        file << "END:VCARD\r\n";
    }
    platform::CAddressBookFolder folder(strPath);
    int nEdit = 0;
    // Made and let go while the clock stands: only the save is timed.
    platform::SAddressBookCard stCard;
    QVariantList lstValues;
    QString strGiven;
    for (auto _ : rState)
    {
        rState.PauseTiming();
        stCard = folder.Snapshot().at(0);
        lstValues = contactcard::EditableValues(stCard.stCard);
        strGiven = QStringLiteral("Numbers %1").arg(nEdit++);
        rState.ResumeTiming();
        const QString strMessage = contactcard::Save(folder, stCard, strGiven, QStringLiteral("Many"), lstValues);
        if (!strMessage.isEmpty())
        {
            rState.SkipWithError("the edit was not written");
            break;
        }
    }
    (void)!system(("rm -rf " + strPath).c_str());
}
BENCHMARK(BM_EditCardWith100000Numbers)->Iterations(10)->Unit(benchmark::kMillisecond);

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
        CContactIndex index(rBook, &IsSip);
        benchmark::DoNotOptimize(&index);
    }
}
BENCHMARK(BM_ContactIndexBuild)->Unit(benchmark::kMillisecond);

void BM_ContactIndexExactSearch(benchmark::State& rState)
{
    CContactIndex index(Book(), &IsSip);
    const QString strQuery = QStringLiteral("+1 555 102 345");
    for (auto _ : rState)
    {
        benchmark::DoNotOptimize(index.searchWithNumberOrUri(strQuery, false));
    }
}
BENCHMARK(BM_ContactIndexExactSearch)->Unit(benchmark::kMicrosecond);

void BM_ContactIndexPartialSearch(benchmark::State& rState)
{
    CContactIndex index(Book(), &IsSip);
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
    CContactIndex index(Book(), &IsSip);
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
