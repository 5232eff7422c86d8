// `cmake --install` of this build into a temporary DESTDIR, looked at as a user's machine would
// see it: every program a user starts is on PATH, every desktop entry is valid and finds its
// program and icon, and a cupsd whose only model folder is the installed one lists the models,
// makes a queue from the model name and prints the sample page with the installed filter.
#include <jobstream/JobStream.h>
#include <testcupsd/SimulatedDevice.h>
#include <testsupport/Process.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/Stage.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using velmora::testing::TempDir;

namespace {

std::string env(const char* name) {
    // getenv returns null for an unset variable, and a std::string must not be built from null;
    // such a variable reads as empty text here.
    const char* value = std::getenv(name);
    return value ? value : "";
}

// An installed absolute path, as it lies under DESTDIR.
fs::path under(const fs::path& destdir, const std::string& installed) {
    // Joining with an absolute right-hand path would drop the left one, so the root is taken off
    // first: "/tmp/d" and "/usr/bin" give "/tmp/d/usr/bin", not "/usr/bin".
    return destdir / fs::path(installed).relative_path();
}

// The install runs once and its result is shared by all tests of the suite through the static
// members. Logs and other files the tests write go into s_dir beside the installed tree, not into
// it, so one test does not change what the next one looks at.
class InstalledTree : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder is opened to 0755 because the filters run as lp, not as the user who made it,
        // and must be able to walk down to the installed files.
        s_dir = new TempDir("install-");
        ::chmod(s_dir->path().c_str(), 0755);
        s_destdir = s_dir->path() / "dest";
        // `cmake --install` takes DESTDIR from the environment, which the child inherits. It is
        // removed again right after the run, so that programs started by the tests do not see it.
        setenv("DESTDIR", s_destdir.c_str(), 1);
        velmora::testing::RunOptions options;
        options.stdoutPath = (s_dir->path() / "install.log").string();
        // The exit code is only stored here; SetUp() checks it before each test and shows the
        // install log on failure.
        s_installed = velmora::testing::runProgram({env("VELMORA_CMAKE"), "--install", env("VELMORA_BUILD_DIR")},
                                                   options);
        unsetenv("DESTDIR");
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp() keeps the test body from running, so a broken install is
        // reported as such and not as a row of missing files.
        ASSERT_EQ(s_installed, 0) << velmora::testing::readFile(s_dir->path() / "install.log");
    }

    static fs::path installed(const std::string& path) { return under(s_destdir, path); }

    static TempDir* s_dir;
    static fs::path s_destdir;
    static int s_installed;
};

TempDir* InstalledTree::s_dir = nullptr;
fs::path InstalledTree::s_destdir;
// Starting at -1 makes an install that never ran count as failed.
int InstalledTree::s_installed = -1;

// The value of `key` in a desktop entry's main group.
std::string desktopValue(const fs::path& entry, const std::string& key) {
    // Group headers are not looked at: the first line that begins with `key=` wins, so the key
    // must come in the wanted group before any other. The match is anchored at the line start and
    // includes the equals sign, so "Exec" finds neither "TryExec=" nor "ExecStart=". A missing
    // file or key gives an empty string. The unit file has lines of the same shape and is read
    // with this too.
    std::ifstream in(entry);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

} // namespace

TEST_F(InstalledTree, EveryProgramOfTheRootIsOnPath) {
    const fs::path rootBin = installed(env("VELMORA_INSTALL_ROOT")) / "bin";
    const fs::path pathBin = installed(env("VELMORA_INSTALL_BINDIR"));
    std::set<std::string> programs;
    std::error_code ec;
    // With the error code a missing folder gives an empty loop and no exception; the assertion
    // below then fails and names the folder.
    for (const auto& entry : fs::directory_iterator(rootBin, ec))
        programs.insert(entry.path().filename().string());
    ASSERT_TRUE(programs.count("dialbook")) << rootBin;
    for (const auto& name : programs) {
        SCOPED_TRACE(name);
        const fs::path link = pathBin / name;
        // Fatal, because read_symlink below throws on anything that is not a link.
        ASSERT_TRUE(fs::is_symlink(link)) << link;
        // Relative links, so that the tree resolves under DESTDIR as it will under the prefix.
        EXPECT_TRUE(fs::read_symlink(link).is_relative()) << fs::read_symlink(link);
        const fs::path program = fs::canonical(link, ec);
        ASSERT_FALSE(ec) << link << " does not resolve";
        EXPECT_TRUE(fs::is_regular_file(program)) << program;
        EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program;
        // Both sides are fully resolved, so the link must lead to the very program of that name
        // under the root and not just to something executable.
        EXPECT_EQ(program, fs::canonical(rootBin / name, ec));
    }
}

TEST_F(InstalledTree, DesktopEntriesAreValidAndFindTheirProgramAndIcon) {
    const fs::path applications = installed(env("VELMORA_INSTALL_DATADIR")) / "applications";
    const fs::path icons = installed(env("VELMORA_INSTALL_DATADIR")) / "icons/hicolor";
    std::vector<fs::path> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(applications, ec))
        if (entry.path().extension() == ".desktop")
            entries.push_back(entry.path());
    ASSERT_FALSE(entries.empty()) << applications;
    // Programs that start with the session.
    const size_t menuEntries = entries.size();
    // Start-up entries are appended after the menu entries, so an index of menuEntries or more
    // marks one; the loop below uses that to leave out the icon check.
    for (const auto& entry : fs::directory_iterator(installed(env("VELMORA_AUTOSTART_DIR")), ec))
        if (entry.path().extension() == ".desktop")
            entries.push_back(entry.path());
    EXPECT_FALSE(fs::exists(installed(env("VELMORA_INSTALL_ROOT")) / "share/applications"))
        << "no desktop looks under the suite's root";
    for (size_t i = 0; i < entries.size(); ++i) {
        const fs::path& entry = entries[i];
        SCOPED_TRACE(entry.filename().string());
        velmora::testing::RunOptions quiet;
        quiet.stdoutPath = (s_dir->path() / "validate.log").string();
        quiet.quietStderr = false;
        EXPECT_EQ(velmora::testing::runProgram({"desktop-file-validate", entry.string()}, quiet), 0)
            << velmora::testing::readFile(s_dir->path() / "validate.log");
        std::string exec = desktopValue(entry, "Exec");
        // A quoted path may hold spaces and ends at the closing quote: for `"/a/b" %f` that quote
        // is at 5, so substr(1, 4) gives /a/b. An unquoted one ends at the first space, or runs to
        // the end if there is none.
        if (exec.size() > 1 && exec.front() == '"')
            exec = exec.substr(1, exec.find('"', 1) - 1);
        else
            exec = exec.substr(0, exec.find(' '));
        ASSERT_TRUE(fs::path(exec).is_absolute()) << exec;
        // The entry must name the final path without DESTDIR, so this compares plain text; the
        // next check looks for the file itself under DESTDIR.
        EXPECT_EQ(fs::path(exec).parent_path(), fs::path(env("VELMORA_INSTALL_BINDIR")));
        EXPECT_EQ(::access(installed(exec).c_str(), X_OK), 0) << exec;
        const std::string icon = desktopValue(entry, "Icon");
        if (i >= menuEntries)
            continue; // a start-up entry shows in no menu
        ASSERT_FALSE(icon.empty());
        bool found = false;
        // The entry names its icon without size or extension, so one hit in any size folder, as
        // png or svg, is enough.
        for (const auto& size : fs::directory_iterator(icons, ec))
            found = found || fs::exists(size.path() / "apps" / (icon + ".png")) ||
                    fs::exists(size.path() / "apps" / (icon + ".svg"));
        EXPECT_TRUE(found) << "no icon " << icon << " under " << icons;
    }
    EXPECT_TRUE(fs::exists(installed(env("VELMORA_INSTALL_DATADIR")) / "doc/velmora/icon-theme-copyright"));
}

TEST_F(InstalledTree, CupsListsTheModelsAndPrintsWithTheInstalledFilter) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a private cupsd with filters run as lp needs root";
    const fs::path filters = installed(env("VELMORA_CUPS_SERVERBIN")) / "filter";
    const fs::path models = installed(env("VELMORA_CUPS_DATADIR")) / "model";
    for (const char* filter : {"rastertokwprn", "rastertokwfax"}) {
        struct stat st{};
        ASSERT_EQ(::stat((filters / filter).c_str(), &st), 0) << filter;
        // cupsd runs only root-owned filters that nobody else can change.
        EXPECT_EQ(st.st_uid, 0u);
        // 022 masks the write bits of group and others: 0755 leaves 0, while 0775 would leave 020
        // and fail.
        EXPECT_EQ(st.st_mode & 022, 0u) << filter;
    }

    constexpr const char* kDevice = "127.0.12.20";
    velmora::testing::SimulatedDevice device;
    std::string error;
    ASSERT_TRUE(device.start({.address = kDevice, .outDir = s_dir->path() / "device"}, error)) << error;
    ASSERT_TRUE(device.startStatusAgent(100, error)) << error;

    velmora::testing::PrivateCupsd cupsd;
    // Filters, models and the suite's root all point below DESTDIR, so a file the install rules
    // forgot shows up as a failure here.
    ASSERT_TRUE(cupsd.start({.address = "127.0.12.21",
                             .filters = {filters / "rastertokwprn", filters / "rastertokwfax"},
                             .velmoraRoot = installed(env("VELMORA_INSTALL_ROOT")),
                             .suppressLibcupsLeaks = true,
                             .modelDir = models},
                            error))
        << error;

    std::string listed;
    ASSERT_TRUE(cupsd.listModels(listed, error)) << error;
    // Each expected line ends with its newline; without it the plain "fw" entry would also match
    // inside the "fw Fax" one.
    for (const char* model : {"velmora/Corvano-K305fw.ppd KW Corvano K305 fw\n",
                              "velmora/Corvano-K305fw-Fax.ppd KW Corvano K305 fw Fax\n",
                              "velmora/Corvano-K300fw.ppd KW Corvano K300 fw\n",
                              "velmora/Corvano-K300fw-Fax.ppd KW Corvano K300 fw Fax\n"})
        EXPECT_NE(listed.find(model), std::string::npos) << model << "not in:\n" << listed << "\ncupsd's log:\n" << cupsd.errorLog();

    // Both URIs go to the same queue name, so the second call changes the existing queue. These
    // queues are only created, nothing is printed to them, so no such device has to exist.
    for (const char* uri : {"usb://KW/Corvano%20K305%20fw?serial=A1", "dnssd://KW%20Corvano%20K305%20fw._pdl-datastream._tcp.local/"})
        EXPECT_TRUE(cupsd.addQueueWithModel("other", uri, "velmora/Corvano-K305fw.ppd", error)) << uri << ": " << error;
    ASSERT_TRUE(cupsd.addQueueWithModel("K305fw-Fax", std::string("socket://") + kDevice + ":9100",
                                        "velmora/Corvano-K305fw-Fax.ppd", error)) << error;
    ASSERT_TRUE(cupsd.addQueueWithModel("K305fw", device.queueUri(), "velmora/Corvano-K305fw.ppd", error)) << error;
    const int job = cupsd.printFile("K305fw", velmora::testing::samplePage(), error);
    ASSERT_GT(job, 0) << error;
    const auto end = velmora::testing::waitForJobEnd(cupsd, device, job, std::chrono::seconds(90));
    // 9 is the IPP job state "completed"; a canceled or aborted job has another number and fails
    // with cupsd's log.
    ASSERT_EQ(end.state, 9) << end.reasons << "\n" << cupsd.errorLog();
    // `served` is tested before it is dereferenced, here and in the message, because a job may end
    // without anything reaching the device.
    ASSERT_TRUE(end.served && end.served->decoded) << (end.served ? end.served->error : "no job came");
    auto decoded = velmora::jobstream::decodeJobStream(end.stream);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // Fatal, since pages[0] is read next.
    ASSERT_EQ(decoded.job.pages.size(), 1u);
    EXPECT_EQ(decoded.job.pages[0].resolution, 600u);
}

TEST_F(InstalledTree, ScannerModuleHostStartsWithTheSession) {
    // Where systemd runs the session: the user unit, enabled for every user by its link in
    // default.target.wants, runs the host through its link on PATH.
    const fs::path units = installed(env("VELMORA_SYSTEMD_USER_DIR"));
    const fs::path unit = units / "velmora-ica-host.service";
    ASSERT_TRUE(fs::is_regular_file(unit)) << unit;
    const fs::path wanted = units / "default.target.wants/velmora-ica-host.service";
    ASSERT_TRUE(fs::is_symlink(wanted)) << wanted;
    std::error_code ec;
    // The link in the wants folder must resolve to this same unit inside the installed tree; a
    // link to an absolute path would leave DESTDIR.
    EXPECT_EQ(fs::canonical(wanted, ec), fs::canonical(unit, ec));
    const std::string exec = desktopValue(unit, "ExecStart");
    EXPECT_EQ(exec, env("VELMORA_INSTALL_BINDIR") + "/velmora-ica-host");
    // The unit's path is the link on PATH; following it under DESTDIR must end at the host
    // program, whose own file name contains spaces.
    const fs::path program = fs::canonical(installed(exec), ec);
    ASSERT_FALSE(ec) << exec << " does not resolve";
    EXPECT_EQ(program.filename(), "KW Corvano K305 fw (ICA)");
    EXPECT_EQ(::access(program.c_str(), X_OK), 0);

    // Where it does not: the start-up entry (checked with the others above), which sessions
    // run by systemd skip.
    const fs::path entry = installed(env("VELMORA_AUTOSTART_DIR")) / "velmora-ica-host-autostart.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry)) << entry;
    EXPECT_EQ(desktopValue(entry, "Exec"), "\"" + exec + "\"");
    EXPECT_EQ(desktopValue(entry, "X-systemd-skip"), "true");
    EXPECT_EQ(desktopValue(entry, "X-GNOME-HiddenUnderSystemd"), "true");

    // systemd's own check of the unit, its program taken from under DESTDIR (the unit names
    // where it will lie once installed).
    if (velmora::testing::runProgram({"sh", "-c", "command -v systemd-analyze"}) != 0)
        GTEST_SKIP() << "no systemd-analyze here";
    // The path is changed in a copy, so the installed unit stays as it was. The copy keeps its
    // file name, because systemd takes the unit's name from it.
    const fs::path checked = s_dir->path() / "units/velmora-ica-host.service";
    fs::create_directories(checked.parent_path());
    std::string text = velmora::testing::readFile(unit);
    // `exec` was read from this same unit, so find() meets it in the text; only the first
    // occurrence is replaced.
    text.replace(text.find(exec), exec.size(), installed(exec).string());
    // The unnamed stream closes at the end of the statement, so the text is on disk before
    // systemd-analyze reads it.
    std::ofstream(checked) << text;
    const fs::path runtime = s_dir->path() / "run";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // The check with --user gets a runtime folder of its own, mode 0700, and so does not depend on
    // the session the tests run in.
    velmora::testing::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.c_str());
    velmora::testing::RunOptions quiet;
    quiet.stdoutPath = (s_dir->path() / "verify.log").string();
    quiet.quietStderr = false;
    EXPECT_EQ(velmora::testing::runProgram({"systemd-analyze", "verify", "--user", checked.string()}, quiet), 0)
        << velmora::testing::readFile(s_dir->path() / "verify.log");
}
