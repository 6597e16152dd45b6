// The instance folder: whoever owns it owns the lock and receives the
// hand-overs, so only a private folder of this user's is accepted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/qt/single_instance_qt.hpp"

namespace solvari::platform::qt {
namespace {

namespace fs = std::filesystem;

// The mode is set by chmod because mkdir cuts its mode by the umask: with umask 022 a request for
// 0777 would give 0755.
void folder_with_mode(const std::string& path, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Gives each test an empty base folder of its own, so the fixed names inside it never meet those
// of another test or of a running program.
class InstanceFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/instance-folder-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
    }
    // remove_all deletes a symbolic link itself and does not follow it, so link cases clean up
    // without touching their targets.
    void TearDown() override { fs::remove_all(base_); }
    std::string path(const std::string& name) const { return (base_ / name).string(); }

    fs::path base_;
};

TEST_F(InstanceFolder, MakesAMissingFolderPrivateAndAcceptsItAgain) {
    const std::string folder = path("runtime");
    ASSERT_EQ(private_folder(folder).value(), folder);
    struct stat info {};
    // lstat looks at the name itself, so a link to a folder would not pass as a folder here.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask 07777 also covers the setuid, setgid and sticky bits, so the mode must be 0700 and
    // nothing more.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(private_folder(folder).ok()) << "a second launch finds the same folder";
}

TEST_F(InstanceFolder, RefusesWhatAnotherUserCouldHaveMade) {
    // The link's target is a proper private folder, so in that case only the link can be the cause
    // of the refusal.
    const std::string target = path("target");
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* problem;
    } cases[] = {
        {"open", [](const std::string& p) { folder_with_mode(p, 0755); }, "others may use it"},
        {"sticky", [](const std::string& p) { folder_with_mode(p, 01700); }, "others may use it"},
        {"link", [&](const std::string& p) { fs::create_directory_symlink(target, p); },
         "a symbolic link"},
        {"file", [](const std::string& p) { std::ofstream(p) << "x"; }, "not a folder"},
    };
    // The message must name both the reason and the path, so that a user can find the folder that
    // blocks the start.
    for (const auto& c : cases) {
        const std::string folder = path(c.name);
        c.make(folder);
        auto made = private_folder(folder);
        ASSERT_FALSE(made.ok()) << c.name;
        EXPECT_NE(made.error().find(c.problem), std::string::npos) << made.error();
        EXPECT_NE(made.error().find(folder), std::string::npos) << made.error();
    }
}

TEST_F(InstanceFolder, RefusesAFolderOfAnotherUser) {
    // Only root may give a folder to another owner, so an ordinary run skips this case.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
    const std::string folder = path("theirs");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The mode stays 0700, which leaves the owner as the only thing wrong with the folder.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    auto made = private_folder(folder);
    ASSERT_FALSE(made.ok());
    EXPECT_NE(made.error().find("belongs to another user"), std::string::npos) << made.error();
}

TEST_F(InstanceFolder, WithoutTheRuntimeVariableTheSharedFolderIsUsedWhenItIsOurs) {
    // With no XDG_RUNTIME_DIR the name is built from TMPDIR and the user id; for user 1000 it ends
    // in solvari-runtime-1000. Nothing exists there yet, so the call has to make it.
    const std::string shared = path("solvari-runtime-" + std::to_string(::getuid()));
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", base_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", path("data").c_str(), 1);
    EXPECT_EQ(runtime_directory("app").value(), shared);
    EXPECT_FALSE(fs::exists(path("data/app/instance-folder"))) << "no record while the usual folder serves";
}

// Another user (or a link) holding the usual name must not stop the start:
// a private folder of our own takes its place, and later starts find it.
TEST_F(InstanceFolder, ARefusedSharedFolderGivesWayToOneOfOurOwnThatLaterStartsFind) {
    const std::string shared = path("solvari-runtime-" + std::to_string(::getuid()));
    const std::string elsewhere = path("elsewhere");
    // The link will point to a folder that is private and ours, so a check that followed links
    // would accept it.
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    for (const char* held_by : {"link", "open folder"}) {
        SCOPED_TRACE(held_by);
        // Both the held name and the recorded choice are cleared, or the second round would find
        // the folder recorded in the first.
        fs::remove_all(shared);
        fs::remove_all(path("data"));
        if (std::string(held_by) == "link")
            fs::create_directory_symlink(elsewhere, shared);
        else
            folder_with_mode(shared, 0777);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", base_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", path("data").c_str(), 1);
        auto first = runtime_directory("app");
        ASSERT_TRUE(first.ok()) << first.error();
        // A search limited to position 0 tests for a prefix: the replacement is the usual name, a
        // dash and some ending.
        EXPECT_EQ(first.value().rfind(shared + "-", 0), 0u) << first.value();
        struct stat info {};
        ASSERT_EQ(::lstat(first.value().c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        // The name differs from the usual one, so a second start can only agree by way of the
        // record in the data folder. Two starts with different folders would not see each other's
        // lock.
        EXPECT_EQ(runtime_directory("app").value(), first.value()) << "a second start finds the first";
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing went through the link";

        // A recorded name that is no longer a private folder of ours is not
        // trusted: a new folder is made.
        ASSERT_EQ(::chmod(first.value().c_str(), 0755), 0);
        auto next = runtime_directory("app");
        ASSERT_TRUE(next.ok()) << next.error();
        EXPECT_NE(next.value(), first.value());
        // The record now has to name the new folder, or each later start would choose yet another
        // one.
        EXPECT_EQ(runtime_directory("app").value(), next.value());
    }
}

TEST_F(InstanceFolder, WithoutAnyFolderOfOurOwnTheStartFailsWithBothReasons) {
    const std::string shared = path("solvari-runtime-" + std::to_string(::getuid()));
    // Takes away the first choice: the usual name exists but is open to everyone.
    folder_with_mode(shared, 0777);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", base_.c_str(), 1);
    // Takes away the second choice: with a plain file in place of the data folder, the
    // replacement's name cannot be recorded, and later starts could not find it.
    std::ofstream(path("data")) << "a file where the data folder should be";
    ::setenv("XDG_DATA_HOME", path("data").c_str(), 1);
    auto made = runtime_directory("app");
    ASSERT_FALSE(made.ok());
    // The error carries the refusal of the shared folder as well as the trouble with the record,
    // since mending either one would let the program start.
    EXPECT_NE(made.error().find("others may use it"), std::string::npos) << made.error();
    EXPECT_NE(made.error().find("instance-folder"), std::string::npos) << made.error();
}

}  // namespace
}  // namespace solvari::platform::qt
