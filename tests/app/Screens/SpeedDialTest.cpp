// Speed-dial entries filled from contacts: the three keys of the place, the transformed number or
// the unchanged SIP address, a 76 × 64 PNG picture with transparent top corners that pngcheck
// accepts, no file without a photo, and deletion of keys and file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <memory>

#include "ScreensTestSupport.h"
#include "app/Screens/CSpeedDialScreen.h"
#include "app/Screens/SpeedDialStore.h"
#include "app/Shell/Calls/CDialPadModel.h"

namespace
{
// Fills speed-dial places in a temporary folder and in the process-wide user defaults, then reads
// both back. The fixture puts a number-rewriting delegate on the manager before a test starts, so
// a stored value shows whether it went through that rewrite. Text is checked through the defaults
// keys, pictures through the file on disk, and the dial pad's own lookup is asked for the same
// place. The last test needs no fixture, as it only compares two mappings between keys, digits and
// places.
class CTransformingDelegate : public screens_test::CHistoryDelegate
{
public:
    QString validateAndTransformNumber(const QString& rstrNumber) override
    {
        return rstrNumber.startsWith(QLatin1Char('0')) ? QStringLiteral("+41") + rstrNumber.mid(1) : rstrNumber;
    }
};

class SpeedDial : public screens_test::CScreensTest
{
protected:
    void SetUp() override
    {
        CScreensTest::SetUp();
        // The manager gets the address of a fixture member, so the delegate has to stay alive
        // while numbers are being filled in.
        Manager().setDelegate(&m_transforming);
    }
    // RGB32 has no alpha channel, so transparency found in the stored picture was added while it
    // was made. The single colour keeps its red value of 200 however the 120 × 90 image is scaled
    // or cropped to 76 × 64.
    static QImage Photo()
    {
        QImage image(120, 90, QImage::Format_RGB32);
        image.fill(QColor(200, 30, 30));
        return image;
    }
    static SContact Contact(const char* pszValue, bool bSip)
    {
        SContact st;
        st.strName = QStringLiteral("Zoë Adler");
        st.strLabel = bSip ? QStringLiteral("SIP") : QStringLiteral("mobile");
        st.strNumberOrUri = QString::fromUtf8(pszValue);
        st.bIsSipUri = bSip;
        return st;
    }
    // The key is prefix plus index, as in "speed_dial_entry_3". A missing key gives "(none)",
    // which keeps it apart from a key stored with an empty value.
    std::string Stored(const char* pszPrefix, unsigned uIndex)
    {
        const std::string strKey = pszPrefix + std::to_string(uIndex);
        return platform::ui::CUserDefaults::Standard().Has(strKey)
                   ? platform::ui::CUserDefaults::Standard().GetString(strKey)
                   : "(none)";
    }
    // Collects standard output only, so a caller who wants error messages adds 2>&1. If popen
    // fails, the result is empty; otherwise pclose waits for the command, and its exit status is
    // dropped.
    static std::string Output(const std::string& rstrCommand)
    {
        std::string strOut;
        std::unique_ptr<FILE, int (*)(FILE*)> pPipe(popen(rstrCommand.c_str(), "r"), &pclose);
        char ac[1024];
        size_t u;
        while (pPipe && (u = fread(ac, 1, sizeof(ac), pPipe.get())) > 0)
        {
            strOut.append(ac, u);
        }
        return strOut;
    }
    CTransformingDelegate m_transforming;
};
}  // namespace

TEST_F(SpeedDial, AMobileWithAPhotoFillsThePlaceAndAPictureForPngcheck)
{
    const std::string& rstrDir = m_folder.Path();
    // The blanks around the number have to go before the delegate sees it: with one in front, the
    // test for a leading 0 would fail and no +41 would appear.
    ASSERT_TRUE(speeddial::FillFromContact(rstrDir, 3, Contact(" 0791234567 ", false), Photo()));
    EXPECT_EQ("+41791234567", Stored("speed_dial_entry_", 3));
    EXPECT_EQ("Zoë Adler", Stored("speed_dial_label_name_", 3));
    EXPECT_EQ("mobile", Stored("speed_dial_contact_field_name_", 3));
    const std::string strPicture = speeddial::ImagePath(rstrDir, 3);
    EXPECT_EQ(rstrDir + "/speed_dial_image_3", strPicture);

    const QImage picture(QString::fromStdString(strPicture), "PNG");
    // The size is asserted first because the pixel reads below are valid only inside a 76 × 64
    // image, whose last column is 75 and last row 63.
    ASSERT_EQ(QSize(76, 64), picture.size());
    EXPECT_EQ(0, qAlpha(picture.pixel(0, 0)));
    EXPECT_EQ(0, qAlpha(picture.pixel(75, 0)));
    EXPECT_EQ(255, qAlpha(picture.pixel(0, 63))) << "bottom corners are square";
    EXPECT_EQ(255, qAlpha(picture.pixel(75, 63)));
    // The middle of the top row is opaque, so the transparency is confined to the corners and does
    // not cover the whole edge.
    EXPECT_EQ(255, qAlpha(picture.pixel(38, 0)));
    EXPECT_EQ(200, qRed(picture.pixel(38, 32)));
    const std::string strCheck = Output("pngcheck " + strPicture + " 2>&1");
    EXPECT_NE(std::string::npos, strCheck.find("OK:")) << strCheck;
    EXPECT_NE(std::string::npos, strCheck.find("76x64")) << strCheck;

    // The dial pad's long press on "5" reads the same place.
    EXPECT_EQ(QStringLiteral("+41791234567"), SDialPadEnvironment::Program(nullptr).fnSpeedDial(3));
    // "5" is key 4 when counting from "1" as key 0, and key 0 has no entry, so the place is 4 - 1
    // = 3.
    EXPECT_EQ(3, CDialPadModel::buttonDigitToSpeedDialEntryNo(QLatin1Char('5')));

    ASSERT_TRUE(speeddial::Remove(rstrDir, 3));
    for (const char* pszPrefix : {"speed_dial_entry_", "speed_dial_label_name_", "speed_dial_contact_field_name_"})
    {
        EXPECT_EQ("(none)", Stored(pszPrefix, 3)) << pszPrefix;
    }
    EXPECT_NE(0, access(strPicture.c_str(), F_OK));
    EXPECT_TRUE(SDialPadEnvironment::Program(nullptr).fnSpeedDial(3).isNull());
}

TEST_F(SpeedDial, ASipAddressIsKeptAndNoPhotoMeansNoFile)
{
    const std::string& rstrDir = m_folder.Path();
    struct SCase
    {
        const char* pszValue;
        bool bSip;
        QImage photo;
        const char* pszStored;
        bool bFile;
    };
    // The order matters: all cases fill place 0 with no removal between them. The first leaves a
    // picture file, so the second passes only if filling without a photo also deletes the file of
    // the previous entry.
    const SCase astCases[] = {
        {"sip:0791234567@example.org", true, Photo(), "sip:0791234567@example.org", true},
        {"0791234567", false, QImage(), "+41791234567", false},
        // What the contact index gives for an undecodable or oversized PHOTO: no image.
        {"0791234567", false, QImage::fromData(QByteArray("not an image")), "+41791234567", false},
    };
    for (const SCase& rst : astCases)
    {
        SCOPED_TRACE(rst.pszValue);
        ASSERT_TRUE(speeddial::FillFromContact(rstrDir, 0, Contact(rst.pszValue, rst.bSip), rst.photo));
        EXPECT_EQ(rst.pszStored, Stored("speed_dial_entry_", 0));
        EXPECT_EQ(rst.bFile, access(speeddial::ImagePath(rstrDir, 0).c_str(), F_OK) == 0);
        const std::optional<speeddial::SEntry> entry = speeddial::Load(rstrDir, 0);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(rst.bFile, !entry->picture.isNull());
    }
    EXPECT_FALSE(speeddial::FillFromContact(rstrDir, 1, Contact("   ", false), Photo()));
    // uENTRIES is one past the last valid index. The refused blank value above must also leave
    // place 1 empty, which the Load below confirms.
    EXPECT_FALSE(speeddial::FillFromContact(rstrDir, speeddial::uENTRIES, Contact("1", false), Photo()));
    EXPECT_FALSE(speeddial::Load(rstrDir, 1).has_value());
}

TEST(SpeedDialKeys, EachKeyShowsTheDialPadDigitWhoseLongPressRecallsIt)
{
    // Key 0 is the voicemail's, on "1", which recalls no entry.
    EXPECT_EQ("1", CSpeedDialScreen::keyDigit(0).toStdString());
    EXPECT_EQ(-1, CDialPadModel::buttonDigitToSpeedDialEntryNo(QLatin1Char('1')));
    // Both mappings must agree for each key after the first: key 9 shows "*" and recalls entry 8,
    // key 11 shows "#" and recalls entry 10. A change to one mapping needs the same change in the
    // other.
    for (int nKey = 1; nKey < CSpeedDialScreen::nKEYS; ++nKey)
    {
        const QString strDigit = CSpeedDialScreen::keyDigit(nKey);
        ASSERT_EQ(1, strDigit.size()) << nKey;
        EXPECT_EQ(nKey - 1, CDialPadModel::buttonDigitToSpeedDialEntryNo(strDigit[0])) << nKey;
    }
    EXPECT_EQ("*", CSpeedDialScreen::keyDigit(9).toStdString());
    EXPECT_EQ("#", CSpeedDialScreen::keyDigit(11).toStdString());
    EXPECT_TRUE(CSpeedDialScreen::keyDigit(-1).isEmpty());
    EXPECT_TRUE(CSpeedDialScreen::keyDigit(CSpeedDialScreen::nKEYS).isEmpty());
}
