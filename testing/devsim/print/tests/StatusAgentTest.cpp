// The simulator's status agent (127.0.10.x:161) read through the print filter's status library.
#include "devsim/StatusAgent.h"
#include "testsupport/Process.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

#include <printstatus/DeviceStatus.h>
#include <printstatus/StatusQuery.h>
#include <snmp/Message.h>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>
#include <ostream>
#include <thread>

namespace {

namespace devsim = velmora::devsim;
namespace printstatus = velmora::printstatus;
namespace snmp = velmora::snmp;
namespace support = velmora::testing;

// Port 161 is a privileged port.
#define SKIP_UNLESS_ROOT()                                                                       \
    if (geteuid() != 0)                                                                          \
    GTEST_SKIP() << "answering on UDP port 161 needs root"

// Starts the agent, or says why it could not.
::testing::AssertionResult startAgent(devsim::StatusAgent& agent, devsim::StatusAgentOptions options) {
    std::string error;
    if (!agent.start(options, error))
        return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

// `result` is the expected return value of NetworkReadStatus, 1 for a status read and 0 for none,
// and it also picks which checks run. Each case has its own loopback address, so no two agents
// share one.
struct TonerCase {
    const char* name;
    const char* address;
    int toner;
    std::string community; // what the filter asks with
    int result;
};
// GoogleTest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const TonerCase& c, std::ostream* os) { *os << c.name; }

class AgentThroughStatusLibrary : public ::testing::TestWithParam<TonerCase> {};

TEST_P(AgentThroughStatusLibrary, AnswersTheDeviceIdWithTheToner) {
    // GTEST_SKIP returns from the test body, so without root no bind to port 161 is tried.
    SKIP_UNLESS_ROOT();
    const TonerCase& c = GetParam();
    devsim::StatusAgentOptions options;
    options.address = c.address;
    options.tonerLevel = c.toner;
    devsim::StatusAgent agent;
    ASSERT_TRUE(startAgent(agent, options));
    EXPECT_EQ(agent.port(), 161);
    printstatus::NetworkOptions network;
    // The case with the other community ends only by this timeout, since the agent stays silent.
    network.timeout = std::chrono::milliseconds(300);
    printstatus::DeviceStatusBlock status{};
    // The 0xEE filling tells untouched bytes from written ones: a successful read must turn the
    // bytes after the first into 0, a failed one must leave 0xEE in place.
    status.fill(0xEE);
    EXPECT_EQ(printstatus::NetworkReadStatus(c.address, c.community.c_str(), status.data(), network), c.result);
    if (c.result == 1) {
        EXPECT_EQ(printstatus::blackTonerLevel(status), c.toner);
        // The toner level sits in byte 0, so the check for zeros starts at 1.
        for (size_t i = 1; i < status.size(); ++i)
            ASSERT_EQ(status[i], 0) << i;
        // Exactly one answer is expected, so a read that had to ask again and was answered twice
        // would fail here.
        EXPECT_EQ(agent.answered(), 1u);
    } else {
        EXPECT_EQ(status[0], 0xEE) << "a failed read must leave the block alone";
        EXPECT_EQ(agent.answered(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, AgentThroughStatusLibrary,
    ::testing::Values(TonerCase{"Full", "127.0.10.1", 100, "garnet", 1},
                      TonerCase{"Empty", "127.0.10.2", 0, "", 1}, // empty community: the default
                      TonerCase{"Low", "127.0.10.3", 7, "garnet", 1},
                      TonerCase{"OtherCommunityIsNotAnswered", "127.0.10.4", 50, "public", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusAgent, FilterQueryForASocketQueueReadsTheAgent) {
    SKIP_UNLESS_ROOT();
    // The queue URI of the simulator: "snmp=false" only tells the CUPS backend.
    devsim::StatusAgentOptions options;
    options.address = "127.0.10.5";
    options.tonerLevel = 42;
    devsim::StatusAgent agent;
    ASSERT_TRUE(startAgent(agent, options));
    printstatus::StatusQuery query;
    // The URI carries the print port 9100 while the agent answers on UDP 161, so the query has to
    // use only the host from it.
    query.deviceUri = "socket://127.0.10.5:9100/?snmp=false";
    query.community = printstatus::kDefaultCommunity;
    query.network.timeout = std::chrono::milliseconds(300);
    // Any call of this callback fails the test. The same query is used again after the agent has
    // stopped, so the side channel must stay unasked then too.
    query.sideChannel = [](std::string&) {
        ADD_FAILURE() << "the side channel was asked although the agent answered";
        return false;
    };
    printstatus::DeviceStatusBlock status{};
    ASSERT_TRUE(printstatus::ReadDeviceStatus(query, status));
    EXPECT_EQ(printstatus::blackTonerLevel(status), 42);
    agent.stop();
    // The second call checks that stopping an already stopped agent does no harm.
    agent.stop();
    status.fill(0);
    EXPECT_FALSE(printstatus::ReadDeviceStatus(query, status)) << "a stopped agent still answered";
}

// The request id is fixed at 77, the value the datagram test expects back in every answer.
snmp::Bytes requestFor(const std::string& dottedOid, uint8_t pdu = snmp::tag::GetRequest,
                       const std::string& community = "garnet") {
    snmp::Bytes oid;
    EXPECT_TRUE(snmp::encodeOid(dottedOid, oid));
    return snmp::buildRequest(community, oid, pdu, 77);
}

// `errorStatus` is compared only when an answer came; the unanswered cases carry 0 merely to fill
// the field.
struct DatagramCase {
    const char* name;
    snmp::Bytes datagram;
    bool answered;
    bool withDeviceId;
    int64_t errorStatus;
};
void PrintTo(const DatagramCase& c, std::ostream* os) { *os << c.name; }

class AgentDatagrams : public ::testing::TestWithParam<DatagramCase> {};

// The datagram goes straight into answerDatagram without a socket, so this test needs neither root
// nor an address.
TEST_P(AgentDatagrams, AnswerOnlyWhatTheDeviceWould) {
    const DatagramCase& c = GetParam();
    devsim::StatusAgentOptions options;
    options.tonerLevel = 64;
    // Starting at true makes the cases that expect false prove that the function writes the flag,
    // even when it returns no answer.
    bool withDeviceId = true;
    const snmp::Bytes answer = devsim::answerDatagram(options, c.datagram.data(), c.datagram.size(), &withDeviceId);
    EXPECT_EQ(!answer.empty(), c.answered);
    EXPECT_EQ(withDeviceId, c.withDeviceId);
    if (answer.empty())
        return;
    snmp::Message message;
    ASSERT_TRUE(snmp::parseMessage(answer, message));
    EXPECT_EQ(message.requestId, 77);
    EXPECT_EQ(message.community, "garnet");
    EXPECT_EQ(message.errorStatus, c.errorStatus);
    ASSERT_EQ(message.bindings.size(), 1u);
    if (c.withDeviceId) {
        ASSERT_EQ(message.bindings[0].type, snmp::tag::OctetString);
        const std::string id(message.bindings[0].value.begin(), message.bindings[0].value.end());
        EXPECT_EQ(id, devsim::deviceIdText(options));
        // The id text goes back through the decoder the print filter uses, so simulator and filter
        // must agree on the format: level 64 in, 64 out in byte 0.
        printstatus::DeviceStatusBlock status{};
        EXPECT_EQ(printstatus::DecodStatusFromDeviceID(id, status), 1);
        EXPECT_EQ(status[0], 64);
    } else {
        EXPECT_EQ(message.bindings[0].type, snmp::tag::Null);
    }
}

const snmp::Bytes kDeviceIdRequest = printstatus::buildDeviceIdRequest("garnet");

// The patched cases change single bytes of the encoded request. The community text starts at index
// 7 and "garnet" is 6 long, so the PDU tag is at 7 + 6 = 13 and the one-byte request id, after the
// PDU length and the integer's tag and length, at 11 + 6 = 17. Another community length, or a
// longer encoding of any length before these, would move both. The cut request loses its last four
// bytes, so its length fields promise more than arrives. The names become part of the test names
// and must stay unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, AgentDatagrams,
    ::testing::Values(
        DatagramCase{"DeviceIdObject", [] { auto r = kDeviceIdRequest; r[11 + 6] = 77; return r; }(), true, true, 0},
        DatagramCase{"OtherObjectIsNoSuchName", requestFor("1.3.6.1.2.1.1.1.0"), true, false, 2},
        DatagramCase{"GetNextIsNotAnswered",
                     [] { auto r = kDeviceIdRequest; r[7 + 6] = snmp::tag::GetNextRequest; return r; }(), false,
                     false, 0},
        DatagramCase{"WrongCommunity", requestFor("1.3.6.1.2.1.1.1.0", snmp::tag::GetRequest, "public"), false,
                     false, 0},
        DatagramCase{"CutRequest", snmp::Bytes(kDeviceIdRequest.begin(), kDeviceIdRequest.end() - 4), false, false, 0},
        DatagramCase{"Empty", {}, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusAgent, DeviceIdEndsWithTheStatusText) {
    devsim::StatusAgentOptions options;
    options.tonerLevel = 250; // out of range: held at 100
    const std::string id = devsim::deviceIdText(options);
    // This has to be an ASSERT: with a shorter id, size() - 149 would wrap round and substr would
    // throw.
    ASSERT_GE(id.size(), 149u);
    // The 149 characters are 4 for "STS:", 144 of base64 and 1 for the semicolon; 144 / 4 = 36
    // groups hold up to 108 bytes.
    EXPECT_EQ(id.substr(id.size() - 149), "STS:" + devsim::base64Encode(devsim::statusBlock(100)) + ";");
    // These cover the three group sizes. One byte, 'M' = 77 = 01001101, gives 010011 = 19 'T' and
    // 010000 = 16 'Q', then two padding signs.
    EXPECT_EQ(devsim::base64Encode({'M', 'a', 'n'}), "TWFu");
    EXPECT_EQ(devsim::base64Encode({'M', 'a'}), "TWE=");
    EXPECT_EQ(devsim::base64Encode({'M'}), "TQ==");
    EXPECT_EQ(devsim::base64Encode({}), "");
}

bool waitForLine(const std::filesystem::path& file, const std::string& text) {
    return velmora::testing::waitUntil([&] { return support::readFile(file).find(text) != std::string::npos; });
}

TEST(DevsimPrintStatus, TheToolAnswersWithTheTonerFromItsCommandLine) {
    SKIP_UNLESS_ROOT();
    support::TempDir dir;
    support::ChildProcess sim;
    support::RunOptions run;
    run.stdoutPath = (dir / "stdout.txt").string();
    // Port 0 leaves the TCP side on any free port; the status query below goes to UDP 161
    // whichever it is.
    ASSERT_TRUE(sim.start({DEVSIM_PRINT, "--listen", "127.0.10.6:0", "--toner", "23", "--out", (dir / "out").string()},
                          run));
    ASSERT_TRUE(waitForLine(dir / "stdout.txt", "listening on")) << support::readFile(dir / "stdout.txt");
    // This line is looked for without another wait, so the tool must have written it by the time
    // "listening on" shows up.
    ASSERT_NE(support::readFile(dir / "stdout.txt").find("status agent on 127.0.10.6:161, toner 23%"),
              std::string::npos)
        << support::readFile(dir / "stdout.txt");
    printstatus::NetworkOptions network;
    network.timeout = std::chrono::milliseconds(500);
    printstatus::DeviceStatusBlock status{};
    // A null community must reach the agent as one it answers to, just like the default.
    ASSERT_EQ(printstatus::NetworkReadStatus("127.0.10.6", nullptr, status.data(), network), 1);
    EXPECT_EQ(printstatus::blackTonerLevel(status), 23);
    ASSERT_TRUE(sim.signal(SIGTERM));
    EXPECT_EQ(sim.wait(std::chrono::milliseconds(5000)), 0);

    // 101 and -1 lie one step outside the range 0 to 100, the other two are no numbers; all must
    // end with the usage code 2.
    for (const char* bad : {"101", "-1", "x", ""})
        EXPECT_EQ(support::runProgram({DEVSIM_PRINT, "--out", dir.path().string(), "--toner", bad}), 2) << bad;
}

} // namespace
