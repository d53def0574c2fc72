#include "shell/facilities/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "facilities/temp_home.h"
#include "platform/os/user_dirs.h"
#include "platform/os/win32_formats.h"

#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

std::string const id = "io.corvane.desktop";
std::string const program = "/usr/bin/corvane";
std::string const link = "corvane://signin?code=abc";

struct Received {
    std::vector<std::string> args;
    std::string cwd;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    test_support::TempDir runtime;
    test_support::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path()};
    std::vector<Received> received;

    SingleInstanceOptions options(std::vector<std::string> argv) {
        SingleInstanceOptions o;
        o.identifier = id;
        o.argv = std::move(argv);
        o.callback = [this](std::vector<std::string> const& args, std::string const& cwd) {
            received.push_back({args, cwd});
        };
        return o;
    }

    std::unique_ptr<SingleInstance> start_first() {
        auto start = start_single_instance(options({program}));
        EXPECT_TRUE(start.ok()) << start.error().text;
        if (!start.ok()) return nullptr;
        EXPECT_TRUE(start->is_first());
        return std::move(start->first);
    }

    // A later start in a process of its own, from `cwd`. Its exit status tells how it went:
    // 0 handed over, 1 not found, 2 failed, 3 became a first copy, 4 an error.
    pid_t start_second(std::vector<std::string> argv, std::string const& cwd) {
        pid_t const child = ::fork();
        if (child != 0) return child;
        // Without the descriptors of this process: the first copy's lock among them would stay
        // held by the child after the first copy lets it go.
        ::close_range(3, ~0U, 0);
        if (::chdir(cwd.c_str()) != 0) ::_exit(5);
        auto start = start_single_instance(options(std::move(argv)));
        if (!start) ::_exit(4);
        if (start->is_first()) ::_exit(3);
        ::_exit(start->outcome == HandOverOutcome::Delivered ? 0 : start->outcome == HandOverOutcome::NotFound ? 1 : 2);
    }

    // Serves the first copy on this thread, the way the main loop would, until the child ends.
    int serve_until_exit(SingleInstance& first, pid_t child) {
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            pollfd p{first.watch_fd(), POLLIN, 0};
            ::poll(&p, 1, 20);
            first.dispatch();
        }
        first.dispatch();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(SingleInstanceTest, SecondStartHandsItsCommandLineAndFolderToTheFirst) {
    auto first = start_first();
    ASSERT_TRUE(first);
    std::string const work = runtime / "C Work";
    ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);

    EXPECT_EQ(serve_until_exit(*first, start_second({program, link}, work)), 0);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, (std::vector<std::string>{program, link}));
    EXPECT_EQ(received[0].cwd, work);

    // Every later start is handed over, whatever its arguments.
    EXPECT_EQ(serve_until_exit(*first, start_second({program}, "/")), 0);
    EXPECT_EQ(serve_until_exit(*first, start_second({program, "a", ""}, "/")), 0);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1].args, (std::vector<std::string>{program}));
    EXPECT_EQ(received[1].cwd, "/");
    EXPECT_EQ(received[2].args, (std::vector<std::string>{program, "a", ""}));
}

TEST_F(SingleInstanceTest, ABurstOfLaterStartsDeliversEveryLink) {
    auto first = start_first();
    ASSERT_TRUE(first);
    constexpr int burst = 50;
    std::vector<pid_t> children;
    for (int i = 0; i < burst; ++i) children.push_back(start_second({program, link + std::to_string(i)}, "/"));
    std::vector<int> statuses;
    while (statuses.size() < children.size()) {
        pollfd p{first->watch_fd(), POLLIN, 0};
        ::poll(&p, 1, 20);
        first->dispatch();
        int status = 0;
        pid_t const ended = ::waitpid(-1, &status, WNOHANG);
        if (ended > 0) statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    first->dispatch();
    EXPECT_EQ(statuses, std::vector<int>(burst, 0)) << "each one handed over";
    std::set<std::string> links;
    for (auto const& r : received) links.insert(r.args.at(1));
    EXPECT_EQ(links.size(), std::size_t{burst});
    EXPECT_EQ(received.size(), std::size_t{burst});
}

TEST_F(SingleInstanceTest, AnAttemptCutShortIsTriedAgain) {
    // A first copy that closes its first connection unanswered (as a busy one might), then serves.
    auto lock = InstanceLock::try_acquire(runtime / "io.corvane.desktop-sim");
    ASSERT_TRUE(lock.ok() && *lock);
    std::string const socket_path = runtime / "io.corvane.desktop-sic";
    int const listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
    ASSERT_EQ(::chmod(socket_path.c_str(), 0600), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    auto served = std::async(std::launch::async, [listener] {
        ::close(::accept(listener, nullptr, nullptr));
        int const second = ::accept(listener, nullptr, nullptr);
        std::string bytes;
        HandOverMessage message;
        char chunk[4096];
        while (parse_hand_over_frame(bytes, message) == FrameStatus::Incomplete) {
            ssize_t const n = ::read(second, chunk, sizeof chunk);
            if (n <= 0) break;
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        (void)::write(second, "\1", 1);
        ::close(second);
        return message;
    });
    auto o = options({program, link});
    o.sleep = [](std::chrono::milliseconds) {};
    auto start = start_single_instance(std::move(o));
    ::shutdown(listener, SHUT_RDWR);  // wakes an accept that waits for a try that never came
    ::close(listener);
    ASSERT_TRUE(start.ok()) << start.error().text;
    EXPECT_EQ(start->outcome, HandOverOutcome::Delivered) << start->detail;
    EXPECT_NE(served.get().payload.find(link), std::string::npos);
}

TEST_F(SingleInstanceTest, LockAndSocketSitInTheRuntimeFolderForThisUserOnly) {
    auto first = start_first();
    ASSERT_TRUE(first);
    struct stat st{};
    ASSERT_EQ(::lstat((runtime / "io.corvane.desktop-sim").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat((runtime / "io.corvane.desktop-sic").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SingleInstanceTest, BothFormsReachTheCallbackOtherDataDoesNot) {
    auto first = start_first();
    ASSERT_TRUE(first);
    std::string const socket = runtime / "io.corvane.desktop-sic";
    struct Case {
        std::uint64_t dw_data;
        std::string payload;
    };
    Case const cases[] = {
        {copydata_bar_separated, "C:\\Work|prog|corvane://x"},
        {1544, "C:\\Other\0prog"s},
        {copydata_nul_separated, "w\xff\0prog"s},
    };
    for (auto const& c : cases) {
        auto sent = std::async(std::launch::async, [&] { return send_hand_over(socket, {c.dw_data, c.payload}, 10'000ms); });
        while (sent.wait_for(0s) != std::future_status::ready) {
            pollfd p{first->watch_fd(), POLLIN, 0};
            ::poll(&p, 1, 20);
            first->dispatch();
        }
        EXPECT_EQ(sent.get().status, SendStatus::Delivered) << "every dwData is answered";
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].cwd, "C:\\Work");
    EXPECT_EQ(received[0].args, (std::vector<std::string>{"prog", "corvane://x"}));
    EXPECT_EQ(received[1].cwd, "w\xef\xbf\xbd");
    EXPECT_EQ(received[1].args, (std::vector<std::string>{"prog"}));
}

TEST_F(SingleInstanceTest, WithoutAFirstCopyToAnswerItGivesUpAfterFortyTries) {
    // A first copy that holds the lock but has no socket yet (or never gets one).
    auto lock = InstanceLock::try_acquire(runtime / "io.corvane.desktop-sim");
    ASSERT_TRUE(lock.ok() && *lock);
    std::vector<std::chrono::milliseconds> waits;
    auto o = options({program, link});
    o.sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); };
    auto start = start_single_instance(std::move(o));
    ASSERT_TRUE(start.ok()) << start.error().text;
    EXPECT_FALSE(start->is_first());
    EXPECT_EQ(start->outcome, HandOverOutcome::NotFound);
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(40, 25ms)) << "about a second in all";
    EXPECT_TRUE(received.empty());
}

// A first copy that takes the message but never answers (its main loop is stuck): the later start
// waits out its send limit, 10 s unless told otherwise, once, and gives up; it does not try again.
TEST_F(SingleInstanceTest, AHandOverThatIsNeverAnsweredGivesUpAtItsLimit) {
    EXPECT_EQ(SingleInstanceOptions{}.send_limit, 10'000ms);
    auto lock = InstanceLock::try_acquire(runtime / "io.corvane.desktop-sim");
    ASSERT_TRUE(lock.ok() && *lock);
    auto listener = InstanceListener::listen(runtime / "io.corvane.desktop-sic");
    ASSERT_TRUE(listener.ok()) << listener.error().text;  // bound and listening, never dispatched

    std::vector<std::chrono::milliseconds> waits;
    auto o = options({program, link});
    o.send_limit = 300ms;
    o.sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); };
    auto start = std::async(std::launch::async, [&] { return start_single_instance(std::move(o)); });
    bool const gave_up = start.wait_for(30s) == std::future_status::ready;
    if (!gave_up) listener->reset();  // frees the sender, so that the test ends either way
    ASSERT_TRUE(gave_up) << "it gave up at its limit";
    auto const outcome = start.get();
    ASSERT_TRUE(outcome.ok()) << outcome.error().text;
    EXPECT_FALSE(outcome->is_first());
    EXPECT_EQ(outcome->outcome, HandOverOutcome::Failed);
    EXPECT_EQ(outcome->detail, "no answer to the hand-over: timed out");
    EXPECT_TRUE(waits.empty()) << "one attempt only";
    EXPECT_TRUE(received.empty());
}

// A copy that has begun to end takes no more hand-overs, but holds its lock until it has ended: a
// later start meanwhile is not answered (so it does not end as if its link had been taken), waits,
// and starts as the first copy once the lock is free.
TEST_F(SingleInstanceTest, AStartWhileTheFirstCopyEndsBecomesTheFirstCopy) {
    auto first = start_first();
    ASSERT_TRUE(first);
    first->stop_accepting();
    EXPECT_FALSE(std::filesystem::exists(runtime / "io.corvane.desktop-sic")) << "nothing to connect to";
    pid_t const child = start_second({program, link}, "/");
    // The first copy's end takes a while; the later start is still looking meanwhile.
    std::this_thread::sleep_for(200ms);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "it gave up while the lock was held";
    first->dispatch();
    first.reset();  // the process ended: the lock is free
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "it became the first copy";
    EXPECT_TRUE(received.empty());
}

TEST_F(SingleInstanceTest, SecondStartInItsOwnProcessWithNobodyAnsweringStillEndsCleanly) {
    auto lock = InstanceLock::try_acquire(runtime / "io.corvane.desktop-sim");
    ASSERT_TRUE(lock.ok() && *lock);
    pid_t const child = start_second({program, link}, "/");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "not found, after the real waits";
}

// A runtime folder that others can reach (or that is someone else's) is not used, and does not stop
// the start either: the private fallback in the cache folder serves, and one line says why.
TEST_F(SingleInstanceTest, ARuntimeFolderOthersCanReachGivesWayToThePrivateFallback) {
    test_support::TempDir home;
    test_support::ScopedEnv cache{"XDG_CACHE_HOME", home / "cache"};
    auto const fallback = fallback_runtime_dir();
    ASSERT_TRUE(fallback.ok());
    for (mode_t const mode : {0755, 0711, 0770, 01777}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(runtime.path().c_str(), mode), 0);
        testing::internal::CaptureStderr();
        auto start = start_single_instance(options({program}));
        std::string const said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(start.ok()) << start.error().text;
        ASSERT_TRUE(start->is_first());
        EXPECT_FALSE(std::filesystem::exists(runtime / "io.corvane.desktop-sim")) << "nothing is made there";
        EXPECT_TRUE(std::filesystem::exists(*fallback + "/io.corvane.desktop-sim"));
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        EXPECT_EQ(said, "[app] XDG_RUNTIME_DIR is not a private folder (" + runtime.path() +
                            " is open to other users (mode " + octal + ")); keeping the single-instance lock in " +
                            *fallback + "\n");
        // A later start finds the first copy there, through the same fallback.
        EXPECT_EQ(serve_until_exit(*start->first, start_second({program, link}, "/")), 0);
        EXPECT_EQ(received.size(), 1u);
        received.clear();
    }
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
}

// Without XDG_RUNTIME_DIR the folder lies in the user's cache folder, where no one else can make
// it first, and a home folder deep enough to overflow sun_path does not matter.
TEST_F(SingleInstanceTest, WithoutARuntimeFolderTheCacheFolderServes) {
    std::string home = runtime / std::string(80, 'h');
    test_support::ScopedEnv no_runtime{"XDG_RUNTIME_DIR", std::nullopt};
    test_support::ScopedEnv no_cache{"XDG_CACHE_HOME", std::nullopt};
    test_support::ScopedEnv home_env{"HOME", home};
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);

    // Where the folder used to be: a fixed name in /tmp that another user could create first.
    std::string const squatted = "/tmp/corvane-runtime-" + std::to_string(::geteuid());
    bool const made_squat = ::geteuid() == 0 && ::mkdir(squatted.c_str(), 0700) == 0;
    if (made_squat) {
        ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
    }
    struct RemoveSquat {
        bool made;
        std::string path;
        ~RemoveSquat() {
            if (made) ::rmdir(path.c_str());
        }
    } const remove_squat{made_squat, squatted};

    auto first = start_first();
    ASSERT_TRUE(first);
    auto const folder = runtime_dir();
    ASSERT_TRUE(folder.ok());
    EXPECT_TRUE(folder->starts_with(home + "/.cache/")) << *folder;
    struct stat st{};
    ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(serve_until_exit(*first, start_second({program, link}, "/")), 0);
    EXPECT_EQ(received.size(), 1u);
    if (!made_squat) GTEST_SKIP() << "the old fixed folder was not squatted (needs root, and no such folder yet)";
}

TEST_F(SingleInstanceTest, ASocketOthersCouldReachIsNotHandedAnything) {
    auto first = start_first();
    ASSERT_TRUE(first);
    ::chmod((runtime / "io.corvane.desktop-sic").c_str(), 0666);
    auto start = start_single_instance(options({program, link}));
    ASSERT_TRUE(start.ok());
    EXPECT_FALSE(start->is_first());
    EXPECT_EQ(start->outcome, HandOverOutcome::Failed);
    EXPECT_NE(start->detail.find("open to other users"), std::string::npos) << start->detail;
    first->dispatch();
    EXPECT_TRUE(received.empty());
}

TEST_F(SingleInstanceTest, AFirstCopyThatDiedLeavesItsPlaceToTheNextStart) {
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto start = start_single_instance(options({program}));
        ::_exit(start && start->is_first() ? 0 : 1);  // ends without cleaning up, like a crash
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto first = start_first();
    ASSERT_TRUE(first) << "the lock went with the dead process, its socket is replaced";
    EXPECT_EQ(serve_until_exit(*first, start_second({program, link}, "/")), 0);
    EXPECT_EQ(received.size(), 1u);
}

}  // namespace
}  // namespace corvane
