// Bundles: found from a binary or a loaded library, Info.plist values, resources, languages.
#include "foundation/Bundle.h"
#include "foundation/DynamicLibrary.h"
#include "foundation/Spawn.h"

#include "TempFolder.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace velmora;
namespace fs = std::filesystem;

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironment {
public:
    // A null argument unsets its variable, which differs from setting it to an empty string. The
    // arguments come in the order of kNames, because both arrays are walked with one index.
    LocaleEnvironment(const char* language, const char* lcAll, const char* lcMessages,
                      const char* lang) {
        const char* values[] = {language, lcAll, lcMessages, lang};
        for (int i = 0; i < 4; ++i) {
            const char* old = std::getenv(kNames[i]);
            // The old value is copied before setenv runs, since the pointer from getenv may not
            // survive a change to the environment.
            m_saved[i] = old ? std::optional<std::string>(old) : std::nullopt;
            if (values[i])
                ::setenv(kNames[i], values[i], 1);
            else
                ::unsetenv(kNames[i]);
        }
    }
    // A variable that was unset before is removed again, not left behind as an empty string.
    ~LocaleEnvironment() {
        for (int i = 0; i < 4; ++i) {
            if (m_saved[i])
                ::setenv(kNames[i], m_saved[i]->c_str(), 1);
            else
                ::unsetenv(kNames[i]);
        }
    }

private:
    // This order must match the values array in the constructor.
    static constexpr const char* kNames[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> m_saved[4];
};

// A null variable means unset. The expected list must not be empty, because the test also compares
// its front with preferredLanguage().
struct LanguageCase {
    const char* name;
    const char *language, *lcAll, *lcMessages, *lang;
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in messages instead
// of the raw bytes of the struct.
void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class PreferredLanguageTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(PreferredLanguageTest, ComesFromTheEnvironmentInItsOrder) {
    const LanguageCase& c = GetParam();
    // Must outlive both calls below, since its destructor puts the old environment back.
    LocaleEnvironment env(c.language, c.lcAll, c.lcMessages, c.lang);
    EXPECT_EQ(preferredLanguages(), c.expected);
    EXPECT_EQ(preferredLanguage(), c.expected.front());
}

// A locale with a region gives two entries, the full one and the bare language, after the codeset
// and modifier are cut: "de_DE.UTF-8" becomes de_DE, de. In the last case LANGUAGE gives pt_PT, pt
// and hu, and LANG is still added behind them as de_DE, de. The lambda turns each case name into a
// test name, so names must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Environments, PreferredLanguageTest,
    ::testing::Values(
        LanguageCase{"NothingSetIsEnglish", nullptr, nullptr, nullptr, nullptr, {"en"}},
        LanguageCase{"PosixLocaleIsEnglish", nullptr, "C", nullptr, "POSIX", {"en"}},
        LanguageCase{"LangWithCodeset", nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de_DE", "de"}},
        LanguageCase{
            "LcAllBeforeLang", nullptr, "fr_FR.UTF-8", nullptr, "de_DE.UTF-8", {"fr_FR", "fr"}},
        LanguageCase{
            "LcMessagesBeforeLang", nullptr, nullptr, "ja_JP.eucJP", "de_DE", {"ja_JP", "ja"}},
        LanguageCase{"LanguageListFirst",
                     "pt_PT:hu",
                     nullptr,
                     nullptr,
                     "de_DE.UTF-8@euro",
                     {"pt_PT", "pt", "hu", "de_DE", "de"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream is a temporary that closes at the end of its statement, so the text is on disk when
// the function returns. An existing file is overwritten.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Dialbook.app with an Info.plist, a binary in Contents/, non-localized and localized
// resources, tables in English, German (old-style name) and pt_PT (UTF-16).
class BundleTest : public TempFolder {
protected:
    // The base class goes first, because m_app is built from its m_dir.
    void SetUp() override {
        TempFolder::SetUp();
        m_app = m_dir / "Applications" / "Dialbook.app";
        const fs::path c = m_app / "Contents";
        write(c / "Info.plist",
              toXmlPropertyList(PlistDictionary{{"CFBundleIdentifier", "com.velmora.dialbook"},
                                                {"CFBundleDevelopmentRegion", "English"},
                                                {"Product Name", "Keyrelay"}}));
        // Lookup from a path needs no runnable file here; ProgramFindsItsOwnBundle puts a real
        // program in its place.
        write(c / "dialbook", "not really a program");
        const fs::path r = c / "Resources";
        write(r / "MainWindow.ui", "<ui/>");
        write(r / "main" / "Settings.ui", "<ui/>");
        // A folder that is both a resource of the app and a bundle of its own, used by the
        // innermost-bundle check and the FolderResource case.
        write(r / "Kestrel Scan Desk-Qform.app" / "Contents" / "Info.plist", "<plist/>");
        // "Only English" is left out of the German table, and its text differs from its key, so a
        // test can tell an answer from the English table from the key itself.
        write(r / "English.lproj" / "Localizable.strings",
              "\"Cancel\" = \"Cancel\";\n\"Only English\" = \"English text\";");
        write(r / "English.lproj" / "help.html", "en");
        write(r / "German.lproj" / "Localizable.strings", "\"Cancel\" = \"Abbrechen\";");
        write(r / "German.lproj" / "help.html", "de");
        // The text starts with the little-endian byte order mark ff fe. The length is passed
        // because every second byte is zero and a plain C string would end at the first one.
        write(r / "pt_PT.lproj" / "Localizable.strings",
              std::string(
                  "\xff\xfe\"\0C\0a\0n\0c\0e\0l\0\"\0=\0\"\0C\0a\0n\0c\0e\0l\0a\0r\0\"\0;\0", 40));
        // Lies outside the .lproj folders, so the table is the same for every language.
        write(r / "LocalBook.strings", "\"New\" = \"Non-localized new\";");
    }
    fs::path m_app;
};

TEST_F(BundleTest, FoundFromItsBinaryWithInfoValues) {
    auto bundle = Bundle::containing(m_app / "Contents" / "dialbook");
    ASSERT_TRUE(bundle);
    // The expected path is made canonical, since the temporary folder may itself be reached
    // through a symbolic link.
    EXPECT_EQ(bundle->bundlePath(), fs::canonical(m_app));
    EXPECT_EQ(bundle->bundleIdentifier(), "com.velmora.dialbook");
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(bundle->objectForInfoDictionaryKey("Product Name"), nullptr);
    EXPECT_EQ(*bundle->objectForInfoDictionaryKey("Product Name")->string(), "Keyrelay");
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Missing"), nullptr);
    // This key was written first in SetUp although CFBundleDevelopmentRegion sorts before it, so
    // the check shows that keys keep their document order.
    EXPECT_EQ(bundle->infoDictionary().keys().front(), "CFBundleIdentifier");

    // A resource that is itself a bundle is the innermost bundle for what it holds.
    auto inner =
        Bundle::containing(m_app / "Contents/Resources/Kestrel Scan Desk-Qform.app/Contents/x");
    // The file x was never created, so the lookup works from the path and does not need the file
    // itself to exist.
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->bundlePath().filename(), "Kestrel Scan Desk-Qform.app");

    EXPECT_FALSE(Bundle::containing(m_dir / "loose-binary"));
    EXPECT_FALSE(Bundle::withPath(m_dir / "absent.app"));
}

// A program finds its own bundle from its binary, also when started through a link to it
// (the links in bin/ for users).
TEST_F(BundleTest, ProgramFindsItsOwnBundle) {
    const fs::path binary = m_app / "Contents" / "dialbook";
    // copy_file without an overwrite option fails when the target exists, so the placeholder has
    // to go first.
    fs::remove(binary);
    fs::copy_file(FOUNDATION_BUNDLE_PROBE, binary);
    // Gives the owner the execute permission needed to start the copy.
    fs::permissions(binary, fs::perms::owner_all);
    fs::create_directories(m_dir / "bin");
    fs::create_symlink(binary, m_dir / "bin" / "dialbook");

    // Started by full path, through the link, and by a relative name from its own folder.
    const std::pair<std::string, fs::path> starts[] = {{binary.string(), {}},
                                                       {(m_dir / "bin" / "dialbook").string(), {}},
                                                       {"./dialbook", binary.parent_path()}};
    const std::string app = fs::canonical(m_app).string();
    for (const auto& [start, folder] : starts) {
        SpawnOptions options;
        options.captureStdout = true;
        // The German setting is what makes the probe print "Abbrechen" for "Cancel".
        options.environment = {{"LANGUAGE", "de"}};
        // Empty for the two full paths; only "./dialbook" depends on the folder it is started
        // from.
        options.workingDirectory = folder.string();
        auto r = runProgram({start}, options);
        ASSERT_TRUE(r.succeeded()) << start << ": " << r.error << r.standardOutput;
        // The probe prints four lines: bundle path, identifier, translated text, and the bundle
        // path found from a code address. Both paths must be the canonical app folder, even when
        // the start went through the link.
        EXPECT_EQ(r.standardOutput, app + "\ncom.velmora.dialbook\nAbbrechen\n" + app + "\n")
            << start;
    }
}

// A plug-in finds its bundle from the address of its own code.
TEST_F(BundleTest, PluginFindsItsBundleFromAnAddress) {
    const fs::path plugin = m_dir / "Faxpane.plugin";
    write(plugin / "Contents" / "Info.plist",
          toXmlPropertyList(PlistDictionary{{"CFBundleIdentifier", "p"}}));
    // Any real shared object will do as the plug-in's binary.
    const fs::path library = "/lib/x86_64-linux-gnu/libplist-2.0.so.3";
    // The library's path is specific to one platform, so the test is skipped where it is absent.
    if (!fs::exists(library))
        GTEST_SKIP() << "no shared object to stand in for a plug-in";
    // Copied into the plug-in, because the bundle is found from the file the code was loaded from;
    // the library in its usual place belongs to no bundle.
    fs::copy_file(library, plugin / "Contents" / "Faxpane.so");
    std::string error;
    auto lib = DynamicLibrary::open((plugin / "Contents" / "Faxpane.so").string(), &error);
    ASSERT_TRUE(lib) << error;
    // Any function would do, as only its address is used and it is never called.
    void* code = lib->symbol("plist_new_dict");
    ASSERT_NE(code, nullptr);
    auto bundle = Bundle::containingAddress(code);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), "p");
    EXPECT_FALSE(Bundle::containingAddress(nullptr));
}

// Empty strings stand for arguments that a case does not use; null is not used here.
struct ResourceCase {
    const char* name;
    const char* language; // LANGUAGE
    const char *resource, *type, *subfolder, *localization;
    const char* expected; // relative to Contents/Resources, or "" for none
};

void PrintTo(const ResourceCase& c, std::ostream* os) {
    *os << c.name;
}

// BundleTest already derives from the GoogleTest fixture, so only the parameter interface is
// added; TestWithParam would bring in a second fixture base.
class ResourceTest : public BundleTest, public ::testing::WithParamInterface<ResourceCase> {};

TEST_P(ResourceTest, IsFoundWhereExpected) {
    const ResourceCase& c = GetParam();
    // The other three variables are unset, so the machine's own locale can't influence the result.
    LocaleEnvironment env(c.language, nullptr, nullptr, nullptr);
    auto bundle = Bundle::withPath(m_app);
    ASSERT_TRUE(bundle);
    auto found = bundle->pathForResource(c.resource, c.type, c.subfolder, c.localization);
    // An empty expectation means that nothing may be found. Returning here also keeps the code
    // below from dereferencing an empty result.
    if (!*c.expected) {
        EXPECT_FALSE(found) << *found;
        return;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, bundle->resourcesPath() / c.expected);
}

// Name and type may come split, with a dot on the type, or joined: all three forms lead to
// MainWindow.ui. "de" matches the folder German.lproj, while "fr" has no folder and ends at
// English. "../Info" and the subfolder ".." would both lead to Contents/Info.plist, which exists,
// so an empty answer shows that the path was refused and not merely missing.
INSTANTIATE_TEST_SUITE_P(
    Resources, ResourceTest,
    ::testing::Values(
        ResourceCase{"NonLocalized", "de", "MainWindow", "ui", "", "", "MainWindow.ui"},
        ResourceCase{"TypeWithDot", "de", "MainWindow", ".ui", "", "", "MainWindow.ui"},
        ResourceCase{"NameWithType", "de", "MainWindow.ui", "", "", "", "MainWindow.ui"},
        ResourceCase{"InSubfolder", "de", "Settings", "ui", "main", "", "main/Settings.ui"},
        ResourceCase{"FolderResource", "de", "Kestrel Scan Desk-Qform", "app", "", "",
                     "Kestrel Scan Desk-Qform.app"},
        ResourceCase{"LocalizedByEnglishName", "de", "help", "html", "", "",
                     "German.lproj/help.html"},
        ResourceCase{"UnknownLanguageFallsBackToEnglish", "fr", "help", "html", "", "",
                     "English.lproj/help.html"},
        ResourceCase{"ExplicitLocalization", "de", "help", "html", "", "English",
                     "English.lproj/help.html"},
        ResourceCase{"Missing", "de", "absent", "png", "", "", ""},
        ResourceCase{"ParentReferenceRefused", "de", "../Info", "plist", "", "", ""},
        ResourceCase{"ParentInSubfolderRefused", "de", "Info", "plist", "..", "", ""},
        ResourceCase{"AbsoluteNameRefused", "de", "/etc/passwd", "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The fallback is the text wanted for a missing key; when it is empty, the key itself is the
// answer.
struct TextCase {
    const char* name;
    const char* language;
    const char *key, *table, *fallback;
    const char* expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class LocalizedStringTest : public BundleTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(LocalizedStringTest, AnswersTheTranslationOrTheKey) {
    const TextCase& c = GetParam();
    // Set before the bundle is opened and kept until the lookup is done, so both see the same
    // language.
    LocaleEnvironment env(c.language, nullptr, nullptr, nullptr);
    auto bundle = Bundle::withPath(m_app);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->localizedString(c.key, c.table, c.fallback), c.expected);
}

// "sv:de" skips Swedish, which has no folder, and answers from German. Once the German table is
// chosen, a key it lacks is not looked up in English: "Only English" comes back as itself and not
// as "English text". With a fallback given, "Absent" answers "Fallback".
INSTANTIATE_TEST_SUITE_P(
    Texts, LocalizedStringTest,
    ::testing::Values(
        TextCase{"German", "de_DE", "Cancel", "Localizable", "", "Abbrechen"},
        TextCase{"PortugueseUtf16", "pt_PT", "Cancel", "Localizable", "", "Cancelar"},
        TextCase{"NoSuchLanguage", "sv", "Cancel", "Localizable", "", "Cancel"},
        TextCase{"ListPicksTheFirstPresent", "sv:de", "Cancel", "Localizable", "", "Abbrechen"},
        TextCase{"MissingKeyIsTheKey", "de", "Only English", "Localizable", "", "Only English"},
        TextCase{"MissingKeyWithFallback", "de", "Absent", "Localizable", "Fallback", "Fallback"},
        TextCase{"MissingTableIsTheKey", "de", "POWER_OFF", "Ixo_Refresh2_StringTable", "",
                 "POWER_OFF"},
        TextCase{"NonLocalizedTable", "de", "New", "LocalBook", "", "Non-localized new"},
        TextCase{"TableNameCannotEscape", "de", "Cancel", "../English.lproj/Localizable", "",
                 "Cancel"}),
    [](const auto& info) { return std::string(info.param.name); });

// Copies share one table cache; threads asking at once all get the translation.
TEST_F(BundleTest, TablesAreLoadedOnceForConcurrentCallers) {
    // Changed before the threads start and restored after they are joined, because setenv must not
    // run while other threads read the environment.
    LocaleEnvironment env("de", nullptr, nullptr, nullptr);
    auto bundle = Bundle::withPath(m_app);
    ASSERT_TRUE(bundle);
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([copy = *bundle, &right] {
            // Each thread works on its own copy of the bundle, so this covers state shared between
            // copies and not only calls on one object.
            for (int i = 0; i < 50; ++i)
                if (copy.localizedString("Cancel") == "Abbrechen")
                    right++;
        });
    // The threads hold a reference to right, so they must end before it is read and goes out of
    // scope.
    for (auto& t : threads)
        t.join();
    // 4 threads with 50 lookups each; a lower count means that some caller got the untranslated
    // key.
    EXPECT_EQ(right.load(), 200);
}

TEST_F(BundleTest, LocalizationsListedAndOrderedByPreference) {
    // Hungarian has no folder in the bundle, so it drops out of the preferred list and German
    // moves to the front.
    LocaleEnvironment env("hu:de", nullptr, nullptr, nullptr);
    auto bundle = Bundle::withPath(m_app);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"English", "German", "pt_PT"}));
    // English was not asked for but still comes last as the fallback; pt_PT is present but neither
    // asked for nor a fallback, so it is left out.
    EXPECT_EQ(bundle->preferredLocalizations(), (std::vector<std::string>{"German", "English"}));
}

} // namespace
