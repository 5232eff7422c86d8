// Tests of the simulated device's command engine: framing, sessions, pieces, stalls, the log.
#include "booksim/BookDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace velmora::ab;
using namespace velmora::devsim;

namespace {

// Drives a BookDevice directly through byte buffers, and in the last test a BookServer over
// loopback sockets. command() builds the bytes of one request, send() adds them to the fixture's
// inbox and feeds that to the device, and replies() cuts the output into headers and data for the
// checks. Tests that need a session call login() first and pass its token on in later commands. A
// test can announce a length that differs from the payload it sends, to play a broken client.
std::vector<uint8_t> command(uint8_t code, std::vector<uint8_t> payload = {}, uint32_t token = 0,
                             std::optional<uint32_t> announced = {}) {
    auto h = DeviceCommandHeader{code, announced.value_or(uint32_t(payload.size())), token}.encode();
    std::vector<uint8_t> out(h.begin(), h.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Splits replies into (header, data) pairs.
std::vector<std::pair<DeviceReplyHeader, std::vector<uint8_t>>> replies(const std::vector<uint8_t>& bytes) {
    std::vector<std::pair<DeviceReplyHeader, std::vector<uint8_t>>> out;
    // Each header's length leads to the next one: a first reply with 8 data bytes takes 20 bytes,
    // so the second header is read at offset 20. A tail shorter than a header is ignored.
    for (size_t at = 0; at + 12 <= bytes.size();) {
        auto h = *DeviceReplyHeader::decode(&bytes[at], 12);
        at += 12;
        out.emplace_back(h, std::vector<uint8_t>(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + h.length)));
        at += h.length;
    }
    return out;
}

// GoogleTest makes a new fixture for each test, so sessions, recorded commands and unread bytes do
// not carry over from one test to the next.
class BookDeviceTest : public ::testing::Test {
protected:
    // Bytes the device has not consumed stay in inbox and come before those of the next call, as
    // on a real connection. That is how a command can be sent in parts.
    std::vector<uint8_t> send(std::vector<uint8_t> bytes, FeedResult expect = FeedResult::Continue) {
        inbox.insert(inbox.end(), bytes.begin(), bytes.end());
        std::vector<uint8_t> out;
        EXPECT_EQ(device.feed(inbox, out), expect);
        return out;
    }
    // Reads exactly four characters, so the password must have at least that many; the default is
    // four spaces. Returns the token from the reply's four data bytes, or 0 when the reply has
    // none, as after a refused password.
    uint32_t login(const char* password = "    ") {
        auto r = replies(send(command(DeviceCommandLogin, {uint8_t(password[0]), uint8_t(password[1]),
                                                           uint8_t(password[2]), uint8_t(password[3])})));
        EXPECT_EQ(r.size(), 1u);
        return r.empty() || r[0].second.size() != 4 ? 0 : readLE32(r[0].second.data());
    }
    BookDevice device;
    std::vector<uint8_t> inbox;
};

TEST_F(BookDeviceTest, CommandSplitAcrossFeedsIsAnsweredOnceWhole) {
    auto bytes = command(DeviceCommandGetTimestamp);
    // The command has no payload, so these nine bytes are only a part of its header and must bring
    // no reply.
    EXPECT_TRUE(send({bytes.begin(), bytes.begin() + 9}).empty());
    auto r = replies(send({bytes.begin() + 9, bytes.end()}));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].first.command, DeviceCommandGetTimestamp);
    EXPECT_EQ(r[0].second.size(), 8u);
    EXPECT_TRUE(inbox.empty());
}

TEST_F(BookDeviceTest, MalformedInputDropsTheConnection) {
    auto bad = command(DeviceCommandGetLock);
    // Spoils one byte of the magic. The command must still be recorded, with magicOk false,
    // although the connection is to be closed.
    bad[1] = 'X';
    send(bad, FeedResult::Close);
    ASSERT_EQ(device.commands().size(), 1u);
    EXPECT_FALSE(device.commands()[0].magicOk);
    // Announces a payload of 0x7FFFFFFF bytes and sends none: the device must close at once and
    // not wait for the rest.
    send(command(DeviceCommandWritePersonal, {}, 0, 0x7FFFFFFF), FeedResult::Close);
}

TEST_F(BookDeviceTest, ListsNeedSessionAndWholeTables) {
    auto r = replies(send(command(DeviceCommandReadGroups, {}, 0)));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].first.status, 1);
    uint32_t token = login();
    ASSERT_NE(token, 0u);
    r = replies(send(command(DeviceCommandWriteGroups, std::vector<uint8_t>(700, 0xFF), token)));
    EXPECT_EQ(r.at(0).first.status, 3) << "a short table is refused";
    std::vector<uint8_t> table(kGroupTableSize, 0xFF);
    // Makes the table differ from one filled with 0xFF alone, so the comparison below shows that
    // this very table was stored.
    table[0] = 1;
    r = replies(send(command(DeviceCommandWriteGroups, table, token)));
    EXPECT_EQ(r.at(0).first.status, 0);
    EXPECT_EQ(device.list(kCatalogGroups), table);
    send(command(DeviceCommandLogout, {}, token));
    r = replies(send(command(DeviceCommandReadGroups, {}, token)));
    EXPECT_EQ(r.at(0).first.status, 1) << "the token ends with the logout";
}

TEST_F(BookDeviceTest, ListComesInPiecesWithMoreFlags) {
    device.setPieceSize(100);
    uint32_t token = login();
    auto r = replies(send(command(DeviceCommandReadGroups, {}, token)));
    // Seven pieces of 100 bytes and a last one of 68. The more flag is 1 on the first seven and 0
    // on the last.
    ASSERT_EQ(r.size(), 8u);  // 768 bytes in pieces of 100
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].first.more, i + 1 < r.size() ? 1 : 0);
        EXPECT_EQ(r[i].first.command, DeviceCommandReadGroups);
        joined.insert(joined.end(), r[i].second.begin(), r[i].second.end());
    }
    EXPECT_EQ(joined, device.list(kCatalogGroups));
}

TEST_F(BookDeviceTest, StallWithholdsRepliesButRecords) {
    device.stallOnCommand(DeviceCommandGetLock);
    EXPECT_FALSE(send(command(DeviceCommandGetTimestamp)).empty());
    EXPECT_TRUE(send(command(DeviceCommandGetLock)).empty());
    // This command was answered before the stall; now it is not, because the stall set off by
    // GetLock holds for what follows.
    EXPECT_TRUE(send(command(DeviceCommandGetTimestamp)).empty());
    EXPECT_EQ(device.commands().size(), 3u);
    // Clears both the trigger and the stall it has set off before replies are expected again.
    device.stallOnCommand(0);
    device.setStalled(false);
    EXPECT_FALSE(send(command(DeviceCommandGetTimestamp)).empty());
}

TEST_F(BookDeviceTest, PasswordCheckedAndNeverLogged) {
    // The process id keeps test runs at the same time from sharing a log, and removing an old file
    // first makes the line count below start from zero.
    auto log = std::filesystem::temp_directory_path() / ("booksim-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(log);
    device.setLogFile(log.string());
    device.setPassword("4321");
    auto r = replies(send(command(DeviceCommandPasswordQuery)));
    EXPECT_EQ(r.at(0).second.at(0), 1) << "a password is needed";
    r = replies(send(command(DeviceCommandLogin, {'1', '2', '3', '4'})));
    EXPECT_EQ(r.at(0).first.status, 2);
    EXPECT_NE(login("4321"), 0u);
    // The device still exists here, so its lines must have reached the file without waiting for it
    // to be closed.
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(log);
    // One line for each command: the password query, the refused login and the accepted one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(text.find("4321"), std::string::npos);
    for (const auto& c : device.commands())
        EXPECT_TRUE(c.payload.empty());
}

} // namespace

#include "booksim/BookServer.h"

#include <testsupport/Loopback.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

namespace {

// A print job on the book's port reaches the print side whole, and its answer comes back;
// address-book commands on the same port are still the book's (127.0.19.60).
TEST(BookServerForward, OtherConnectionsAreRelayed) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.19.60", &sa.sin_addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // Listening before the thread starts means a relayed connection can queue even if accept4()
    // has not been reached yet.
    ASSERT_EQ(::listen(listener, 2), 0);
    socklen_t len = sizeof sa;
    // The port was left at 0, so the system chose one; this puts it into sa for setForwardTo().
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    std::string received;
    std::thread printSide([&] {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        received = velmora::testing::readAll(fd);
        velmora::testing::sendAll(fd, "done");
        ::close(fd);
    });

    BookConfig config;
    config.lists = generateBook({.personal = 1});
    BookServer server(std::make_shared<BookDevice>(config));
    server.setForwardTo("127.0.19.60", ntohs(sa.sin_port));
    std::string error;
    ASSERT_TRUE(server.start("127.0.19.60", 9100, &error)) << error;

    velmora::testing::Fd job = velmora::testing::connectLoopback("127.0.19.60", 9100);
    ASSERT_TRUE(job);
    // The shutdown of the sending side that follows marks the end of the job, while the other
    // direction stays open for the answer.
    ASSERT_TRUE(velmora::testing::sendAll(job.get(), "\x1b%-12345X@PJL JOB\r\n"));
    ::shutdown(job.get(), SHUT_WR);
    EXPECT_EQ(velmora::testing::readAll(job.get()), "done");
    // The thread writes received, so it may be read only after the join.
    printSide.join();
    EXPECT_EQ(received, "\x1b%-12345X@PJL JOB\r\n");

    // The print side accepts a single connection and has finished, so a reply on this one must
    // come from the book.
    velmora::testing::Fd book = velmora::testing::connectLoopback("127.0.19.60", 9100);
    auto query = command(DeviceCommandPasswordQuery);
    ASSERT_TRUE(velmora::testing::sendAll(book.get(), std::string(query.begin(), query.end())));
    uint8_t header[12] = {};
    // TCP may deliver the header in parts; MSG_WAITALL waits for all 12 bytes.
    ASSERT_EQ(::recv(book.get(), header, sizeof header, MSG_WAITALL), 12);
    EXPECT_EQ(DeviceReplyHeader::decode(header, 12)->command, DeviceCommandPasswordQuery);
    server.stop();
    ::close(listener);
}

} // namespace
