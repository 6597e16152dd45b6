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

void folder_with_mode(const std::string& path, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

class InstanceFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/instance-folder-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
    }
    void TearDown() override { fs::remove_all(base_); }
    std::string path(const std::string& name) const { return (base_ / name).string(); }

    fs::path base_;
};

TEST_F(InstanceFolder, MakesAMissingFolderPrivateAndAcceptsItAgain) {
    const std::string folder = path("runtime");
    ASSERT_EQ(private_folder(folder).value(), folder);
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(private_folder(folder).ok()) << "a second launch finds the same folder";
}

TEST_F(InstanceFolder, RefusesWhatAnotherUserCouldHaveMade) {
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
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
    const std::string folder = path("theirs");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    auto made = private_folder(folder);
    ASSERT_FALSE(made.ok());
    EXPECT_NE(made.error().find("belongs to another user"), std::string::npos) << made.error();
}

TEST_F(InstanceFolder, WithoutTheRuntimeVariableTheFallbackIsChecked) {
    const std::string fallback = path("solvari-runtime-" + std::to_string(::getuid()));
    folder_with_mode(fallback, 0777);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", base_.c_str(), 1);
    EXPECT_FALSE(runtime_directory().ok());
    ASSERT_EQ(::chmod(fallback.c_str(), 0700), 0);
    EXPECT_EQ(runtime_directory().value(), fallback);
}

}  // namespace
}  // namespace solvari::platform::qt
