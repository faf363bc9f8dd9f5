// The provider list document on disk and in queries, and the image fitting of the screens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/Provision/CPreconfiguredProviders.h"
#include "app/Provision/ImageHelper.h"
#include "app/Provision/ProvisionTestSupport.h"

using namespace provision_test;

namespace
{
// Tests put a text at Stored() before loading, or read there what the list has written. The path
// must match the one CPreconfiguredProviders builds from the same folder.
class CListTest : public ::testing::Test
{
protected:
    void SetUp() override { InitializeModules(); }
    std::string Stored() const { return m_folder.Path() + "/Providers.xml"; }
    CTempFolder m_folder;
};
}  // namespace

TEST_F(CListTest, PathIsTheFolderASlashAndTheFileName)
{
    // Without a folder the list falls back to /var/tmp. A slash is added even after one that is
    // there already, which gives "/x//Providers.xml"; POSIX takes the doubled slash as one.
    EXPECT_EQ("/var/tmp/Providers.xml", CPreconfiguredProviders(nullptr).GetPath());
    EXPECT_EQ("/x//Providers.xml", CPreconfiguredProviders("/x/").GetPath());
}

// Loading creates the missing file. An empty file counts as a list without countries, and its
// version is an empty string, not null.
TEST_F(CListTest, FirstLoadCreatesAnEmptyPrivateFile)
{
    CPreconfiguredProviders list(m_folder.Path().c_str());
    list.LoadProvidersDocument();
    struct stat st = {};
    ASSERT_EQ(0, stat(Stored().c_str(), &st));
    EXPECT_EQ(0, st.st_size);
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    EXPECT_EQ(0u, list.GetCountryCount());
    EXPECT_STREQ("", list.GetVersion());
}

// The root's name does not matter, and of two Version elements the first counts. Element names are
// case-sensitive, so the provider with "name" is counted but has no Name.
TEST_F(CListTest, QueriesFollowTheSchema)
{
    WriteFile(Stored(), "<L><Version>7</Version><Version>8</Version>"
                        "<Country><Name>A</Name><Provider><Name>P</Name><Registrar><Address>r.example</Address>"
                        "<Port>5080</Port></Registrar></Provider><Provider><name>lower</name></Provider></Country>"
                        "<Country xmlns=\"urn:x\"><Name>N</Name></Country></L>");
    CPreconfiguredProviders list(m_folder.Path().c_str());
    list.LoadProvidersDocument();
    EXPECT_STREQ("7", list.GetVersion());
    // The namespaced country is not one.
    EXPECT_EQ(1u, list.GetCountryCount());
    EXPECT_EQ(2u, list.GetProviderCount(0));
    // An index past the last country gives 0, and the detail queries give null.
    EXPECT_EQ(0u, list.GetProviderCount(1));
    EXPECT_STREQ("A", list.GetCountryDetail(0, "Name"));
    EXPECT_STREQ("r.example", list.GetProviderDetail(0, 0, "Registrar", "Address"));
    // Registrar holds only child elements and no text of its own, so it has no value to return.
    EXPECT_EQ(nullptr, list.GetProviderDetail(0, 0, "Registrar"));
    EXPECT_EQ(nullptr, list.GetProviderDetail(0, 1, "Name"));
    EXPECT_EQ(nullptr, list.GetCountryDetail(3, "Name"));
    EXPECT_EQ(5080u, ProviderNumber(list.GetProviderDetail(0, 0, "Registrar", "Port")));
}

TEST_F(CListTest, NumbersAndFlagsReadFromTheStartOfTheText)
{
    EXPECT_EQ(0u, ProviderNumber(nullptr));
    EXPECT_EQ(0u, ProviderNumber("x5"));
    // Leading spaces are skipped and reading stops at the first character that is no digit.
    // Without a digit the result is 0, the same as for null.
    EXPECT_EQ(12u, ProviderNumber("  12ab"));
    EXPECT_EQ(0, ProviderFlag("0"));
    EXPECT_EQ(-3, ProviderFlag(" -3"));
    // The number exceeds 64 bits. Only non-zero is required: an overflow must not turn a set flag
    // into a cleared one.
    EXPECT_NE(0, ProviderFlag("99999999999999999999"));
}

TEST_F(CListTest, OversizedStoredListIsRefusedWhole)
{
    std::string strList = MakeList("9", {{"Alpha"}});
    // Brings the text to 65536 bytes, one more than the largest list accepted, while it remains
    // well-formed.
    strList.insert(strList.find("</Providers>"), std::string(65536 - strList.size(), ' '));
    WriteFile(Stored(), strList);
    CPreconfiguredProviders list(m_folder.Path().c_str());
    list.LoadProvidersDocument();
    EXPECT_EQ(0u, list.GetCountryCount());
    // Loading never truncates the file.
    EXPECT_EQ(strList, ReadFile(Stored()));
}

// Each refused row fails in one way: no XML, no country, no version, or an end in the middle of
// the second country after a complete first one.
TEST_F(CListTest, UpdateStoresOnlyAListWithVersionAndCountry)
{
    const struct
    {
        std::string strText;
        bool bStored;
    } astCases[] = {
        {MakeList("1", {{"A"}}), true},
        {"not xml", false},
        {"<L><Version>1</Version></L>", false},
        {"<L><Country><Name>A</Name></Country></L>", false},
        {"<L><Version>1</Version><Country><Name>A</Name></Country><Country><Na", false},
    };
    for (const auto& rstCase : astCases)
    {
        SCOPED_TRACE(rstCase.strText);
        // Any text would do; it need not be a list, as it only shows whether the file was touched.
        WriteFile(Stored(), "before");
        CPreconfiguredProviders list(m_folder.Path().c_str());
        EXPECT_EQ(rstCase.bStored, list.UpdateProvidersDocument(rstCase.strText));
        EXPECT_EQ(rstCase.bStored ? rstCase.strText : "before", ReadFile(Stored()));
    }
}

namespace
{
QImage Opaque(int nWidth, int nHeight, double dScale = 1.0)
{
    QImage image(nWidth, nHeight, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    // At a ratio of 2, 100 pixels count as 50 points.
    image.setDevicePixelRatio(dScale);
    return image;
}

// The columns whose middle row is opaque, as [first, last], or {-1, -1}.
std::pair<int, int> OpaqueColumns(const QImage& rImage)
{
    int nFirst = -1;
    int nLast = -1;
    for (int x = 0; x < rImage.width(); ++x)
    {
        // Above half opacity, so that faint edges left by smooth scaling do not widen the range.
        if (qAlpha(rImage.pixel(x, rImage.height() / 2)) > 128)
        {
            nFirst = nFirst < 0 ? x : nFirst;
            nLast = x;
        }
    }
    return {nFirst, nLast};
}
}  // namespace

// A square of 100 fits 80x40 by the factor 0.4, giving 40x40 with margins of (80 - 40) / 2 = 20,
// so columns 20 to 59. At scale 2 the same layout is drawn on 160x80 pixels and the columns double
// to 40 to 119.
TEST(CImageHelper, FitsCentresOrStretches)
{
    const struct
    {
        const char* pszName;
        QImage image;
        bool bKeep;
        int nWidth;
        int nHeight;
        std::pair<int, int> columns;
    } astCases[] = {
        {"200x100 into 80x40", Opaque(200, 100), true, 80, 40, {0, 79}},
        {"100x100 into 80x40", Opaque(100, 100), true, 80, 40, {20, 59}},
        {"100x100 stretched", Opaque(100, 100), false, 80, 40, {0, 79}},
        {"scale 2: 50x50 points into 80x40", Opaque(100, 100, 2.0), true, 160, 80, {40, 119}},
    };
    for (const auto& rstCase : astCases)
    {
        SCOPED_TRACE(rstCase.pszName);
        QImage result = ImageHelper::resizeImage(rstCase.image, QSizeF(80, 40), rstCase.bKeep);
        EXPECT_EQ(rstCase.nWidth, result.width());
        EXPECT_EQ(rstCase.nHeight, result.height());
        EXPECT_EQ(rstCase.image.devicePixelRatio(), result.devicePixelRatio());
        EXPECT_EQ(rstCase.columns, OpaqueColumns(result));
    }
    // The one-argument form keeps proportions.
    EXPECT_EQ(std::make_pair(20, 59), OpaqueColumns(ImageHelper::resizeImage(Opaque(100, 100), QSizeF(80, 40))));
}
