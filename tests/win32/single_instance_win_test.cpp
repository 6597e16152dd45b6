#include "platform/win32/single_instance_win.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "child_process.hpp"
#include "platform/win32/win_text.hpp"

namespace solvari::platform::win32 {
namespace {

using solvari::win32_test::ChildProcess;
using solvari::win32_test::helper_path;

TEST(LaunchRequestWire, RoundTripAndMalformedInput) {
    const LaunchRequest request{{"solvari.exe", "", "a b", "\xc3\xa9t\xc3\xa9"}, "C:\\Users\\me"};
    auto back = decode_launch_request(encode_launch_request(request));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->args, request.args);
    EXPECT_EQ(back->cwd, request.cwd);

    const std::string good = encode_launch_request(request);
    std::string lying_count = encode_launch_request({{}, "x"});
    lying_count[lying_count.size() - 1] = '\x7f';  // claims 2^31 arguments
    for (const std::string& bad : {good.substr(0, good.size() - 1), good + "x", std::string("\xff\xff\xff\xff"),
                                   lying_count, std::string()}) {
        EXPECT_FALSE(decode_launch_request(bad));
    }
}

class Received {
public:
    void add(LaunchRequest request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        changed_.notify_all();
    }
    std::vector<LaunchRequest> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= count; });
        return requests_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LaunchRequest> requests_;
};

// The first instance is told by the mutex alone. Its pipe also asks to be
// the first of its name (FILE_FLAG_FIRST_PIPE_INSTANCE), which Wine ignores,
// so a squatted pipe name cannot be shown here.
TEST(Win32SingleInstance, SecondLaunchHandsItsArgumentsAndFolderToTheFirst) {
    // An identifier of this test's own, so a run beside the program does not
    // meet the program's lock.
    const std::string identifier = "io.solvari.app.test-" + std::to_string(GetCurrentProcessId());
    Received received;
    int dispatched = 0;
    {
        Win32SingleInstanceService first(identifier, [&](std::function<void()> job) {
            ++dispatched;
            job();
        });
        EXPECT_EQ(first.mutex_name(), L"Local\\" + to_wide(identifier));
        first.on_second_launch([&](LaunchRequest request) { received.add(std::move(request)); });
        auto acquired = first.acquire_or_hand_over({{"solvari.exe"}, "C:\\"});
        ASSERT_TRUE(acquired) << acquired.error();
        ASSERT_TRUE(*acquired);

        wchar_t temp[MAX_PATH];
        std::wstring folder(temp, GetTempPathW(MAX_PATH, temp));
        folder.pop_back();  // without the trailing separator, as the system reports a working folder
        ChildProcess second(helper_path(), {L"hand-over", to_wide(identifier), L"--flag", L"two words", L""},
                            folder);
        ChildProcess third(helper_path(), {L"hand-over", to_wide(identifier), L"third"});
        ASSERT_TRUE(second.started() && third.started());
        EXPECT_EQ(second.wait(), 0u);  // handed over and ended
        EXPECT_EQ(third.wait(), 0u);

        auto requests = received.wait_for(2);
        ASSERT_EQ(requests.size(), 2u);
        auto from_second = requests[0].args.size() == 3 ? requests[0] : requests[1];
        EXPECT_EQ(from_second.args, (std::vector<std::string>{"--flag", "two words", ""}));
        EXPECT_EQ(to_wide(from_second.cwd), folder);
        EXPECT_EQ(dispatched, 2);
    }
    // Once the first instance has ended, the next launch is the first again.
    ChildProcess after(helper_path(), {L"hand-over", to_wide(identifier)});
    EXPECT_EQ(after.wait(), 10u);
}

}  // namespace
}  // namespace solvari::platform::win32
