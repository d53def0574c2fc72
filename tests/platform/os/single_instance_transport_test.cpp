#include "platform/os/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "facilities/temp_home.h"

namespace corvane {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using test_support::TempDir;

TEST(HandOverFrame, RoundTripAndEveryShortPrefixIsIncomplete) {
    HandOverMessage const message{1543, "C:\\Work\0prog\0link"s};
    std::string const frame = encode_hand_over_frame(message);
    ASSERT_EQ(frame.size(), hand_over_header_size + message.payload.size());
    EXPECT_EQ(frame.substr(0, 12), "\x07\x06\0\0\0\0\0\0\x11\0\0\0"s);  // little endian 1543 and 17

    for (std::size_t n = 0; n < frame.size(); ++n) {
        HandOverMessage out;
        EXPECT_EQ(parse_hand_over_frame(std::string_view(frame).substr(0, n), out), FrameStatus::Incomplete) << n;
    }
    HandOverMessage out;
    ASSERT_EQ(parse_hand_over_frame(frame + "extra", out), FrameStatus::Complete);
    EXPECT_EQ(out, message);
}

TEST(HandOverFrame, AnnouncedSizeAboveTheLimitIsInvalid) {
    HandOverMessage out;
    EXPECT_EQ(parse_hand_over_frame("\x07\x06\0\0\0\0\0\0\xff\xff\xff\xff"s, out), FrameStatus::Invalid);
    std::string at_limit = encode_hand_over_frame({1, std::string(hand_over_max_payload, 'x')});
    EXPECT_EQ(parse_hand_over_frame(at_limit, out), FrameStatus::Complete);
}

TEST(PrivateDir, CreatedWhenMissingRefusedWhenOthersCanReachIt) {
    TempDir tmp;
    std::string const fresh = tmp / "run";
    ASSERT_TRUE(ensure_private_dir(fresh).ok());
    struct stat st{};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    struct Case {
        char const* title;
        std::function<std::string()> make;
        char const* error;
    };
    Case const cases[] = {
        {"group and others may enter", [&] { auto p = tmp / "open"; ::mkdir(p.c_str(), 0700); ::chmod(p.c_str(), 0755); return p; },
         "is open to other users (mode 0755)"},
        {"others may write", [&] { auto p = tmp / "wide"; ::mkdir(p.c_str(), 0700); ::chmod(p.c_str(), 01777); return p; },
         "is open to other users (mode 1777)"},
        {"a symbolic link", [&] { auto p = tmp / "link"; (void)::symlink(fresh.c_str(), p.c_str()); return p; }, "is not a folder"},
        {"a file", [&] { auto p = tmp / "file"; test_support::spit(p, "x"); return p; }, "is not a folder"},
        {"parent missing", [&] { return tmp / "no/such"; }, "couldn't create"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        auto const result = ensure_private_dir(c.make());
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().text.find(c.error), std::string::npos) << result.error().text;
    }
}

TEST(InstanceLock, HeldByOneOwnerAtATime) {
    TempDir tmp;
    std::string const path = tmp / "x-sim";
    auto first = InstanceLock::try_acquire(path);
    ASSERT_TRUE(first.ok()) << first.error().text;
    ASSERT_TRUE(*first);
    auto second = InstanceLock::try_acquire(path);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(*second) << "a second open of the file must not get the lock";
    first->reset();
    auto third = InstanceLock::try_acquire(path);
    ASSERT_TRUE(third.ok());
    EXPECT_TRUE(*third);
}

// Runs the listener on this thread until `done` is ready, handing every message to `seen`.
template <class T>
void serve_until(InstanceListener& listener, std::future<T>& done, std::vector<HandOverMessage>& seen) {
    while (done.wait_for(0s) != std::future_status::ready) {
        pollfd p{listener.fd(), POLLIN, 0};
        ::poll(&p, 1, 20);
        listener.dispatch([&](HandOverMessage const& m) { seen.push_back(m); });
    }
}

int raw_connect(std::string const& path) {
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(InstanceSocket, MessageArrivesAndTheSenderIsAnswered) {
    TempDir tmp;
    std::string const path = tmp / "x-sic";
    auto listener = InstanceListener::listen(path);
    ASSERT_TRUE(listener.ok()) << listener.error().text;
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    HandOverMessage const message{1543, "/w\0/p\0corvane://signin"s};
    auto sent = std::async(std::launch::async, [&] { return send_hand_over(path, message, 10'000ms); });
    std::vector<HandOverMessage> seen;
    serve_until(**listener, sent, seen);
    SendResult const result = sent.get();
    EXPECT_EQ(result.status, SendStatus::Delivered) << result.error;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], message);
    EXPECT_EQ((*listener)->pending_connections(), 0u);

    listener->reset();
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "the socket file goes with its listener";
}

TEST(InstanceSocket, SenderFindsNobodyOrRefusesASocketThatIsNotPrivate) {
    TempDir tmp;
    HandOverMessage const message{1543, "w"};

    auto missing = send_hand_over(tmp / "none", message, 1000ms);
    EXPECT_EQ(missing.status, SendStatus::NotListening);

    // A socket left behind by a copy that died: nobody accepts on it.
    {
        std::string const stale = tmp / "stale";
        int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
        ::chmod(stale.c_str(), 0600);
        ::close(fd);
        EXPECT_EQ(send_hand_over(stale, message, 1000ms).status, SendStatus::NotListening);
    }

    std::string const open = tmp / "open";
    auto listener = InstanceListener::listen(open);
    ASSERT_TRUE(listener.ok());
    ::chmod(open.c_str(), 0666);
    auto refused = send_hand_over(open, message, 1000ms);
    EXPECT_EQ(refused.status, SendStatus::Refused);
    EXPECT_NE(refused.error.find("open to other users"), std::string::npos) << refused.error;

    test_support::spit(tmp / "file", "");
    ::chmod((tmp / "file").c_str(), 0600);
    EXPECT_EQ(send_hand_over(tmp / "file", message, 1000ms).status, SendStatus::Refused);
}

TEST(InstanceSocket, MessageInPiecesBadFramesAndOtherData) {
    TempDir tmp;
    std::string const path = tmp / "x-sic";
    auto listener = InstanceListener::listen(path);
    ASSERT_TRUE(listener.ok());
    std::vector<HandOverMessage> seen;
    auto dispatch = [&] { (*listener)->dispatch([&](HandOverMessage const& m) { seen.push_back(m); }); };

    // Split across two writes with a dispatch in between: nothing is handled until it is whole.
    int const split = raw_connect(path);
    ASSERT_GE(split, 0);
    std::string const frame = encode_hand_over_frame({7, "any dwData reaches the facility"});
    ASSERT_EQ(::write(split, frame.data(), 5), 5);
    dispatch();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ((*listener)->pending_connections(), 1u);
    ASSERT_EQ(::write(split, frame.data() + 5, frame.size() - 5), static_cast<ssize_t>(frame.size() - 5));
    dispatch();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].dw_data, 7u);
    char answer = 0;
    EXPECT_EQ(::read(split, &answer, 1), 1);
    EXPECT_EQ(answer, 1);
    ::close(split);

    // A frame announcing too much, and a sender that gives up half-way: closed, never handled.
    int const huge = raw_connect(path);
    std::string const bad = "\x07\x06\0\0\0\0\0\0\xff\xff\xff\x7f"s;
    ASSERT_EQ(::write(huge, bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
    int const quitter = raw_connect(path);
    ASSERT_EQ(::write(quitter, frame.data(), 4), 4);
    ::close(quitter);
    dispatch();
    dispatch();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(::read(huge, &answer, 1), 0) << "closed without an answer";
    ::close(huge);
    EXPECT_EQ((*listener)->pending_connections(), 0u);
}

TEST(InstanceSocket, AStalledSenderIsClosedAndDoesNotHoldUpTheOthers) {
    TempDir tmp;
    std::string const path = tmp / "x-sic";
    auto listener = InstanceListener::listen(path, 200ms);
    ASSERT_TRUE(listener.ok());
    int const stalled = raw_connect(path);
    ASSERT_GE(stalled, 0);
    ASSERT_EQ(::write(stalled, "\x07\x06", 2), 2);

    auto sent = std::async(std::launch::async, [&] { return send_hand_over(path, {1543, "w"}, 10'000ms); });
    std::vector<HandOverMessage> seen;
    serve_until(**listener, sent, seen);
    EXPECT_EQ(sent.get().status, SendStatus::Delivered);
    EXPECT_EQ(seen.size(), 1u);

    // A main loop dispatches only when the descriptor wakes it: the time-out must do that itself.
    EXPECT_EQ((*listener)->pending_connections(), 1u);
    pollfd p{(*listener)->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    (*listener)->dispatch([&](HandOverMessage const& m) { seen.push_back(m); });
    EXPECT_EQ((*listener)->pending_connections(), 0u);
    char answer = 0;
    EXPECT_EQ(::read(stalled, &answer, 1), 0) << "closed without an answer";
    ::close(stalled);
}

TEST(InstanceSocket, APathLongerThanSunPathStillWorks) {
    TempDir tmp;
    std::string folder = tmp.path();
    for (int i = 0; i < 3; ++i) {
        folder += "/" + std::string(60, 'd');
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    }
    std::string const path = folder + "/io.corvane.desktop-sic";
    ASSERT_GT(path.size(), sizeof(sockaddr_un::sun_path));
    auto listener = InstanceListener::listen(path);
    ASSERT_TRUE(listener.ok()) << listener.error().text;
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    auto sent = std::async(std::launch::async, [&] { return send_hand_over(path, {1543, "w"}, 10'000ms); });
    std::vector<HandOverMessage> seen;
    serve_until(**listener, sent, seen);
    EXPECT_EQ(sent.get().status, SendStatus::Delivered);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(InstanceSocket, ListenerReplacesASocketLeftBehind) {
    TempDir tmp;
    std::string const path = tmp / "x-sic";
    test_support::spit(path, "left behind");
    auto listener = InstanceListener::listen(path);
    ASSERT_TRUE(listener.ok()) << listener.error().text;
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

// Both ends check the other's user. Needs root, to run the other end as another user.
class OtherUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    }
    static constexpr uid_t nobody = 65534;
};

TEST_F(OtherUser, ListenerClosesAConnectionFromAnotherUserUnread) {
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);  // let the other user get to the socket at all
    std::string const path = tmp / "x-sic";
    auto listener = InstanceListener::listen(path);
    ASSERT_TRUE(listener.ok());
    ::chmod(path.c_str(), 0666);

    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(10);
        int const fd = raw_connect(path);
        if (fd < 0) ::_exit(11);
        std::string const frame = encode_hand_over_frame({1543, "w\0p\0corvane://x"s});
        // The listener may have closed the connection already: no SIGPIPE for that.
        (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20'000) <= 0) ::_exit(12);
        char answer = 0;
        // Closed without an answer: end of file, or a reset when the frame was left unread.
        ::_exit(::read(fd, &answer, 1) == 1 ? 13 : 0);
    }
    std::vector<HandOverMessage> seen;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        pollfd p{(*listener)->fd(), POLLIN, 0};
        ::poll(&p, 1, 20);
        (*listener)->dispatch([&](HandOverMessage const& m) { seen.push_back(m); });
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(seen.empty());
}

TEST_F(OtherUser, SenderRefusesAListenerOfAnotherUser) {
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0777);
    std::string const path = tmp / "x-sic";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(10);
        auto listener = InstanceListener::listen(path);
        if (!listener) ::_exit(11);
        (void)::write(ready[1], "r", 1);
        for (int i = 0; i < 2000; ++i) {  // serve for a while; the parent kills it first
            pollfd p{(*listener)->fd(), POLLIN, 0};
            ::poll(&p, 1, 10);
            (*listener)->dispatch([](HandOverMessage const&) { ::_exit(12); });
        }
        ::_exit(0);
    }
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    // The file now looks like this user's own: only the peer check can tell.
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    auto const result = send_hand_over(path, {1543, "w"}, 5000ms);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(result.status, SendStatus::Refused) << result.error;
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 12) << "the other user's listener got the message";
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace corvane
