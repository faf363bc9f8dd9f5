// The vCard reader's cost on what phones keep: 100 cards with a 1 MB photo each, read from their
// texts (what a read of the folder does before the contact index is built), a photo's first
// decoding, paid only by the screen that shows it, and 20,000 small cards of a phone's export in
// its country's charset, each in a file of its own, their names read through the system's converter.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/addressbook/CVCardReader.h"

namespace
{
std::vector<std::string> PhotoCards()
{
    static const char acDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::string> vecTexts;
    uint32_t uSeed = 1;
    for (int n = 0; n < 100; ++n)
    {
        std::string strText = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Person;" + std::to_string(n) + ";;;\r\nFN:Person " +
                              std::to_string(n) + "\r\nTEL;TYPE=CELL:+1 555 " + std::to_string(1000 + n) +
                              "\r\nPHOTO;ENCODING=b;TYPE=JPEG:";
        // 1,000,000 bytes as base64, folded at 75 octets as exporters write it.
        const size_t uDigits = 1000000 / 3 * 4 + 4;
        for (size_t u = 0; u < uDigits; ++u)
        {
            if (u % 74 == 0)
            {
                strText += "\r\n ";
            }
            uSeed = uSeed * 1103515245u + 12345u;
            strText += acDigits[(uSeed >> 16) & 63];
        }
        strText += "\r\nEND:VCARD\r\n";
        vecTexts.push_back(std::move(strText));
    }
    return vecTexts;
}

void BM_ReadHundredCardsWithMegabytePhotos(benchmark::State& rState)
{
    const std::vector<std::string> vecTexts = PhotoCards();
    for (auto _ : rState)
    {
        std::vector<platform::SVCard> vecCards;
        for (const std::string& rstrText : vecTexts)
        {
            platform::CVCardReader::Parse(rstrText.data(), rstrText.size(), vecCards);
        }
        benchmark::DoNotOptimize(vecCards.data());
    }
}
BENCHMARK(BM_ReadHundredCardsWithMegabytePhotos)->Unit(benchmark::kMillisecond);

void BM_DecodeOneMegabytePhoto(benchmark::State& rState)
{
    const std::vector<std::string> vecTexts = PhotoCards();
    for (auto _ : rState)
    {
        std::vector<platform::SVCard> vecCards;
        platform::CVCardReader::Parse(vecTexts[0].data(), vecTexts[0].size(), vecCards);
        benchmark::DoNotOptimize(vecCards.at(0).pPhoto.get());
    }
}
BENCHMARK(BM_DecodeOneMegabytePhoto)->Unit(benchmark::kMillisecond);
void BM_ReadTwentyThousandWindows1251Cards(benchmark::State& rState)
{
    std::vector<std::string> vecTexts;
    for (int n = 0; n < 20000; ++n)
    {
        const std::string strParams = ";CHARSET=windows-1251;ENCODING=QUOTED-PRINTABLE:";
        vecTexts.push_back("BEGIN:VCARD\r\nVERSION:2.1\r\nN" + strParams + "=C8=E2=E0=ED=EE=E2" + std::to_string(n) +
                           ";=C8=E2=E0=ED;;;\r\nFN" + strParams + "=C8=E2=E0=ED =C8=E2=E0=ED=EE=E2" +
                           std::to_string(n) + "\r\nTEL;CELL:+7 912 " + std::to_string(1000000 + n) +
                           "\r\nEND:VCARD\r\n");
    }
    for (auto _ : rState)
    {
        std::vector<platform::SVCard> vecCards;
        for (const std::string& rstrText : vecTexts)
        {
            platform::CVCardReader::Parse(rstrText.data(), rstrText.size(), vecCards);
        }
        benchmark::DoNotOptimize(vecCards.data());
    }
}
BENCHMARK(BM_ReadTwentyThousandWindows1251Cards)->Unit(benchmark::kMillisecond);
}  // namespace
