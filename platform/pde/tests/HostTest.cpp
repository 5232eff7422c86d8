// The host's side: which bundles a PPD names, loading the panel form from its shared object,
// help pages, the job's IPP options and the step scripts.
#include "HostScript.h"
#include "JobSubmission.h"

#include "pde/HelpBook.h"
#include "pde/PlugInLoader.h"

#include "foundation/Root.h"

#include <testsupport/TempDir.h>

#include <cups/ppd.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmora;
using namespace velmora::pde;
using velmora::testing::TempDir;

namespace {
// Checks how a PPD's extension names become bundles, how a staged plug-in loads, how help pages
// open, and how job options and step scripts are built. The inputs come from the source tree named
// by VELMORA_SOURCE_DIR, from the staged Faxpane.plugin and from temporary folders. The variable
// has to be set, since a path can't be made from a null getenv result. The help opener is
// process-wide, so the test that replaces it puts the default back.
std::filesystem::path fixture(const char* name) {
    return std::filesystem::path(std::getenv("VELMORA_SOURCE_DIR")) / "platform/pde/tests/data" / name;
}
} // namespace

TEST(PlugInLoader, PPDNamesBundlesOnlyInsideTheExtensionFolder) {
    TempDir folder("pde-folder-");
    // An empty Contents folder is enough: plugInsForPPD asks just whether the bundle is a
    // directory and reads no Info.plist.
    for (const char* name : {"First.plugin", "Second.plugin"})
        std::filesystem::create_directories(folder / name / "Contents");
    ppd_file_t* ppd = ppdOpenFile(fixture("extensions.ppd").c_str());
    ASSERT_NE(ppd, nullptr);
    const auto bundles = plugInsForPPD(ppd, folder.path());
    ppdClose(ppd);
    // Second comes first, unlike the order of creation or the alphabet, so the match shows that
    // the PPD's order is kept.
    const std::vector<std::filesystem::path> expected = {folder / "Second.plugin", folder / "First.plugin"};
    EXPECT_EQ(bundles, expected);
    EXPECT_TRUE(plugInsForPPD(nullptr, folder.path()).empty());
}

TEST(PlugInLoader, LoadsTheStagedFaxPanelAndRefusesBrokenBundles) {
    std::string error;
    auto loaded = LoadedPlugIn::load(rootPath("Printers/PDEs/Faxpane.plugin"), &error);
    ASSERT_NE(loaded, nullptr) << error;
    EXPECT_EQ(loaded->bundle().bundleIdentifier(), "com.velmora.print.pde.Faxpane");

    // The entry makes its principal class for this interface version only.
    auto library = DynamicLibrary::open(rootPath("Printers/PDEs/Faxpane.plugin/Contents/Faxpane.so").string(), &error);
    ASSERT_NE(library, nullptr) << error;
    // Called here without load, which passes a fixed version and a class name that is not null, so
    // that the entry's own refusals can be seen.
    auto create = library->function<PDEPlugIn*(int, const char*)>(kPDEPlugInEntryName);
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create(kPDEInterfaceVersion + 1, "KWFaxpanePlugIn"), nullptr);
    EXPECT_EQ(create(kPDEInterfaceVersion, "SomeOtherClass"), nullptr);
    EXPECT_EQ(create(kPDEInterfaceVersion, nullptr), nullptr);
    std::unique_ptr<PDEPlugIn> made(create(kPDEInterfaceVersion, "KWFaxpanePlugIn"));
    EXPECT_NE(made, nullptr);
    made.reset();

    TempDir folder("pde-broken-");
    // The last two cases name a principal class to get past that check in load and fail on the
    // executable instead: "../x.so" is refused for its parent path, none.so when the library is
    // opened.
    struct Case {
        const char* name;
        const char* infoPlist; // null: no Info.plist at all
    } cases[] = {
        {"no keys", "<plist version=\"1.0\"><dict/></plist>"},
        {"executable outside",
         "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>../x.so</string>"
         "<key>NSPrincipalClass</key><string>P</string></dict></plist>"},
        {"missing object",
         "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>none.so</string>"
         "<key>NSPrincipalClass</key><string>P</string></dict></plist>"},
    };
    for (const Case& c : cases) {
        const auto bundle = folder / c.name;
        folder.write(std::string(c.name) + "/Contents/Info.plist", c.infoPlist);
        // Emptied for each case, so that a message found below was written by this load.
        error.clear();
        EXPECT_EQ(LoadedPlugIn::load(bundle, &error), nullptr) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(HelpBook, PagesOpenInsideTheirBookOnly) {
    std::vector<std::string> opened;
    // The opener captures opened by reference, so it must be replaced before the vector goes out
    // of scope; the last line does that.
    setHelpOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    ASSERT_EQ(AHRegisterHelpBook(rootPath("Printers/PDEs/Faxpane.plugin")), noErr);
    EXPECT_EQ(AHGotoPage("FaxpanePlugInHelp", "", "start"), noErr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind("file://", 0), 0u);
    EXPECT_NE(opened[0].find("FaxpanePlugInHelp/index.html#start"), std::string::npos);
    EXPECT_EQ(AHGotoPage("FaxpanePlugInHelp", "../Info.plist", ""), kAHPageNotFound);
    EXPECT_EQ(AHGotoPage("NoSuchBook", "", ""), kAHBookNotFound);
    TempDir plain("pde-nohelp-");
    EXPECT_EQ(AHRegisterHelpBook(plain.path()), kAHBookNotFound);
    // Still the one URL from the first page: the refused calls returned before reaching the
    // opener.
    EXPECT_EQ(opened.size(), 1u);
    setHelpOpener({});
}

TEST(JobSubmission, OptionsAreCopiesRangeThenTheJobOptionsInOrder) {
    PrintSettings settings;
    settings.jobOptions().set("SenderPhoneNumber", ";1;2");
    settings.jobOptions().set("SenderName", "OzE7Mg==\n");
    using Items = std::vector<std::pair<std::string, std::string>>;
    // With copies and range at their defaults neither gives an option, so just the job options
    // appear, values unchanged down to the newline.
    EXPECT_EQ(pdehost::jobOptionsOf(settings), (Items{{"SenderPhoneNumber", ";1;2"}, {"SenderName", "OzE7Mg==\n"}}));
    settings.copies = 2;
    settings.firstPage = 2;
    // Index 1, as the copies now take index 0. With lastPage still at its default the range stays
    // open: "2-".
    EXPECT_EQ(pdehost::jobOptionsOf(settings)[1], (std::pair<std::string, std::string>{"page-ranges", "2-"}));
    settings.lastPage = 4;
    const Items expected = {{"copies", "2"}, {"page-ranges", "2-4"}, {"SenderPhoneNumber", ";1;2"},
                            {"SenderName", "OzE7Mg==\n"}};
    EXPECT_EQ(pdehost::jobOptionsOf(settings), expected);
}

TEST(HostScript, StepsParseWithTheirArgumentsAndBadLinesAreRefused) {
    std::string error;
    auto steps = pdehost::parseHostScript("# comment\n\nwait FaxDlg\ntype FaxDlg/senderNameTextField Ann Lee\nprint\n"
                                          "grab PrintDialog /tmp/a b.png\nsleep 20\n",
                                          &error);
    ASSERT_TRUE(steps) << error;
    ASSERT_EQ(steps->size(), 5u);
    // The last argument runs to the end of the line, so "Ann Lee" stays one argument despite its
    // space.
    EXPECT_EQ((*steps)[1].arguments, (std::vector<std::string>{"FaxDlg/senderNameTextField", "Ann Lee"}));
    EXPECT_EQ((*steps)[3].arguments, (std::vector<std::string>{"PrintDialog", "/tmp/a b.png"}));
    // An unknown verb, a missing second argument, a word for a number, a number too large, and a
    // step with no arguments.
    for (const char* bad : {"jump now", "type onlyone", "sleep soon", "sleep 99999999", "grab"}) {
        error.clear();
        EXPECT_FALSE(pdehost::parseHostScript(bad, &error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos) << bad;
    }
}
