// The staged Inkgauge and ferrolume against a private cupsd: a socket queue read from the
// simulator's status agent, USB queues read through a scripted toner-status tool, failures.
#include <devsim/StatusAgent.h>
#include <testcupsd/PrivateCupsd.h>
#include <testsupport/TempDir.h>

#include "foundation/Spawn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using velmora::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Three separate loopback addresses keep the print server, the simulated device and the silent
// device apart on one machine.
constexpr const char* kCupsdAddress = "127.0.21.1";
constexpr const char* kDeviceAddress = "127.0.21.2";
constexpr const char* kSilentAddress = "127.0.21.3";

fs::path stagedRoot() { return std::getenv("VELMORA_ROOT"); }

// One private cupsd serves all the tests of the suite. SetUpTestSuite simply returns when root or
// cupsd is missing, and SetUp repeats the two checks to skip each test. A failure to start or to
// add a queue is kept in s_error, which SetUp turns into a failure of each test.
class Inkgauge : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0 || !fs::exists("/usr/sbin/cupsd"))
            return;
        // Mode 0755 lets processes that do not run as root enter the folder.
        s_dir = std::make_unique<TempDir>("inkgauge-e2e-");
        ::chmod(s_dir->path().c_str(), 0755);
        s_cupsd = std::make_unique<velmora::testing::PrivateCupsd>();
        velmora::testing::CupsdOptions options;
        options.address = kCupsdAddress;
        options.port = 8632;
        options.filters = {fs::path(std::getenv("VELMORA_STAGE_CUPS")) / "filter/rastertokwprn"};
        options.velmoraRoot = stagedRoot();
        std::string error;
        if (!s_cupsd->start(options, error)) {
            s_error = error;
            return;
        }
        const fs::path ppd = fs::path(std::getenv("VELMORA_STAGE_CUPS")) / "model/velmora/Corvano-K305fw.ppd";
        // The queue names matter as much as the URIs: the scripted USB tool chooses its answer by
        // name. The silent queue's address has no agent started on it in these tests.
        const std::pair<const char*, std::string> queues[] = {
            {"net", std::string("socket://") + kDeviceAddress + ":9100/?snmp=false"},
            {"silent", std::string("lpd://") + kSilentAddress + "/queue"},
            {"usb", "usb://Velmora/Corvano%20K305fw?serial=T1"},
            {"usbshort", "usb://Velmora/Corvano%20K305fw?serial=T2"},
        };
        // The loop goes on after a failure, so s_error holds the last one.
        for (const auto& [name, uri] : queues)
            if (!s_cupsd->addQueue(name, uri, ppd, error))
                s_error = error;
    }
    // Resetting is harmless when setup returned early, since both pointers are then still empty.
    static void TearDownTestSuite() {
        s_cupsd.reset();
        s_dir.reset();
    }
    void SetUp() override {
        // UDP port 161 lies below 1024, where binding normally needs privileges.
        if (geteuid() != 0)
            GTEST_SKIP() << "a private cupsd and UDP port 161 need root";
        if (!fs::exists("/usr/sbin/cupsd"))
            GTEST_SKIP() << "cupsd is not installed";
        ASSERT_TRUE(s_error.empty()) << s_error;
    }

    // Runs a staged program of the printer tools with the private print system and a root.
    velmora::SpawnResult tool(const char* name, const std::string& queue, const fs::path& root) {
        velmora::SpawnOptions options;
        options.captureStdout = options.captureStderr = true;
        // Longer than the 30 seconds Inkgauge gives the USB tool, so its own limit runs out first.
        options.timeout = std::chrono::seconds(60);
        // The program itself comes from the staged tree, but VELMORA_ROOT is the caller's choice.
        // A test can so run the real Inkgauge against a toner-status tool of its own. The fixed
        // language keeps the description equal to the golden files.
        options.environment = {{"CUPS_SERVER", s_cupsd->server()}, {"VELMORA_ROOT", root.string()},
                               {"LANGUAGE", "en"}};
        return velmora::runProgram({(stagedRoot() / "Printers/Tools" / name).string(), queue}, options);
    }

    static inline std::unique_ptr<TempDir> s_dir;
    static inline std::unique_ptr<velmora::testing::PrivateCupsd> s_cupsd;
    // Empty when setup worked and also when it was not attempted; SetUp checks the prerequisites
    // before reading it.
    static inline std::string s_error;
};

std::string golden(const char* name) {
    return velmora::testing::readFile(fs::path(VELMORA_TEST_DATA) / name);
}

// Checks syntax only, through a file in the given folder; --nonet keeps xmllint from fetching the
// document type.
void expectWellFormed(const TempDir& dir, const std::string& list) {
    auto path = dir.write("out.plist", list);
    velmora::SpawnOptions options;
    options.captureStdout = options.captureStderr = true;
    auto check = velmora::runProgram({"xmllint", "--noout", "--nonet", path.string()}, options);
    EXPECT_TRUE(check.succeeded()) << check.error << check.standardError;
}

} // namespace

// The whole network path: cupsd gives the URI, the address is taken from it, and the agent answers
// the status read. The agent must be running before the tool starts.
TEST_F(Inkgauge, SocketQueueReadsTheSimulatorsTonerLevel) {
    velmora::devsim::StatusAgent agent;
    velmora::devsim::StatusAgentOptions agentOptions;
    agentOptions.address = kDeviceAddress;
    agentOptions.tonerLevel = 5;
    std::string error;
    ASSERT_TRUE(agent.start(agentOptions, error)) << error;
    auto run = tool("Inkgauge", "net", stagedRoot());
    EXPECT_TRUE(run.succeeded()) << run.error << run.standardError;
    EXPECT_EQ(run.standardOutput, golden("supplies-5.plist"));
    EXPECT_EQ(run.standardError, "");
    expectWellFormed(*s_dir, run.standardOutput);
    // One answer means the level was had from a single request.
    EXPECT_EQ(agent.answered(), 1u);

    // A device that does not answer: nothing printed, status 1.
    auto silent = tool("Inkgauge", "silent", stagedRoot());
    EXPECT_TRUE(silent.exited);
    EXPECT_EQ(silent.exitStatus, 1);
    EXPECT_EQ(silent.standardOutput, "");
    auto unknown = tool("Inkgauge", "nosuchqueue", stagedRoot());
    EXPECT_EQ(unknown.exitStatus, 1);
    EXPECT_EQ(unknown.standardOutput, "");
}

TEST_F(Inkgauge, UsbQueueReadsTheToolsDeviceId) {
    // The toner-status tool under a root of its own: a script that answers per queue and
    // notes how it was called.
    TempDir root("inkgauge-root-");
    std::vector<uint8_t> block = velmora::devsim::statusBlock(0);
    // Byte 0 carries the level: 0x64 is 100, hence the golden file for 100 below.
    block[0] = 0x64;
    // A 108-byte status takes 144 Base64 characters, so this line is well over the minimum of 127.
    const std::string id = "MFG:Velmora;CMD:HBPL;MDL:Corvano K305fw;CLS:PRINTER;SN:T1;STS:" +
                           velmora::devsim::base64Encode(block) + ";";
    // The script appends its argument count and arguments to a file beside itself, each followed
    // by "|". For the usb queue it prints the ID and then a second line, which Inkgauge must
    // ignore; other queues get a short line. The ID stands in single quotes in the script, so it
    // may not contain one.
    auto script = root.write("Printers/Tools/ferrolume",
                             "#!/bin/sh\n"
                             "printf '%s|' \"$#\" \"$@\" >> \"$(dirname \"$0\")/calls\"\n"
                             "case \"$1\" in\n"
                             "  usb) printf '%s\\n%s\\n' '" + id + "' 'second line' ;;\n"
                             "  *) printf 'MFG:Velmora;STS:AAAA;\\n' ;;\n"
                             "esac\n");
    ::chmod(script.c_str(), 0755);

    auto run = tool("Inkgauge", "usb", root.path());
    EXPECT_TRUE(run.succeeded()) << run.error << run.standardError;
    EXPECT_EQ(run.standardOutput, golden("supplies-100.plist"));
    expectWellFormed(root, run.standardOutput);

    // The script's answer here is 21 characters long, so it is refused by length before its status
    // is decoded.
    auto shortLine = tool("Inkgauge", "usbshort", root.path());
    EXPECT_EQ(shortLine.exitStatus, 1);
    EXPECT_EQ(shortLine.standardOutput, "");
    // Two runs left two records: the tool was started once for each queue, with the queue name as
    // its only argument.
    EXPECT_EQ(velmora::testing::readFile(root / "Printers/Tools/calls"), "1|usb|1|usbshort|");

    // No tool at all under the root.
    TempDir empty("inkgauge-empty-");
    // Unlike the short answer, a tool that cannot be started leaves a message as well as status 1.
    auto missing = tool("Inkgauge", "usb", empty.path());
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_EQ(missing.standardOutput, "");
    EXPECT_EQ(missing.standardError, "Could not open pipe for toner level agents.\n");
}

// The real toner-status tool finds the queue through the print system; no printer is attached
// here, so a USB queue ends with a reason and a network queue is refused.
TEST_F(Inkgauge, FerrolumeLooksUpTheQueue) {
    auto usb = tool("ferrolume", "usb", stagedRoot());
    EXPECT_TRUE(usb.exited);
    // These cases tell two failures apart: 2 for a USB queue whose printer cannot be read, 1 for a
    // queue that is unknown or not USB.
    EXPECT_EQ(usb.exitStatus, 2) << usb.standardError;
    EXPECT_EQ(usb.standardOutput, "");
    // The reason after the prefix depends on the machine, so only the prefix is compared.
    EXPECT_NE(usb.standardError.find("ferrolume: usb: "), std::string::npos) << usb.standardError;
    auto net = tool("ferrolume", "net", stagedRoot());
    EXPECT_EQ(net.exitStatus, 1);
    EXPECT_NE(net.standardError.find("not a USB printer URI"), std::string::npos) << net.standardError;
    auto unknown = tool("ferrolume", "nosuchqueue", stagedRoot());
    EXPECT_EQ(unknown.exitStatus, 1);
    EXPECT_EQ(unknown.standardError, "ferrolume: no print queue nosuchqueue\n");
}
