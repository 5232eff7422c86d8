// Option readers: the text rules, and the PPD-backed readers' neutral values and results.
#include "filtercommon/OptionReaders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace velmora::filters;

// Checks how option texts become the numbers the filters use, in two layers. The text functions
// are fed from LevelCase tables, and a text they do not accept gives the neutral value 0. The
// fill* readers run on a small PPD that the PpdReaders fixture writes, opens and marks; they
// answer 0 when the option is there, or -1 with the neutral value stored when it is not.
// fillBrightness differs in reading the job's option list, with no PPD involved.
struct LevelCase {
    const char* name;
    const char* text;
    int expected;
};

class Brightness : public testing::TestWithParam<LevelCase> {};
TEST_P(Brightness, Text) { EXPECT_EQ(brightnessFromText(GetParam().text), GetParam().expected); }
// A number outside the range gives 0 and is not clamped: "150" does not become 100. Leading blanks
// are skipped and a tail is ignored, so "  25abc" gives 25. The twenty-digit texts exceed even 64
// bits and must give 0, not a wrapped or saturated number. "Darkeset (-100)" has to work in
// exactly that spelling.
INSTANTIATE_TEST_SUITE_P(All, Brightness,
                         testing::Values(LevelCase{"Number", "40", 40}, LevelCase{"Lowest", "-100", -100},
                                         LevelCase{"OutOfRange", "150", 0}, LevelCase{"Named", "Darker (-50)", -50},
                                         LevelCase{"NamedAnyCase", "darker (-50)", -50},
                                         LevelCase{"MisspeltLowest", "Darkeset (-100)", -100},
                                         LevelCase{"Brightest", "Brightest (+100)", 100},
                                         LevelCase{"LeadingSpaceAndTail", "  25abc", 25},
                                         LevelCase{"NoDigits", "bright", 0},
                                         LevelCase{"HugeNumberNoOverflow", "99999999999999999999", 0},
                                         LevelCase{"HugeNegative", "-99999999999999999999", 0}),
                         [](const auto& i) { return std::string(i.param.name); });

class Contrast : public testing::TestWithParam<LevelCase> {};
TEST_P(Contrast, Text) { EXPECT_EQ(contrastFromText(GetParam().text), GetParam().expected); }
// "Dark (-25)" gives 0 while "Weak (-25)" gives -25, so the reader cannot simply pick out the
// number in brackets: the wording has to be a contrast one. A word without its number, such as
// "strong", gives 0 as well.
INSTANTIATE_TEST_SUITE_P(All, Contrast,
                         testing::Values(LevelCase{"Strongest", "Strongest (+100)", 100},
                                         LevelCase{"WordAlone", "strong", 0}, LevelCase{"Weak", "Weak (-25)", -25},
                                         LevelCase{"Number", "-75", -75}, LevelCase{"BrightnessTextIsNotContrast", "Dark (-25)", 0}),
                         [](const auto& i) { return std::string(i.param.name); });

class Screen : public testing::TestWithParam<LevelCase> {};
TEST_P(Screen, Text) { EXPECT_EQ(screenFromText(GetParam().text), GetParam().expected); }
// An unknown text gives the same 0 as Auto and Standard, so a caller cannot tell them apart from
// the result. Letter case does not matter: "gradation" gives 768 here, as "Gradation" does in the
// PPD test.
INSTANTIATE_TEST_SUITE_P(All, Screen,
                         testing::Values(LevelCase{"Auto", "Auto", 0}, LevelCase{"Standard", "Standard", 0},
                                         LevelCase{"Gradation", "gradation", 768}, LevelCase{"Fineness", "Fineness", 512},
                                         LevelCase{"Unknown", "Coarse", 0}),
                         [](const auto& i) { return std::string(i.param.name); });

class Density : public testing::TestWithParam<LevelCase> {};
TEST_P(Density, Text) { EXPECT_EQ(densityFromText(GetParam().text), GetParam().expected); }
// Stricter than brightness: "2.0" is refused whole instead of being read as 2, and "+4" gives 0
// instead of being clamped to 3. The plus sign is optional.
INSTANTIATE_TEST_SUITE_P(All, Density,
                         testing::Values(LevelCase{"PlusTwo", "+2", 2}, LevelCase{"MinusTwo", "-2", -2},
                                         LevelCase{"MinusThree", "-3", -3}, LevelCase{"Zero", "0", 0},
                                         LevelCase{"UnsignedThreeFromPanel", "3", 3},
                                         LevelCase{"Decimal", "2.0", 0}, LevelCase{"OutOfRange", "+4", 0}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ImageType, Texts) {
    struct Row {
        const char* text;
        // TextPhoto and Text share type 0, so only the flag, 4 against 0, tells them apart.
        int type, flag;
    } rows[] = {{"TextPhoto", 0, 4}, {"photo", 1, 4}, {"Web", 2, 4}, {"Graphics", 3, 4}, {"POP", 4, 4}, {"Text", 0, 0}};
    for (const auto& r : rows) {
        ImageTypeValue v = imageTypeFromText(r.text);
        EXPECT_EQ(v.type, r.type) << r.text;
        EXPECT_EQ(v.recognised, r.flag) << r.text;
    }
}

// A PPD with a handful of the options, so the fill* readers work on real marked choices.
class PpdReaders : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time from overwriting or
        // removing each other's file.
        m_path = std::filesystem::temp_directory_path() / ("readers-" + std::to_string(getpid()) + ".ppd");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before ppdOpenFile reads it.
        std::ofstream(m_path) << R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TEST.PPD"
*Manufacturer: "Test"
*Product: "(Test)"
*ModelName: "Test"
*ShortNickName: "Test"
*NickName: "Test"
*PSVersion: "(3010.000) 0"
*OpenUI *Screen/Screen: PickOne
*DefaultScreen: Gradation
*Screen Auto/Auto: ""
*Screen Gradation/Gradation: ""
*CloseUI: *Screen
*OpenUI *KWColorDensityBlackHigh/Black High: PickOne
*DefaultKWColorDensityBlackHigh: 0
*KWColorDensityBlackHigh +3/+3: ""
*KWColorDensityBlackHigh 0/0: ""
*KWColorDensityBlackHigh -2/-2: ""
*CloseUI: *KWColorDensityBlackHigh
*OpenUI *ImageType/Image Type: PickOne
*DefaultImageType: Photo
*ImageType Photo/Photo: ""
*ImageType Web/Web: ""
*CloseUI: *ImageType
)PPD";
        m_ppd = ppdOpenFile(m_path.c_str());
        // A fatal check here keeps the test body from running on a null PPD; TearDown still runs.
        ASSERT_NE(m_ppd, nullptr);
        // Until this call no choice is marked. It selects Gradation, density 0 and Photo, which
        // the test relies on.
        ppdMarkDefaults(m_ppd);
    }
    void TearDown() override {
        ppdClose(m_ppd);
        std::filesystem::remove(m_path);
    }
    std::filesystem::path m_path;
    ppd_file_t* m_ppd = nullptr;
};

TEST_F(PpdReaders, MarkedChoicesAndMissingOptions) {
    // The starting values here and below differ from the expected results, so a reader that stored
    // nothing would be noticed.
    int screen = -5;
    EXPECT_EQ(fillScreen("Screen", 0, nullptr, &screen, m_ppd), 0);
    EXPECT_EQ(screen, 768);
    int contrast = -5;
    // The PPD has no such option: the status is -1, but the neutral 0 is still stored over the -5.
    EXPECT_EQ(fillContrast("Contrasttext", 0, nullptr, &contrast, m_ppd), -1);
    EXPECT_EQ(contrast, 0);
    ImageTypeValue type{3, 3};
    EXPECT_EQ(fillImgType("ImageType", 0, nullptr, &type, m_ppd), 0);
    EXPECT_EQ(type.type, 1);
    EXPECT_EQ(type.recognised, 4);

    ppdMarkOption(m_ppd, "KWColorDensityBlackHigh", "-2");
    int8_t level = 9;
    EXPECT_EQ(fillColorBalance("KWColorDensityBlackHigh", 0, nullptr, &level, m_ppd), 0);
    // -2 as an unsigned byte is 256 - 2 = 254, or 0xFE.
    EXPECT_EQ(static_cast<uint8_t>(level), 0xFE);
    // A missing option must reset the level: the -2 from the previous read may not survive as the
    // cyan value.
    EXPECT_EQ(fillColorBalance("KWColorDensityCyanHigh", 0, nullptr, &level, m_ppd), -1);
    EXPECT_EQ(level, 0);
}

TEST(BrightnessOption, ReadsTheJobOptionNotThePpd) {
    cups_option_t* options = nullptr;
    // The single quotes keep the blank inside one value; without them the text would be split at
    // it. The array made here is freed at the end of the test.
    int n = cupsParseOptions("Brightness='Brighter (+75)'", 0, &options);
    int value = 1;
    EXPECT_EQ(fillBrightness("Brightness", n, options, &value), 0);
    EXPECT_EQ(value, 75);
    // The name must match in full. "BrightnessIMG" is not answered from "Brightness", and the
    // earlier 75 is replaced by 0.
    EXPECT_EQ(fillBrightness("BrightnessIMG", n, options, &value), -1);
    EXPECT_EQ(value, 0);
    cupsFreeOptions(n, options);
}
