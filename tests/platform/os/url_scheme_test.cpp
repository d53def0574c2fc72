/*
 * Exercises the URL-scheme registration used on Linux, together with the XDG folder and file
 * helpers it relies on. Pure text builders for the desktop entry, the PNG icon and mimeapps.list
 * are checked against exact expected strings. Full registrations then run inside a temporary home
 * that the XdgHome fixture points XDG_DATA_HOME and XDG_CONFIG_HOME at. A forked child asks GLib
 * whether the written handler took effect. The atomic-write and capped-read helpers are checked
 * against links, FIFOs, device-like nodes and awkward modes.
 */
#include "platform/os/url_scheme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "facilities/temp_home.h"
#include "platform/os/files.h"
#include "platform/os/png_file.h"
#include "platform/os/user_dirs.h"

namespace corvane {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// Every call passes this one scheme, which is why each expected entry ends with the single
// MimeType value x-scheme-handler/corvane;.
std::vector<std::string> const corvane_only = {"corvane"};

// The handler that a run outside an installation writes, and the entry of the application menu
// (the installed one, and an installed run's own) with every line.
TEST(DesktopEntry, AHandlerOnlyOrAMenuEntryRunningTheExecutableWithTheLink) {
    // With only a name set, the entry is a hidden handler: NoDisplay=true, and no Comment, Icon,
    // Categories or StartupWMClass lines.
    auto handler = desktop_entry_text({.name = "Corvane"}, "/opt/corvane/corvane", corvane_only);
    ASSERT_TRUE(handler.ok()) << handler.error().text;
    EXPECT_EQ(*handler,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Corvane\n"
              "TryExec=/opt/corvane/corvane\n"
              "Exec=/opt/corvane/corvane %u\n"
              "Terminal=false\n"
              "NoDisplay=true\n"
              "MimeType=x-scheme-handler/corvane;\n");

    // Setting listed drops NoDisplay and adds the Categories line; comment, icon and wm_class each
    // add their own line in the fixed order shown below.
    DesktopEntryInfo const menu{.name = "Corvane",
                                .comment = "Corvane for Linux, with Discord Rich Presence",
                                .icon = "io.corvane.desktop",
                                .wm_class = "io.corvane.desktop",
                                .listed = true};
    auto listed = desktop_entry_text(menu, "/usr/bin/corvane", corvane_only);
    ASSERT_TRUE(listed.ok()) << listed.error().text;
    EXPECT_EQ(*listed,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Corvane\n"
              "Comment=Corvane for Linux, with Discord Rich Presence\n"
              "Icon=io.corvane.desktop\n"
              "TryExec=/usr/bin/corvane\n"
              "Exec=/usr/bin/corvane %u\n"
              "Terminal=false\n"
              "Categories=AudioVideo;Audio;Player;\n"
              "MimeType=x-scheme-handler/corvane;\n"
              "StartupWMClass=io.corvane.desktop\n");
}

// The icon's file: a PNG whose header gives the size.
TEST(IconFile, APngOfTheGivenSizeOrAnError) {
    // 3 by 2 pixels at four bytes each gives 24 bytes, exactly what a 3x2 image needs.
    std::vector<std::uint8_t> const pixels(3 * 2 * 4, 0x80);
    auto png = encode_png(3, 2, pixels);
    ASSERT_TRUE(png.ok()) << png.error().text;
    // At least 24 bytes are needed so the signature and header slices below stay inside the
    // string.
    ASSERT_GT(png->size(), 24u);
    // The eight-byte signature that every PNG file opens with.
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    // Bytes 12 to 15 are the first chunk's type, after the 8-byte signature and the chunk's 4-byte
    // length.
    EXPECT_EQ(png->substr(12, 4), "IHDR");
    // Bytes 16 to 23 hold width then height as big-endian 32-bit numbers, so 3 and 2 read as
    // shown.
    EXPECT_EQ(png->substr(16, 8), std::string("\0\0\0\3\0\0\0\2", 8)) << "width 3, height 2";
    // A 3x3 image needs 36 bytes and only 24 are given, so the size mismatch is refused.
    EXPECT_FALSE(encode_png(3, 3, pixels).ok()) << "too few bytes";
    // A zero-sized image with no pixels is refused as well.
    EXPECT_FALSE(encode_png(0, 0, {}).ok());
}

// A path is quoted only when it holds a character that the format reserves: xdg-open and
// xdg-mime outside a desktop they know take Exec's first word as the path, quotes and all.
TEST(DesktopEntry, ExecQuotesAPathOnlyWhenItMustBe) {
    // Each case pairs a path with the full Exec line expected for it.
    struct Case {
        char const* path;
        char const* exec;
    };
    // Inside the quotes '"', '`', '$' and '\' take a backslash; the string escapes of the file
    // then double every backslash once more; '%' is doubled.
    Case const cases[] = {
        {"/usr/local/bin/corvane", "Exec=/usr/local/bin/corvane %u"},
        {"/home/u/build-1.0_x+y=z,w@v/corvane", "Exec=/home/u/build-1.0_x+y=z,w@v/corvane %u"},
        {"/home/~u/corvane", "Exec=\"/home/~u/corvane\" %u"},
        {"/x/it's", "Exec=\"/x/it's\" %u"},
        {"/home/a b/corvane", "Exec=\"/home/a b/corvane\" %u"},
        {"/x/\"q\"", R"(Exec="/x/\\"q\\"" %u)"},
        {"/x/$HOME`id`", R"(Exec="/x/\\$HOME\\`id\\`" %u)"},
        {"/x/back\\slash", R"(Exec="/x/back\\\\slash" %u)"},
        {"/x/100%", R"(Exec=/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" "/x/100%%" %u)"},
        {"/x/new\nline", R"(Exec="/x/new\nline" %u)"},
    };
    // In the 100% case the path is not put straight into Exec: /bin/sh -c runs it as $0 with the
    // link as "$@", and the path's '%' is doubled.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto text = desktop_entry_text({.name = "Corvane"}, c.path, corvane_only);
        ASSERT_TRUE(text.ok());
        // The trailing newline is searched for as well, so the match must cover the whole line.
        EXPECT_NE(text->find(std::string(c.exec) + "\n"), std::string::npos) << *text;
    }
}

// A relative path, and a path holding a byte that is not valid UTF-8, are both refused rather than
// written.
TEST(DesktopEntry, PathsThatCannotBeWrittenAreErrors) {
    EXPECT_FALSE(desktop_entry_text({.name = "Corvane"}, "corvane", corvane_only).ok());
    EXPECT_FALSE(desktop_entry_text({.name = "Corvane"}, "/x/\xff", corvane_only).ok());
}

TEST(MimeappsList, DefaultSetAndEveryOtherLineKept) {
    struct Case {
        char const* title;
        std::string before;
        std::string after;
    };
    // The value is the desktop file id, which is the application id plus ".desktop"; hence the
    // doubled suffix.
    std::string const entry = "x-scheme-handler/corvane=io.corvane.desktop.desktop";
    // Each case gives the list before the call and the exact text expected after it. Bytes outside
    // the first [Default Applications] group come through unchanged, and a missing group is
    // appended after a blank line.
    Case const cases[] = {
        {"no file yet", "", "[Default Applications]\n" + entry + "\n"},
        {"other groups only",
         "# mine\n[Added Associations]\ntext/plain=vim.desktop;\n",
         "# mine\n[Added Associations]\ntext/plain=vim.desktop;\n\n[Default Applications]\n" + entry + "\n"},
        {"appended after the group's last entry, before its trailing blank and the next group",
         "[Default Applications]\ntext/html=firefox.desktop\n# note\n\n[Added Associations]\na/b=c.desktop;\n",
         "[Default Applications]\ntext/html=firefox.desktop\n" + entry +
             "\n# note\n\n[Added Associations]\na/b=c.desktop;\n"},
        {"old default replaced in place, repeats dropped",
         "[Default Applications]\nx-scheme-handler/corvane = old.desktop\ntext/html=firefox.desktop\n"
         "x-scheme-handler/corvane=older.desktop\n",
         "[Default Applications]\n" + entry + "\ntext/html=firefox.desktop\n"},
        {"the key in other groups is left alone",
         "[Added Associations]\nx-scheme-handler/corvane=other.desktop;\n[Default Applications]\n",
         "[Added Associations]\nx-scheme-handler/corvane=other.desktop;\n[Default Applications]\n" + entry + "\n"},
        {"no final newline", "[Default Applications]\ntext/html=firefox.desktop",
         "[Default Applications]\ntext/html=firefox.desktop\n" + entry + "\n"},
        {"a prefix of the key is another key", "[Default Applications]\nx-scheme-handler/corvane2=z.desktop\n",
         "[Default Applications]\nx-scheme-handler/corvane2=z.desktop\n" + entry + "\n"},
        {"only the first group of the name is used",
         "[Default Applications]\na/b=c.desktop\n[Default Applications]\nd/e=f.desktop\n",
         "[Default Applications]\na/b=c.desktop\n" + entry + "\n[Default Applications]\nd/e=f.desktop\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        // The key and id are passed separately, so the helper handles only text and never touches
        // the filesystem.
        EXPECT_EQ(mimeapps_with_default(c.before, "x-scheme-handler/corvane", "io.corvane.desktop.desktop"), c.after);
    }
}

// Sends both XDG homes into a fresh temporary folder, so registration writes only there.
class XdgHome : public ::testing::Test {
protected:
    TempDir home;
    // Members are built in declaration order, so home exists before these two read its path.
    ScopedEnv data{"XDG_DATA_HOME", home / "data"};
    ScopedEnv config{"XDG_CONFIG_HOME", home / "config"};
};

TEST_F(XdgHome, RegistrationWritesTheEntryAndKeepsTheUsersOtherDefaults) {
    ASSERT_TRUE(make_dirs(home / "config").ok());
    std::string const list = home / "config/mimeapps.list";
    // A stale default for the scheme sits between another default and another group, so the test
    // can see it replaced in place.
    test_support::spit(list,
                  "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/corvane=stale.desktop\n"
                  "\n[Added Associations]\nimage/png=gimp.desktop;\n");
    ::chmod(list.c_str(), 0600);

    // The size picks the hicolor size folder, 128x128, that the icon bytes are written into.
    SchemeHandlerIcon const icon{128, "\x89PNG the icon"};
    auto const done = register_scheme_handler("io.corvane.desktop", {.name = "Corvane", .icon = "io.corvane.desktop"},
                                              "/opt/corvane/corvane", corvane_only, icon);
    ASSERT_TRUE(done.ok()) << done.error().text;

    // The icon bytes are written out exactly as given.
    EXPECT_EQ(test_support::slurp(home / "data/icons/hicolor/128x128/apps/io.corvane.desktop.png"), icon.png)
        << "the icon where the desktop's icon theme looks for it";
    std::string const entry = test_support::slurp(home / "data/applications/io.corvane.desktop.desktop");
    EXPECT_NE(entry.find("\nIcon=io.corvane.desktop\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=/opt/corvane/corvane %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/corvane;\n"), std::string::npos) << entry;
    // Only the scheme's line changed; the other default, the blank line and the other group keep
    // their order.
    EXPECT_EQ(test_support::slurp(list),
              "[Default Applications]\ntext/html=firefox.desktop\n"
              "x-scheme-handler/corvane=io.corvane.desktop.desktop\n"
              "\n[Added Associations]\nimage/png=gimp.desktop;\n");
    struct stat st{};
    ASSERT_EQ(::stat(list.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's mode is kept";

    // Every start writes both again; a second run changes nothing.
    ASSERT_TRUE(
        register_scheme_handler("io.corvane.desktop", {.name = "Corvane"}, "/opt/corvane/corvane", corvane_only).ok());
    // The second call passes no icon and a shorter entry info, yet the list comes out byte for
    // byte the same.
    EXPECT_EQ(test_support::slurp(list),
              "[Default Applications]\ntext/html=firefox.desktop\n"
              "x-scheme-handler/corvane=io.corvane.desktop.desktop\n"
              "\n[Added Associations]\nimage/png=gimp.desktop;\n");
}

// Neither data nor config/applications exists yet, so registration must create them. The list
// itself is a link into another folder, as dotfile managers leave it.
TEST_F(XdgHome, RegistrationIntoFreshFoldersAndThroughALinkedList) {
    ASSERT_TRUE(make_dirs(home / "dotfiles").ok());
    ASSERT_TRUE(make_dirs(home / "config").ok());
    test_support::spit(home / "dotfiles/mimeapps.list", "[Default Applications]\n");
    // config/mimeapps.list is made a link to the real file under dotfiles.
    ASSERT_EQ(::symlink((home / "dotfiles/mimeapps.list").c_str(), (home / "config/mimeapps.list").c_str()), 0);

    ASSERT_TRUE(register_scheme_handler("io.corvane.desktop", {.name = "Corvane"}, "/opt/c", corvane_only).ok());
    struct stat st{};
    ASSERT_EQ(::lstat((home / "config/mimeapps.list").c_str(), &st), 0);
    // lstat looks at the link itself, so this shows the save wrote through the link and did not
    // replace it with a regular file.
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    // The new default landed in the file the link points to.
    EXPECT_EQ(test_support::slurp(home / "dotfiles/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/corvane=io.corvane.desktop.desktop\n");
    EXPECT_TRUE(std::filesystem::exists(home / "data/applications/io.corvane.desktop.desktop"));
}

// A regular file stands where the data folder should be, so creating data/applications under it
// fails.
TEST_F(XdgHome, FailureNamesTheFileAndTheReason) {
    test_support::spit(home / "data", "a file where the folder should be");
    auto const done = register_scheme_handler("io.corvane.desktop", {.name = "Corvane"}, "/opt/c", corvane_only);
    ASSERT_FALSE(done.ok());
    // The error text is the failed path followed by the system's reason.
    EXPECT_EQ(done.error().text, "couldn't create " + (home / "data/applications") + ": Not a directory");
    // The entry is written before the list, so once the entry's folder fails, mimeapps.list is
    // never created.
    EXPECT_FALSE(std::filesystem::exists(home / "config/mimeapps.list")) << "the first failure stops the rest";
}

// The list path is a FIFO; opening it to read could block until a writer comes, so registration
// must refuse it by its type instead.
TEST_F(XdgHome, AMimeappsListThatIsNoFileIsAnErrorNotAWait) {
    ASSERT_TRUE(make_dirs(home / "config").ok());
    EXPECT_TRUE(test_support::reads_fifo_without_waiting(home / "config/mimeapps.list", [] {
        auto const done = register_scheme_handler("io.corvane.desktop", {.name = "Corvane"}, "/opt/c", corvane_only);
        ASSERT_FALSE(done.ok());
        EXPECT_NE(done.error().text.find("not a regular file"), std::string::npos) << done.error().text;
    }));
}

// GLib reads the user's folders once per process, so each registration is asked about in a child
// of its own. The text is what check_scheme_handler said: "ok" or its error.
std::string handler_check_in_child(std::string const& home, std::string const& exe,
                                   std::function<void()> const& after_writing = {}) {
    // The pipe carries the child's result text back to the parent.
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    // The child sets the XDG variables in its own environment only, so GLib in the child starts
    // fresh and the parent's environment is left alone.
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (home + "/none").c_str(), 1);  // nothing of the system's
        ::setenv("XDG_CONFIG_DIRS", (home + "/none").c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
        std::string text;
        // On a write failure the text is prefixed with "write: ", so a failed write can be told
        // apart from a failed check.
        if (auto written = register_scheme_handler("io.corvane.desktop", {.name = "Corvane"}, exe, corvane_only);
            !written) {
            text = "write: " + written.error().text;
        } else {
            // Runs after the files are written and before GLib is asked, so a case can change what
            // the system will answer.
            if (after_writing) after_writing();
            auto checked = check_scheme_handler("corvane", "io.corvane.desktop.desktop");
            // _exit skips atexit handlers and static destructors, so the child does not run the
            // test framework's shutdown code a second time.
            text = checked ? "ok" : checked.error().text;
        }
        (void)::write(out[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    // The parent closed its own write end first; otherwise read would never see end-of-file after
    // the child exits.
    std::string text;
    char chunk[512];
    // Reads until end-of-file, which comes once the child's write end is closed at exit.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    // Empty if the child died before writing anything.
    return text;
}

TEST_F(XdgHome, RegistrationIsCheckedAgainstWhatTheSystemAnswers) {
    struct Case {
        char const* title;
        char const* folder;  // where the executable lies
        char const* later_list;  // appended to mimeapps.list after writing
        char const* expected;
    };
    // The third case has registration succeed, but a second defaults group appended afterwards
    // names other.desktop, and the check reports that.
    Case const cases[] = {
        {"a plain path", "bin", "", "ok"},
        {"a path with spaces, quotes and a per cent sign", "my \"100%\" $apps", "", "ok"},
        {"a later defaults group wins", "bin", "\n[Default Applications]\nx-scheme-handler/corvane=other.desktop\n",
         "the system's handler for x-scheme-handler/corvane is still other.desktop"},
    };
    // A second handler for the same scheme; each case copies it into the applications folder so
    // GLib can resolve other.desktop.
    test_support::spit(home / "other.desktop",
                       "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
                       "MimeType=x-scheme-handler/corvane;\n");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        std::string const folder = home / c.folder;
        ASSERT_TRUE(make_dirs(folder).ok());
        // The executable is a link to /bin/true, so a real program sits at the path the entry
        // names.
        std::string const exe = folder + "/corvane";
        ::unlink(exe.c_str());
        // Any link left by an earlier case was unlinked just above, so creating it again here does
        // not fail.
        ASSERT_EQ(::symlink("/bin/true", exe.c_str()), 0);
        std::string const later = c.later_list;
        // The list is removed before each case, so every registration starts from no list.
        std::string const list = home / "config/mimeapps.list";
        ::unlink(list.c_str());
        EXPECT_EQ(handler_check_in_child(home.path(), exe,
                                         [&] {
                                             std::filesystem::copy_file(home / "other.desktop",
                                                                        home / "data/applications/other.desktop",
                                                                        std::filesystem::copy_options::overwrite_existing);
                                             // Reads back the list the registration wrote and
                                             // appends the case's text; an empty addition leaves
                                             // it unchanged.
                                             test_support::spit(list, test_support::slurp(list) + later);
                                         }),
                  c.expected);
    }
}

// HOME is fixed and XDG_CACHE_HOME unset, so every default below is derived from /home/someone.
TEST(UserDirs, XdgVariablesWithTheirDefaults) {
    ScopedEnv home("HOME", "/home/someone");
    ScopedEnv no_cache("XDG_CACHE_HOME", std::nullopt);
    struct Case {
        char const* variable;
        std::optional<std::string> value;
        std::function<Result<std::string>()> get;
        std::string expected;
    };
    // The buffer is zeroed and one byte is held back, so the name stays terminated even if
    // gethostname truncates it.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // With no usable XDG_RUNTIME_DIR, the expected folder sits under the cache home and is named
    // with the host.
    std::string const fallback_runtime = "/home/someone/.cache/corvane-runtime-" + std::string(host);
    // An empty value or a relative path counts as unset: each falls back to the default, as
    // "relative/cfg" and "run" show.
    Case const cases[] = {
        {"XDG_CONFIG_HOME", "/cfg", config_home, "/cfg"},
        {"XDG_CONFIG_HOME", std::nullopt, config_home, "/home/someone/.config"},
        {"XDG_CONFIG_HOME", "", config_home, "/home/someone/.config"},
        {"XDG_CONFIG_HOME", "relative/cfg", config_home, "/home/someone/.config"},
        {"XDG_DATA_HOME", "/data", data_home, "/data"},
        {"XDG_DATA_HOME", std::nullopt, data_home, "/home/someone/.local/share"},
        {"XDG_CACHE_HOME", "/cache", cache_home, "/cache"},
        {"XDG_CACHE_HOME", std::nullopt, cache_home, "/home/someone/.cache"},
        {"XDG_RUNTIME_DIR", "/run/user/1000", runtime_dir, "/run/user/1000"},
        {"XDG_RUNTIME_DIR", std::nullopt, runtime_dir, fallback_runtime},
        {"XDG_RUNTIME_DIR", "run", runtime_dir, fallback_runtime},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value.value_or("(unset)"));
        // A nullopt value unsets the variable for this case.
        ScopedEnv set(c.variable, c.value);
        auto got = c.get();
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(*got, c.expected);
    }
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    TempDir tmp;
    std::string const path = tmp / "f";
    ASSERT_TRUE(write_file_atomic(path, "first").ok());
    ASSERT_TRUE(write_file_atomic(path, "2").ok());
    EXPECT_EQ(test_support::slurp(path), "2");
    // Only f remains in the folder, so no temporary from either save is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator()), 1);
    // A missing file is not an error here: the result is ok and holds no content.
    auto missing = read_file_if_exists(tmp / "none");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(*missing);
    // read_file, unlike read_file_if_exists, treats a missing file as an error.
    EXPECT_FALSE(read_file(tmp / "none").ok());
    EXPECT_FALSE(read_file(tmp.path()).ok()) << "a folder is not a file";
}

// A save follows a link to a regular file or to nothing, and replaces nothing else: not a FIFO, not
// a device, not what a link points to when that is one of them.
TEST(Files, AtomicWriteNeverReplacesWhatIsNotAFile) {
    using test_support::SpecialNode;
    // All four combinations run: each special kind, reached directly and through a link.
    for (auto kind : {SpecialNode::Fifo, SpecialNode::DeviceLike}) {
        for (bool through_link : {true, false}) {
            SCOPED_TRACE(std::string(kind == SpecialNode::Fifo ? "a FIFO" : "a device") +
                         (through_link ? " behind a link" : " in place"));
            TempDir tmp;
            std::string const node = tmp / "node";
            test_support::make_special_node(node, kind);
            // Recorded before the save so the test can show afterwards that the node was not
            // replaced.
            std::string const identity = test_support::node_identity(node);
            std::string const path = through_link ? tmp / "f" : node;
            if (through_link) {
                // The link target is relative, so it resolves against the link's own folder to
                // tmp/node.
                ASSERT_EQ(::symlink("node", path.c_str()), 0);
            }
            auto const written = write_file_atomic(path, "text");
            ASSERT_FALSE(written.ok());
            EXPECT_NE(written.error().text.find("is not a regular file"), std::string::npos) << written.error().text;
            EXPECT_EQ(test_support::node_identity(node), identity) << "left as it was";
            // The folder holds the node, plus the link when one was made, and nothing more.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator()),
                      through_link ? 2 : 1)
                << "no temporary left";
        }
    }
}

TEST(Files, AtomicWriteFollowsLinksToFilesOrToNothingAndGivesAnUnusableModeBack) {
    TempDir tmp;
    ASSERT_TRUE(make_dirs(tmp / "real").ok());
    // A link (through a second one) to nothing yet: the file is made where it points.
    ASSERT_EQ(::symlink("real/target", (tmp / "hop").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "hop").c_str(), (tmp / "f").c_str()), 0);
    // 0644 is the mode given for a file the save creates.
    ASSERT_TRUE(write_file_atomic(tmp / "f", "one", 0644).ok());
    EXPECT_EQ(test_support::slurp(tmp / "real/target"), "one");
    struct stat st{};
    ASSERT_EQ(::lstat((tmp / "f").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A mode that the user chose is kept; one that shuts the user out is not written back.
    struct Case {
        unsigned before, after;
    };
    // 0600 and 0640 are kept. 0000, 0200 and 0400 each lack the owner's read or write bit, so the
    // given 0644 is used instead.
    for (Case const c : {Case{0600, 0600}, Case{0640, 0640}, Case{0000, 0644}, Case{0200, 0644}, Case{0400, 0644}}) {
        SCOPED_TRACE(c.before);
        ASSERT_EQ(::chmod((tmp / "real/target").c_str(), c.before), 0);
        ASSERT_TRUE(write_file_atomic(tmp / "f", "two", 0644).ok());
        ASSERT_EQ(::stat((tmp / "real/target").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.after);
    }

    // A loop of links is an error, not a hang.
    ASSERT_EQ(::symlink("loop-b", (tmp / "loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", (tmp / "loop-b").c_str()), 0);
    EXPECT_FALSE(write_file_atomic(tmp / "loop-a", "x").ok());
}

// The desktop entry is one of those saves.
TEST_F(XdgHome, ADesktopEntryPathThatLinksToNoFileFailsTheRegistration) {
    using test_support::SpecialNode;
    for (auto kind : {SpecialNode::Fifo, SpecialNode::DeviceLike}) {
        SCOPED_TRACE(kind == SpecialNode::Fifo ? "FIFO" : "device");
        std::string const node = home / "node";
        std::string const entry = home / "data/applications/io.corvane.desktop.desktop";
        ASSERT_TRUE(make_dirs(home / "data/applications").ok());
        test_support::make_special_node(node, kind);
        // The entry's path is a link to the special node, so the registration's save reaches that
        // node.
        ASSERT_EQ(::symlink(node.c_str(), entry.c_str()), 0);
        std::string const identity = test_support::node_identity(node);
        auto const done = register_scheme_handler("io.corvane.desktop", {.name = "Corvane"}, "/opt/c", corvane_only);
        ASSERT_FALSE(done.ok());
        EXPECT_NE(done.error().text.find("is not a regular file"), std::string::npos) << done.error().text;
        // The node is left exactly as it was created.
        EXPECT_EQ(test_support::node_identity(node), identity);
        ::unlink(entry.c_str());
        ::unlink(node.c_str());
    }
}

// The file is exactly 100 bytes, so a cap of 100 reads it and a cap of 99 refuses it.
TEST(Files, AFileOverTheCapIsRefusedNotRead) {
    TempDir tmp;
    std::string const path = tmp / "f";
    ASSERT_TRUE(write_file_atomic(path, std::string(100, 'x')).ok());
    auto at_cap = read_file(path, 100);
    ASSERT_TRUE(at_cap.ok());
    EXPECT_EQ(at_cap->size(), 100u);
    auto over = read_file_if_exists(path, 99);
    ASSERT_FALSE(over.ok());
    // The error names the cap that was exceeded.
    EXPECT_NE(over.error().text.find("larger than 99 bytes"), std::string::npos) << over.error().text;
}

}  // namespace
}  // namespace corvane
