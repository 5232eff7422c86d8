// Programs run from an argument vector: arguments arrive as given, streams and status come back.
#include "foundation/Spawn.h"

#include "TempFolder.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using velmora::runProgram;
using velmora::SpawnOptions;

// Gives options that collect both output streams. Each call returns a fresh object, so a test can
// add input or a timeout without affecting another.
SpawnOptions captureBoth() {
    SpawnOptions o;
    o.captureStdout = true;
    o.captureStderr = true;
    return o;
}

struct ArgumentCase {
    const char* name;
    // The values passed after the program and its format, each as one vector element.
    std::vector<std::string> arguments;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << c.name;
}

class SpawnArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

// Each argument comes back on its own line exactly as passed: nothing splits, expands or unquotes.
TEST_P(SpawnArgumentTest, ArgumentsReachTheProgramUntouched) {
    // printf repeats its format until the arguments run out, so each one is printed in brackets on
    // its own line. The doubled backslash leaves \n for printf itself to expand.
    std::vector<std::string> argv = {"printf", "[%s]\\n"};
    std::string expected;
    for (const auto& a : GetParam().arguments) {
        argv.push_back(a);
        expected += "[" + a + "]\n";
    }
    auto r = runProgram(argv, captureBoth());
    ASSERT_TRUE(r.succeeded()) << r.error << r.standardError;
    EXPECT_EQ(r.standardOutput, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SpawnArgumentTest,
    ::testing::Values(ArgumentCase{"Blanks", {"two words", "  lead and trail  "}},
                      ArgumentCase{"Quotes", {"it's", "\"double\"", "'single'"}},
                      ArgumentCase{"ShellSyntaxStaysText",
                                   {"$(touch /tmp/velmora-never)", "`id`", "a;b|c&d", "*"}},
                      ArgumentCase{"EmptyArgument", {"", "x"}},
                      ArgumentCase{"FolderWithBlanks",
                                   {"/Image Capture/TWAIN Data Sources/kwscn2btwn.ds"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Spawn, ShellSyntaxInAnArgumentRunsNothing) {
    // Cleared first, so that a file left by something else is not mistaken for a command that ran.
    std::filesystem::remove("/tmp/velmora-never");
    runProgram({"printf", "%s", "$(touch /tmp/velmora-never)"}, captureBoth());
    EXPECT_FALSE(std::filesystem::exists("/tmp/velmora-never"));
}

TEST(Spawn, MissingProgramIsReportedNotRun) {
    auto r = runProgram({"velmora-no-such-program-x"}, captureBoth());
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.succeeded());
    EXPECT_NE(r.error.find("velmora-no-such-program-x"), std::string::npos);

    // Here the program exists but its working folder does not. That must count as not started,
    // with the folder named in the error.
    SpawnOptions elsewhere;
    elsewhere.workingDirectory = "/nonexistent/velmora-folder";
    auto noFolder = runProgram({"true"}, elsewhere);
    EXPECT_FALSE(noFolder.started);
    EXPECT_NE(noFolder.error.find("/nonexistent/velmora-folder"), std::string::npos);

    // An empty argument vector has no program to run and must be reported as not started.
    auto empty = runProgram({}, captureBoth());
    EXPECT_FALSE(empty.started);

    std::string error;
    EXPECT_FALSE(velmora::spawnDetached({"/nonexistent/velmora-tool"}, &error));
    EXPECT_FALSE(error.empty());
}

TEST(Spawn, ExitStatusSignalAndSeparateStreams) {
    // A non-zero exit is still a successful start: started and exited are true, and only
    // succeeded() is false.
    auto failed = runProgram({"false"});
    EXPECT_TRUE(failed.started);
    EXPECT_TRUE(failed.exited);
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_FALSE(failed.succeeded());

    auto streams = runProgram({"sh", "-c", "echo out; echo err >&2; exit 3"}, captureBoth());
    EXPECT_EQ(streams.exitStatus, 3);
    EXPECT_EQ(streams.standardOutput, "out\n");
    EXPECT_EQ(streams.standardError, "err\n");

    // The shell sends the signal to itself. Death by signal is reported through termSignal, with
    // exited false.
    auto killed = runProgram({"sh", "-c", "kill -TERM $$"});
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.termSignal, SIGTERM);
}

// Both pipes far beyond their buffer: reading one while the child blocks on the other would hang.
TEST(Spawn, LargeOutputOnBothStreamsAndLargeInputDoNotDeadlock) {
    SpawnOptions o = captureBoth();
    // The child writes 300000 bytes to standard error before it reads any input, so feeding all
    // the input first would leave both sides blocked. cat then returns 1 MiB on standard output
    // while more input is still arriving.
    o.input = std::string(1 << 20, 'z');
    // Turns a deadlock into a failed assertion instead of a test that never ends.
    o.timeout = std::chrono::seconds(60);
    auto r = runProgram(
        {"sh", "-c", "head -c 300000 /dev/zero >&2; cat; head -c 300000 /dev/zero >&2"}, o);
    ASSERT_TRUE(r.succeeded()) << r.error;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.standardOutput, *o.input);
    EXPECT_EQ(r.standardError.size(), 600000u);
}

// The child exits without reading: the write fails with EPIPE, and our process survives.
TEST(Spawn, ChildThatIgnoresItsInputDoesNotKillUs) {
    SpawnOptions o;
    // 4 MiB is more than a pipe buffers by default, so writing cannot finish before the child has
    // gone. Without protection from SIGPIPE, that write would end the test process.
    o.input = std::string(4 << 20, 'q');
    auto r = runProgram({"true"}, o);
    EXPECT_TRUE(r.succeeded());
}

TEST(Spawn, EnvironmentWorkingFolderAndNoLeakedDescriptors) {
    SpawnOptions o = captureBoth();
    // The first value contains a blank and an equals sign, which must not be taken for a
    // separator. HOME shows that a given value replaces the inherited one.
    o.environment = {{"VELMORA_SPAWN_TEST", "a b=c"}, {"HOME", "/nowhere"}};
    o.workingDirectory = "/usr";
    auto r = runProgram({"sh", "-c", "printf '%s|%s|' \"$VELMORA_SPAWN_TEST\" \"$HOME\"; pwd"}, o);
    ASSERT_TRUE(r.succeeded()) << r.error;
    EXPECT_EQ(r.standardOutput, "a b=c|/nowhere|/usr\n");

    // A descriptor of ours without close-on-exec must not reach the program.
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // dup2 leaves the copy without close-on-exec, and the fixed number 47 lets the child look for
    // it by name in /proc/self/fd.
    ASSERT_EQ(::dup2(fd, 47), 47);
    auto probe = runProgram({"test", "-e", "/proc/self/fd/47"});
    EXPECT_TRUE(probe.exited);
    // test exits with 1 when the path does not exist, so 1 means that the descriptor was not
    // inherited.
    EXPECT_EQ(probe.exitStatus, 1) << "descriptor 47 leaked into the child";
    ::close(47);
    ::close(fd);
}

TEST(Spawn, IgnoredSignalsAreResetForTheChild) {
    struct sigaction old {};
    struct sigaction ignore {};
    // An ignored signal stays ignored across exec, unlike a handler, which is reset to the
    // default. Without a reset in the child, the shell would survive its own kill and exit with 0.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &old);
    auto r = runProgram({"sh", "-c", "kill -TERM $$; exit 0"});
    ::sigaction(SIGTERM, &old, nullptr);
    EXPECT_EQ(r.termSignal, SIGTERM);
}

TEST(Spawn, TimeoutKillsTheChild) {
    SpawnOptions o;
    // 200 ms against a sleep of two minutes, so the program can end in time only by being killed.
    o.timeout = std::chrono::milliseconds(200);
    const auto begin = std::chrono::steady_clock::now();
    auto r = runProgram({"sleep", "120"}, o);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGKILL);
    // Far below the program's own two minutes, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));

    // Repeats the run with standard output captured, because waiting on a pipe must respect the
    // time limit too.
    o.captureStdout = true;
    auto captured = runProgram({"sleep", "120"}, o);
    EXPECT_TRUE(captured.timedOut);
}

TEST(Spawn, DetachedProgramRunsWithoutUsWaiting) {
    const std::filesystem::path mark =
        std::filesystem::temp_directory_path() / ("velmora-detached-" + std::to_string(getpid()));
    std::filesystem::remove(mark);
    ASSERT_TRUE(velmora::spawnDetached({"touch", mark.string()}));
    // Polls for at most 3000 * 10 ms, about 30 seconds, and stops as soon as the file appears.
    // There is no process handle to wait on.
    for (int i = 0; i < 3000 && !std::filesystem::exists(mark); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(mark));
    std::filesystem::remove(mark);
}

class SpawnFiles : public TempFolder {
protected:
    std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// A file as standard input, a file (emptied first) as standard output, errors dropped.
TEST_F(SpawnFiles, StreamsFromAndToFiles) {
    const auto in = m_dir / "in.txt", out = m_dir / "out.txt";
    std::ofstream(in) << "from the file\n";
    // Longer than the new content, so the tail of the old text would remain if the file were not
    // emptied first.
    std::ofstream(out) << "old text that is longer than the new\n";
    SpawnOptions o;
    o.inputFile = in.string();
    o.outputFile = out.string();
    o.discardStderr = true;
    // $$ remains the outer shell's process id inside the substitution, so readlink examines that
    // shell's standard error. The comparison comes last and therefore decides the exit status.
    auto r = runProgram({"sh", "-c", "cat; test \"$(readlink /proc/$$/fd/2)\" = /dev/null"}, o);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitStatus, 0) << "standard error was not /dev/null";
    EXPECT_EQ(read(out), "from the file\n");

    // A new output file is the caller's alone.
    const auto fresh = m_dir / "fresh.txt";
    o.outputFile = fresh.string();
    ASSERT_TRUE(runProgram({"cat"}, o).succeeded());
    EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Writes that fail reach the child as failures, not as a silent loss.
    o.outputFile = "/dev/full";
    o.inputFile.clear();
    EXPECT_NE(runProgram({"/bin/echo", "x"}, o).exitStatus, 0);

    o.outputFile.clear();
    // A missing input file must make the run fail; the program may not quietly run with some other
    // input.
    o.inputFile = (m_dir / "missing").string();
    EXPECT_FALSE(runProgram({"cat"}, o).succeeded());
}

TEST_F(SpawnFiles, StartedProgramIsReapedByTheCaller) {
    const auto out = m_dir / "out.txt";
    SpawnOptions o;
    o.outputFile = out.string();
    std::string error;
    pid_t pid = velmora::startProgram({"sh", "-c", "echo started; exit 3"}, o, &error);
    ASSERT_GT(pid, 0) << error;
    int status = 0;
    // startProgram leaves the waiting to its caller. Waiting here also makes sure the child has
    // finished writing before the output file is read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(read(out), "started\n");

    EXPECT_EQ(velmora::startProgram({"/nonexistent/program"}, {}, &error), -1);
    EXPECT_NE(error.find("/nonexistent/program"), std::string::npos) << error;
    // Nobody would feed or drain the child: refused rather than left to hang.
    EXPECT_EQ(velmora::startProgram({"cat"}, captureBoth(), &error), -1);
    // Input held in memory is refused for the same reason as captured output: startProgram returns
    // at once, so nobody remains to feed the pipe.
    SpawnOptions withInput;
    withInput.input = "x";
    EXPECT_EQ(velmora::startProgram({"cat"}, withInput, &error), -1);
}

} // namespace
