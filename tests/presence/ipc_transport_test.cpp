#include "platform/ipc/ipc_transport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "presence/unix_peer.h"

namespace corvane {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](char const* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(DiscordIpcPaths, BaseFolderThenFlatpakThenSnapForEachIndex) {
    auto paths = discord_ipc_paths(env_of({{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"}}));
    ASSERT_EQ(paths.size(), 30u);
    EXPECT_EQ(paths[0], "/run/user/1000/discord-ipc-0");
    EXPECT_EQ(paths[1], "/run/user/1000/app/com.discordapp.Discord/discord-ipc-0");
    EXPECT_EQ(paths[2], "/run/user/1000/snap.discord/discord-ipc-0");
    EXPECT_EQ(paths[3], "/run/user/1000/discord-ipc-1");
    EXPECT_EQ(paths[29], "/run/user/1000/snap.discord/discord-ipc-9");
}

TEST(DiscordIpcPaths, BaseFolderFallbacks) {
    struct Case {
        std::string title;
        std::map<std::string, std::string> env;
        std::string first;
    };
    Case const cases[] = {
        {"runtime folder", {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"TMPDIR", "/a"}}, "/run/user/7/discord-ipc-0"},
        {"empty runtime folder is skipped", {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/a"}}, "/a/discord-ipc-0"},
        {"TMP after TMPDIR", {{"TMP", "/b"}, {"TEMP", "/c"}}, "/b/discord-ipc-0"},
        {"TEMP last", {{"TEMP", "/c"}}, "/c/discord-ipc-0"},
        {"nothing set", {}, "/tmp/discord-ipc-0"},
        {"trailing slash", {{"TMPDIR", "/a/"}}, "/a/discord-ipc-0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(discord_ipc_paths(env_of(c.env)).front(), c.first);
    }
}

// The environment this process started with, as the kernel keeps it.
std::map<std::string, std::string> environment_at_start() {
    std::ifstream in("/proc/self/environ", std::ios::binary);
    std::map<std::string, std::string> vars;
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        if (auto eq = entry.find('='); eq != std::string::npos) vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return vars;
}

TEST(ProcessEnv, GivesTheEnvironmentAtStartNotALaterChange) {
    auto const at_start = environment_at_start();
    // Changed after the start, as the main thread may do while the worker searches.
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/changed-later");
    test::ScopedEnv tmp("TMPDIR", at_start.contains("TMPDIR") ? nullptr : "/changed-later");
    auto const env = process_env();
    for (char const* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        SCOPED_TRACE(name);
        auto const it = at_start.find(name);
        EXPECT_EQ(env(name), it == at_start.end() ? std::nullopt : std::optional<std::string>(it->second));
    }
    EXPECT_EQ(env("HOME"), std::nullopt) << "only the variables that name the base folder";
}

TEST(SocketStamps, TellASocketMadeAnewFromTheOldOne) {
    test::TempDir dir;
    std::vector<std::string> const paths = {dir.path() + "/discord-ipc-0", dir.path() + "/plain"};
    auto const none = stamp_sockets(paths);
    EXPECT_FALSE(none[0].has_value());
    {
        auto first = test::listen_unix(paths[0]);
        auto const one = stamp_sockets(paths);
        ASSERT_TRUE(one[0].has_value());
        EXPECT_EQ(stamp_sockets(paths), one) << "nothing changed";
        // Another client starts: it unlinks the old file and binds anew. (The old one is still
        // open here, so that its inode number cannot be taken again within the same tick.)
        auto second = test::listen_unix(paths[0]);
        EXPECT_NE(stamp_sockets(paths), one);
    }
    std::FILE* f = std::fopen(paths[1].c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_FALSE(stamp_sockets(paths)[1].has_value()) << "a plain file is no place to connect";
}

}  // namespace
}  // namespace corvane
