// Screen, brightness, contrast, chroma, image type and density readers.
#include "filtercommon/OptionReaders.h"

#include "filtercommon/Text.h"

#include <cctype>
#include <cstdlib>
#include <utility>

namespace velmora::filters {
namespace {

// Reads a leading decimal integer as atoi does (white space, sign, digits), without its
// overflow: a number too long to be in range just counts as out of range.
long leadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Growth stops once the value has six digits: "1234567" gives 123456. That is far outside the
    // levels accepted below, and long can hold it.
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = value < 100000 ? value * 10 + (text[i] - '0') : value;
    return negative ? -value : value;
}

// A number is tried first and a matching name then overrides it. "40" gives 40, "150" is out of
// range and gives 0, and "Dark (-25)" has no leading digits but is found in the brightness names
// as -25.
template <size_t N>
int levelFromText(std::string_view text, const std::pair<std::string_view, int> (&names)[N]) {
    int result = 0;
    long number = leadingNumber(text);
    if (number >= -100 && number <= 100)
        result = static_cast<int>(number);
    for (const auto& [name, value] : names)
        if (equalsIgnoringCase(text, name))
            result = value;
    return result;
}

} // namespace

// Case is ignored, and unknown text falls back to 0.
int screenFromText(std::string_view text) {
    if (equalsIgnoringCase(text, "Gradation"))
        return 768;
    if (equalsIgnoringCase(text, "Fineness"))
        return 512;
    return 0;
}

// The whole choice text must match apart from case, bracketed figure included: "Bright (+25)"
// gives 25, while "Bright" alone gives 0.
int brightnessFromText(std::string_view text) {
    static constexpr std::pair<std::string_view, int> names[] = {
        {"Darkeset (-100)", -100}, {"Darker (-75)", -75},   {"Darker (-50)", -50},
        {"Dark (-25)", -25},       {"Bright (+25)", 25},    {"Brighter (+50)", 50},
        {"Brighter (+75)", 75},    {"Brightest (+100)", 100},
    };
    return levelFromText(text, names);
}

// Chroma is read through this table too, so a change to these names or levels affects both
// settings.
int contrastFromText(std::string_view text) {
    static constexpr std::pair<std::string_view, int> names[] = {
        {"Weakest (-100)", -100}, {"Weaker (-75)", -75},   {"Weaker (-50)", -50},
        {"Weak (-25)", -25},      {"Strong (+25)", 25},    {"Stronger (+50)", 50},
        {"Stronger (+75)", 75},   {"Strongest (+100)", 100},
    };
    return levelFromText(text, names);
}

// Each known name is paired with the same second value, 4. Unknown text returns the
// default-constructed struct instead.
ImageTypeValue imageTypeFromText(std::string_view text) {
    static constexpr std::pair<std::string_view, int> names[] = {
        {"TextPhoto", 0}, {"Photo", 1}, {"Web", 2}, {"Graphics", 3}, {"POP", 4},
    };
    for (const auto& [name, type] : names)
        if (equalsIgnoringCase(text, name))
            return {type, 4};
    return {};
}

int8_t densityFromText(std::string_view text) {
    // The print panel writes positive levels without a sign; both forms mean the same level.
    static constexpr std::pair<std::string_view, int8_t> names[] = {
        {"+3", 3}, {"+2", 2}, {"+1", 1}, {"3", 3},   {"2", 2},   {"1", 1},
        {"0", 0},  {"-1", -1}, {"-2", -2}, {"-3", -3},
    };
    // Matching is exact, with no numeric fallback: "+4" or "2 " gives 0, the same as the neutral
    // level.
    for (const auto& [name, level] : names)
        if (text == name)
            return level;
    return 0;
}

// Choices must have been marked in the PPD beforehand, otherwise nothing is found. The text is
// copied, so the result stays valid after the PPD is closed.
std::optional<std::string> markedChoice(ppd_file_t* ppd, const char* keyword) {
    if (!ppd || !keyword)
        return std::nullopt;
    ppd_choice_t* choice = ppdFindMarkedChoice(ppd, keyword);
    if (!choice)
        return std::nullopt;
    return std::string(choice->choice);
}

// A missing PPD, keyword or mark counts as false, just like any choice other than "true".
bool markedTrue(ppd_file_t* ppd, const char* keyword) {
    auto c = markedChoice(ppd, keyword);
    return c && equalsIgnoringCase(*c, "true");
}

namespace {

// The PPD readers all work alike: the neutral value first, then the rule applied to the marked
// choice when there is one.
template <typename T, typename Rule>
int readMarked(const char* keyword, ppd_file_t* ppd, T* result, Rule rule) {
    *result = T{};
    // On -1 the result already holds its neutral value, so a caller may ignore the return. One
    // that checks it can tell an unmarked option from a choice that means 0.
    auto choice = markedChoice(ppd, keyword);
    if (!choice)
        return -1;
    *result = rule(*choice);
    return 0;
}

} // namespace

int fillScreen(const char* keyword, int, cups_option_t*, int* result, ppd_file_t* ppd) {
    return readMarked(keyword, ppd, result, screenFromText);
}

int fillBrightness(const char* keyword, int numOptions, cups_option_t* options, int* result) {
    *result = 0;
    // Brightness comes from the job's own option list, not from the PPD's marked choices as the
    // other readers do. A default set only in the PPD is therefore not seen here.
    const char* value = cupsGetOption(keyword, numOptions, options);
    if (!value)
        return -1;
    *result = brightnessFromText(value);
    return 0;
}

int fillContrast(const char* keyword, int, cups_option_t*, int* result, ppd_file_t* ppd) {
    return readMarked(keyword, ppd, result, contrastFromText);
}

// Uses the contrast rule, so chroma choices carry the "Weak" and "Strong" names and the range -100
// to 100.
int fillChroma(const char* keyword, int, cups_option_t*, int* result, ppd_file_t* ppd) {
    return readMarked(keyword, ppd, result, contrastFromText);
}

int fillImgType(const char* keyword, int, cups_option_t*, ImageTypeValue* result, ppd_file_t* ppd) {
    return readMarked(keyword, ppd, result, imageTypeFromText);
}

// Colour balance shares the density levels, -3 to 3, which fit the int8_t result.
int fillColorBalance(const char* keyword, int, cups_option_t*, int8_t* result, ppd_file_t* ppd) {
    return readMarked(keyword, ppd, result, densityFromText);
}

} // namespace velmora::filters
