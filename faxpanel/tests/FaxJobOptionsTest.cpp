// The job option values: the names list's Base64 against the openssl tool's output for the same
// bytes, the password's Base64, and the list separator inside names.
#include "FaxJobOptions.h"

#include "foundation/Spawn.h"

#include <gtest/gtest.h>

using namespace velmora::faxpane;

namespace {

// Pipes the bytes through the openssl tool as an independent reference. Without -A the tool breaks
// its output into lines, as the names list does; with -A it writes a single line. A failed run is
// reported here, but the caller still gets whatever output there was.
std::string opensslBase64(const std::string& bytes, bool oneLine) {
    std::vector<std::string> argv = {"openssl", "base64"};
    if (oneLine)
        argv.push_back("-A");
    velmora::SpawnOptions o;
    o.input = bytes;
    o.captureStdout = true;
    const auto result = velmora::runProgram(argv, o);
    EXPECT_TRUE(result.succeeded()) << result.error;
    return result.standardOutput;
}

} // namespace

TEST(FaxJobOptions, NamesListMatchesOpensslLineForLine) {
    const std::string umlauts(16, 'x');
    // Base64 turns 3 bytes into 4 characters, so a 64-character line holds 48 bytes. The leading
    // separator counts as one of them, which is why 47 letters fill a line exactly and 48 start a
    // second one.
    struct Case {
        const char* name;
        QString text;
    } cases[] = {
        {"one name", ";Ann"},
        {"noname pair", ";Ann;<NONAME>"},
        {"exactly 48 bytes: one full line", ";" + QString(47, 'n')},
        {"49 bytes: two lines", ";" + QString(48, 'n')},
        {"utf8 name of 32 bytes", ";" + QString::fromUtf8("\xC3\xA4").repeated(16)},
        {"thirty recipients", QString(";Recipient Name Of Some Length").repeated(30)},
    };
    for (const Case& c : cases) {
        const std::string ours = base64EncodedString(c.text);
        // The reference gets the UTF-8 bytes, so a name with umlauts must be encoded from UTF-8
        // too.
        EXPECT_EQ(ours, opensslBase64(c.text.toUtf8().toStdString(), false)) << c.name;
        // Every line but the last has 64 characters, and every line ends in a line feed.
        ASSERT_FALSE(ours.empty());
        EXPECT_EQ(ours.back(), '\n') << c.name;
        // For the 49-byte case the text is 70 characters long. The first line feed is at 64 and 65
        // < 70, so that line is measured; the next is at 69 and 70 is not below 70, so the last
        // line may be short.
        size_t start = 0;
        while (start < ours.size()) {
            const size_t end = ours.find('\n', start);
            if (end + 1 < ours.size()) {
                EXPECT_EQ(end - start, 64u) << c.name;
            }
            start = end + 1;
        }
    }
}

// The table covers each padding length, and an empty password stays empty.
TEST(FaxJobOptions, PasswordIsOneLineOfBase64) {
    struct Case {
        QString password;
        std::string expected;
    } cases[] = {{"", ""}, {"1", "MQ=="}, {"12", "MTI="}, {"123", "MTIz"}, {"1234", "MTIzNA=="}, {"123456", "MTIzNDU2"}};
    for (const Case& c : cases) {
        EXPECT_EQ(encodePassword(c.password), c.expected) << c.password.toStdString();
        if (!c.password.isEmpty()) {
            // The comparison uses -A because, unlike the names list, a password must carry no line
            // feed.
            EXPECT_EQ(encodePassword(c.password), opensslBase64(c.password.toStdString(), true));
        }
    }
}

// Names are joined with semicolons, so one inside a name would read as two recipients. The marker
// for a missing name has to pass through unchanged.
TEST(FaxJobOptions, SeparatorInANameIsReplaced) {
    EXPECT_EQ(listItemText("Lee; Ann"), "Lee, Ann");
    EXPECT_EQ(listItemText("<NONAME>"), "<NONAME>");
}
