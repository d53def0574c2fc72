#include "platform/os/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "facilities/temp_home.h"

namespace corvane {
namespace {

using test_support::TempDir;

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    TempDir tmp;
    std::string const path = tmp / "f";
    ASSERT_TRUE(write_file_atomic(path, "first").ok());
    ASSERT_TRUE(write_file_atomic(path, "2").ok());
    EXPECT_EQ(test_support::slurp(path), "2");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator()), 1);
    auto missing = read_file_if_exists(tmp / "none");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(*missing);
    EXPECT_FALSE(read_file(tmp / "none").ok());
    EXPECT_FALSE(read_file(tmp.path()).ok()) << "a folder is not a file";
}

// A save follows a link to a regular file or to nothing, and replaces nothing else: not a FIFO, not
// a device, not what a link points to when that is one of them.
TEST(Files, AtomicWriteNeverReplacesWhatIsNotAFile) {
    using test_support::SpecialNode;
    for (auto kind : {SpecialNode::Fifo, SpecialNode::DeviceLike}) {
        for (bool through_link : {true, false}) {
            SCOPED_TRACE(std::string(kind == SpecialNode::Fifo ? "a FIFO" : "a device") +
                         (through_link ? " behind a link" : " in place"));
            TempDir tmp;
            std::string const node = tmp / "node";
            test_support::make_special_node(node, kind);
            std::string const identity = test_support::node_identity(node);
            std::string const path = through_link ? tmp / "f" : node;
            if (through_link) {
                ASSERT_EQ(::symlink("node", path.c_str()), 0);
            }
            auto const written = write_file_atomic(path, "text");
            ASSERT_FALSE(written.ok());
            EXPECT_NE(written.error().text.find("is not a regular file"), std::string::npos) << written.error().text;
            EXPECT_EQ(test_support::node_identity(node), identity) << "left as it was";
            EXPECT_EQ(
                std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator()),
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
    ASSERT_TRUE(write_file_atomic(tmp / "f", "one", 0644).ok());
    EXPECT_EQ(test_support::slurp(tmp / "real/target"), "one");
    struct stat st {};
    ASSERT_EQ(::lstat((tmp / "f").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A mode that the user chose is kept; one that shuts the user out is not written back.
    struct Case {
        unsigned before, after;
    };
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

TEST(Files, AFileOverTheCapIsRefusedNotRead) {
    TempDir tmp;
    std::string const path = tmp / "f";
    ASSERT_TRUE(write_file_atomic(path, std::string(100, 'x')).ok());
    auto at_cap = read_file(path, 100);
    ASSERT_TRUE(at_cap.ok());
    EXPECT_EQ(at_cap->size(), 100u);
    auto over = read_file_if_exists(path, 99);
    ASSERT_FALSE(over.ok());
    EXPECT_NE(over.error().text.find("larger than 99 bytes"), std::string::npos) << over.error().text;
}

}  // namespace
}  // namespace corvane
