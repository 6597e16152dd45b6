// The update service over a test shell: the background loop's timing,
// Pending, the tray item's texts, the announcements and the installs.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "common/log.hpp"
#include "helpers.hpp"
#include "support/fake_shell.hpp"
#include "updater/engine.hpp"
#include "updater/program.hpp"
#include "updater/service.hpp"

namespace solvari_lib::updater {
namespace {

using namespace updater_test;
using nlohmann::json;
using solvari::testing::FakeShell;
using std::chrono::seconds;

// A virtual clock: sleeps advance it and are recorded; tasks run inline.
class VirtualRuntime : public solvari::AsyncRuntime {
public:
    // Thrown to get out of the endless update loop. It does not derive from std::exception, so a
    // handler for that type would not stop it.
    struct Stop {};
    // The sleep is recorded before the limit is checked, so the list ends up one longer than
    // `max_sleeps`, and the clock does not move for the sleep that throws.
    void sleep_for(std::chrono::milliseconds d) override {
        sleeps.push_back(std::chrono::duration_cast<seconds>(d));
        if (static_cast<int>(sleeps.size()) > max_sleeps) throw Stop{};
        now += d;
    }
    // Moved on by sleeps and also by FakeServer, which adds the time a request takes.
    std::chrono::milliseconds now{0};
    std::vector<seconds> sleeps;
    int max_sleeps = 1000;
    bool threaded = false;  // tasks on a thread of their own, waited for

protected:
    // Either way the task has finished when this returns, so tests can look at the results at
    // once. In threaded mode an exception must not leave `body`: it would end the whole program.
    void launch(std::function<void()> body, const char*) override {
        if (threaded) std::thread(std::move(body)).join();
        else body();
    }
};

struct Answer {
    long status = 200;
    std::string body;
};

// The download server as the engine sees it, answering by URL.
class FakeServer : public HttpClient {
public:
    // Notes the request and picks hook and answer under the lock, then plays them out after
    // releasing it. A hook may click, check or change answers, which comes back to this mutex;
    // holding it would block the thread on itself. HTTP failures such as 404 reach the engine as a
    // status, and only an unknown URL is a transport error.
    std::optional<HttpError> get(const HttpRequest& request, const std::function<bool(const HttpHead&)>& on_head,
                                 const std::function<bool(std::string_view)>& on_chunk) override {
        std::function<void()> hook;
        Answer answer;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request.url);
            request_threads.push_back(std::this_thread::get_id());
            if (runtime) request_times.push_back(std::chrono::duration_cast<seconds>(runtime->now));
            // Taken out as it is found, so a hook runs for one request only and the requests it
            // causes itself do not run it again.
            if (auto it = hooks.find(request.url); it != hooks.end()) hook = std::exchange(it->second, nullptr);
            auto it = answers.find(request.url);
            // A URL without an answer counts as unreachable. A hook set for it is used up here
            // without running, so a hooked URL needs an answer as well.
            if (it == answers.end())
                return HttpError{HttpError::Kind::Send, http_error_text(HttpError::Kind::Send, request.url)};
            // Copied before the hook runs: an answer the hook sets applies to later requests, not
            // to this one.
            answer = it->second;
        }
        // Added after the start time was recorded, so `request_times` holds when requests began,
        // not when they ended.
        if (runtime) runtime->now += check_duration;
        if (hook) hook();  // something else happens while this request is under way
        // The body goes out as a single chunk, and only if the engine accepts the head.
        if (on_head(HttpHead{answer.status, answer.body.size()})) on_chunk(answer.body);
        return std::nullopt;
    }
    void answer(const std::string& url, Answer a) {
        std::lock_guard lock(mutex);
        answers[url] = std::move(a);
    }
    std::mutex mutex;
    std::map<std::string, Answer> answers;
    std::map<std::string, std::function<void()>> hooks;
    std::vector<std::string> requests;
    std::vector<std::thread::id> request_threads;
    std::vector<seconds> request_times;
    // Not owned; while null, no times are recorded and no time passes.
    VirtualRuntime* runtime = nullptr;
    std::chrono::milliseconds check_duration{0};
};

const std::string kEndpoint = "https://dl.test/downloads/latest.json";
const std::string kPackageUrl = "https://dl.test/downloads/Solvari-setup.exe";

// The default signature is a mere placeholder: enough for a check, which only reads the manifest,
// but no install could verify it. The single platform entry is the one the fixture's engine looks
// for.
std::string manifest_for(const std::string& version, const std::string& signature = "sig") {
    return json{{"version", version},
                {"platforms", {{"windows-x86_64", {{"url", kPackageUrl}, {"signature", signature}}}}}}
        .dump();
}

// A shell as the program has it: Pending, the tray item, the updater's setup.
class UpdateService : public WithReleaseKey {
protected:
    // Builds a fresh shell and updater around the fixture's runtime, server and launcher. Tests
    // that loop over cases call it again; the server's requests and answers and the collected
    // warnings survive that, so those tests clear what they compare.
    void SetUp() override {
        shell_ = std::make_shared<FakeShell>(runtime_);
        shell_->manage<Pending>();
        shell_->manage<UpdateMenuItem>();
        // This first text is the entry that `texts` skips.
        shell_->set_menu_item_text("update", kTextCheckForUpdates);
        server_->runtime = runtime_.get();
        EngineEnvironment env = default_engine_environment("0.2.0", {});
        env.http = server_;
        env.launcher = launcher_;
        env.temp_dir = [this] { return temp_.path(); };
        env.before_exit = [] {};
        // Only records the code and returns, unlike a real exit, so the engine's code after it
        // still runs in these tests.
        env.exit_process = [this](int code) { exits_.push_back(code); };
        auto setup = setup_updater({{"endpoints", {kEndpoint}}, {"pubkey", key_->pubkey_base64}}, std::move(env));
        ASSERT_TRUE(setup.ok()) << setup.error();
        shell_->manage<UpdaterSetup>(std::move(setup.value()));
        solvari::log::set_max_level(solvari::log::Level::Warn);
        // The sink captures this fixture, so TearDown has to remove it before the fixture is gone.
        solvari::log::set_sink([this](const solvari::log::Record& r) {
            std::lock_guard lock(log_mutex_);
            warnings_.push_back(std::string(r.target) + ": " + r.message);
        });
    }
    void TearDown() override {
        solvari::log::set_sink(nullptr);
        solvari::log::set_max_level(solvari::log::Level::Off);
    }
    void offer(const std::string& version) { server_->answer(kEndpoint, {200, manifest_for(version)}); }
    // Signs `package` and also serves it. A test that wants a tampered download replaces the
    // served bytes afterwards, while the manifest keeps the signature of the original.
    void offer_signed(const std::string& version, const std::string& package) {
        server_->answer(kEndpoint, {200, manifest_for(version, sign_base64(*key_, keys_dir_->path(), package))});
        server_->answer(kPackageUrl, {200, package});
    }
    std::optional<std::string> pending() { return pending_update(shell_->get_state<Pending>()); }
    // The item's texts since the start-up text.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        auto changes = shell_->menu_text_changes();
        // Changes are recorded as "update=" and the text; the prefix is cut off. Starting at 1
        // leaves out the start-up text.
        for (size_t i = 1; i < changes.size(); ++i) out.push_back(changes[i].substr(std::string("update=").size()));
        return out;
    }
    std::vector<std::string> warnings() {
        std::lock_guard lock(log_mutex_);
        return warnings_;
    }
    // Tasks run inline here, so the check or install is over when this returns.
    void click() { on_update_menu_click(shell_); }

    std::shared_ptr<VirtualRuntime> runtime_ = std::make_shared<VirtualRuntime>();
    std::shared_ptr<FakeServer> server_ = std::make_shared<FakeServer>();
    // Stands in for the system's launcher: nothing is started, and the test sets the result.
    struct Launcher : solvari::platform::InstallerLauncher {
        long shell_execute(const std::string&, const std::string&, const std::string&, int) override { return result; }
        long result = 42;  // 32 or less: the installer did not start
    };
    std::shared_ptr<Launcher> launcher_ = std::make_shared<Launcher>();
    std::shared_ptr<FakeShell> shell_;
    TempDir temp_;
    std::vector<int> exits_;
    // Guards `warnings_`, since the log sink may be called from another thread.
    std::mutex log_mutex_;
    std::vector<std::string> warnings_;
};


TEST_F(UpdateService, BackgroundLoopChecksTenSecondsAfterStartThenSixHoursAfterEachCheckEnds) {
    offer("0.2.0");
    server_->check_duration = seconds(30);
    // The fourth sleep throws, which leaves three checks. They begin at 10 s, at 10 + 30 + 21,600
    // = 21,640 s and at 21,640 + 30 + 21,600 = 43,270 s.
    runtime_->max_sleeps = 3;
    EXPECT_THROW(run_update_loop(shell_), VirtualRuntime::Stop);
    EXPECT_EQ(runtime_->sleeps, (std::vector<seconds>{seconds(10), seconds(21'600), seconds(21'600), seconds(21'600)}));
    // Each check starts 21,630 s after the previous one began: 30 s of checking, then the pause.
    EXPECT_EQ(server_->request_times, (std::vector<seconds>{seconds(10), seconds(21'640), seconds(43'270)}));
}

TEST_F(UpdateService, BackgroundChecksRunOnTheLoopsOwnThread) {
    offer("0.2.0");
    // Launched tasks now get another thread id, so a check handed to the runtime instead of being
    // run by the loop would fail the comparison below.
    runtime_->threaded = true;
    // The second sleep throws, so exactly one check is made.
    runtime_->max_sleeps = 1;
    EXPECT_THROW(run_update_loop(shell_), VirtualRuntime::Stop);
    EXPECT_EQ(server_->request_threads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(UpdateService, BackgroundLoopLogsAFailedCheckAndGoesOn) {
    // The third sleep throws after two failed checks, hence two equal warnings.
    runtime_->max_sleeps = 2;  // nothing answers at the endpoint
    EXPECT_THROW(run_update_loop(shell_), VirtualRuntime::Stop);
    const std::string warning =
        "solvari_lib::updater: update check failed: error sending request for url (" + kEndpoint + ")";
    EXPECT_EQ(warnings(), (std::vector<std::string>{warning, warning}));
    EXPECT_EQ(pending(), std::nullopt);
    // A failure in the background stays in the log: the user did not ask, so the item does not
    // change and no page hears of it.
    EXPECT_TRUE(texts().empty());
    EXPECT_TRUE(shell_->events().empty());
}

// Records what the pages could see at the moment of each tray change and event.
class ObservingShell : public FakeShell {
public:
    using FakeShell::FakeShell;
    // Logs before passing the call on, so the entry shows what Pending held when the text was
    // about to change. Storing later than showing would read as "pending none".
    void set_menu_item_text(std::string_view id, std::string text) override {
        log.push_back("text " + text + " (pending " + pending_or_none() + ")");
        FakeShell::set_menu_item_text(id, std::move(text));
    }
    void emit_to_all_windows(std::string_view event, const nlohmann::json& payload) override {
        log.push_back(std::string(event) + " " + payload.dump() + " (pending " + pending_or_none() + ")");
        FakeShell::emit_to_all_windows(event, payload);
    }
    std::string pending_or_none() { return pending_update(get_state<Pending>()).value_or("none"); }
    std::vector<std::string> log;
};

TEST_F(UpdateService, AFoundVersionIsStoredThenShownThenAnnounced) {
    auto shell = std::make_shared<ObservingShell>(runtime_);
    shell->manage<Pending>();
    shell->manage<UpdateMenuItem>();
    // Borrows the fixture's updater setup, so this shell talks to the same fake server.
    shell->manage<UpdaterSetup>(shell_->get_state<UpdaterSetup>());
    offer("1.2.3");
    auto r = check_for_update(*shell);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "1.2.3");
    // The order matters to whoever reacts to the event or clicks the item: the version must
    // already be in Pending by then.
    EXPECT_EQ(shell->log, (std::vector<std::string>{"text Update to 1.2.3 and restart (pending 1.2.3)",
                                                    "update-available {\"version\":\"1.2.3\"} (pending 1.2.3)"}));

    // The same version again: stored, shown and announced again.
    ASSERT_TRUE(check_for_update(*shell).ok());
    EXPECT_EQ(shell->log.size(), 4u);
    EXPECT_EQ(shell->events().size(), 2u);

    // Nothing newer: Pending empties, the text stays, no event.
    offer("0.2.0");
    auto none = check_for_update(*shell);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value(), std::nullopt);
    EXPECT_EQ(pending_update(shell->get_state<Pending>()), std::nullopt);
    EXPECT_EQ(shell->log.size(), 4u);
    EXPECT_EQ(shell->menu_text("update"), "Update to 1.2.3 and restart");

    // A failed check changes nothing.
    offer("1.2.3");
    ASSERT_TRUE(check_for_update(*shell).ok());
    server_->answer(kEndpoint, {500, ""});
    auto failed = check_for_update(*shell);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Could not fetch a valid release JSON from the remote");
    EXPECT_EQ(pending_update(shell->get_state<Pending>()), "1.2.3");
    // Two events from the first two checks and one from the renewed offer; the failed check adds
    // none.
    EXPECT_EQ(shell->events().size(), 3u);
}

TEST_F(UpdateService, TrayClickShowsTheCheckAndItsOutcome) {
    // A 204 reply and an offer of the running version both mean up to date. Anything that prevents
    // a decision, including a manifest without this platform's entry, shows the failure text and
    // logs one warning.
    struct Case {
        const char* label;
        std::optional<Answer> answer;  // none: unreachable
        std::vector<std::string> texts;
        int events;
        bool warned;
    } cases[] = {
        {"newer", Answer{200, manifest_for("1.2.3")}, {kTextChecking, "Update to 1.2.3 and restart"}, 1, false},
        {"same version", Answer{200, manifest_for("0.2.0")}, {kTextChecking, kTextUpToDate}, 0, false},
        {"204", Answer{204, ""}, {kTextChecking, kTextUpToDate}, 0, false},
        {"unreachable", std::nullopt, {kTextChecking, kTextCheckFailed}, 0, true},
        {"404", Answer{404, ""}, {kTextChecking, kTextCheckFailed}, 0, true},
        {"not JSON", Answer{200, "<html>"}, {kTextChecking, kTextCheckFailed}, 0, true},
        {"no entry for this platform",
         Answer{200, json{{"version", "1.2.3"}, {"platforms", {{"linux-x86_64", {{"url", "https://h/a"}, {"signature", "s"}}}}}}.dump()},
         {kTextChecking, kTextCheckFailed}, 0, true},
    };
    for (const auto& c : cases) {
        // Gives each case a shell without earlier texts or events; the answers are cleared next
        // because the server is kept.
        SetUp();
        server_->answers.clear();
        if (c.answer) server_->answer(kEndpoint, *c.answer);
        click();
        EXPECT_EQ(texts(), c.texts) << c.label;
        EXPECT_EQ(static_cast<int>(shell_->events().size()), c.events) << c.label;
        EXPECT_EQ(warnings().size(), c.warned ? 1u : 0u) << c.label;
        // Finding the prefix at position 0 means the warning starts with it; the rest depends on
        // the case.
        if (c.warned) EXPECT_EQ(warnings()[0].rfind("solvari_lib::updater: update check failed: ", 0), 0u) << c.label;
        TearDown();
        warnings_.clear();
    }
}

TEST_F(UpdateService, ClickWithAnUpdatePendingInstallsAndAFailedInstallIsTriedAgainOnTheNextPress) {
    offer("1.2.3");
    // With nothing pending a click checks; once the find is stored, the same click installs.
    click();
    ASSERT_EQ(pending(), "1.2.3");
    server_->answer(kPackageUrl, {404, ""});
    click();
    // The item says what its next click does: install the kept update again.
    EXPECT_EQ(texts(), (std::vector<std::string>{kTextChecking, "Update to 1.2.3 and restart", kTextUpdating,
                                                 "Update to 1.2.3 and restart"}));
    EXPECT_EQ(warnings(), std::vector<std::string>{
                              "solvari_lib::updater: update failed: `Download request failed with status: 404 Not Found`"});
    // The update is kept: the next click, and the banner's next press, download it again.
    EXPECT_EQ(pending(), "1.2.3");
    click();
    // Index 4 follows the four texts listed above, so it is the first text of the third click.
    EXPECT_EQ(texts().at(4), kTextUpdating);
    auto banner = install_update(shell_);
    ASSERT_FALSE(banner.ok());
    EXPECT_EQ(pending(), "1.2.3");
    // One request to the endpoint and three for the package: a retry goes straight to the download
    // and does not check again.
    EXPECT_EQ(server_->requests, (std::vector<std::string>{kEndpoint, kPackageUrl, kPackageUrl, kPackageUrl}));
}

TEST_F(UpdateService, AnInstallerThatDidNotStartIsKeptAndOfferedAgain) {
    offer_signed("1.2.3", "MZ signed installer");
    ASSERT_TRUE(check_for_update(*shell_).ok());
    // At 32 or below the start has failed. The package had already passed its signature check by
    // then, so it is kept, unlike a refused one.
    launcher_->result = 31;
    auto r = install_update(shell_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no application is associated with the installer");
    EXPECT_EQ(pending(), "1.2.3");
    EXPECT_EQ(shell_->menu_text("update"), "Update to 1.2.3 and restart");
}

TEST_F(UpdateService, ARefusedPackageIsDroppedAndTheNextClickChecksAgain) {
    const std::string installer = "MZ signed installer";
    const std::string archive = make_zip({{"readme.txt", "Solvari 1.2.3"}});
    // The first case breaks the signature. The other two are signed correctly, so they get past
    // that check and fail on what they contain.
    struct Case {
        const char* label;
        std::string served;  // what the download server sends for a manifest that signed `installer`
        std::string signed_package;
        const char* error;
    } cases[] = {
        {"changed after signing", installer + ", changed", installer, "The signature verification failed"},
        {"no installer kind", "not an installer", "not an installer", "invalid updater binary format"},
        {"archive without installer", archive, archive, "binary for the current target not found in the archive"},
    };
    for (const auto& c : cases) {
        SetUp();
        server_->requests.clear();
        offer_signed("1.2.3", c.signed_package);
        // Replaces the package that offer_signed has just served; the signature in the manifest
        // still belongs to `signed_package`.
        server_->answer(kPackageUrl, {200, c.served});
        click();
        ASSERT_EQ(pending(), "1.2.3") << c.label;
        click();
        EXPECT_EQ(warnings(), std::vector<std::string>{std::string("solvari_lib::updater: update failed: ") + c.error})
            << c.label;
        // Fetching the same package again would only meet the same refusal.
        EXPECT_EQ(pending(), std::nullopt) << c.label;
        EXPECT_EQ(shell_->menu_text("update"), kTextCheckForUpdates) << c.label;
        // Nothing is pending any more, so this succeeds without a download, as the request list
        // below confirms.
        EXPECT_TRUE(install_update(shell_).ok()) << c.label;
        click();
        EXPECT_EQ(texts(), (std::vector<std::string>{kTextChecking, "Update to 1.2.3 and restart", kTextUpdating,
                                                     kTextCheckForUpdates, kTextChecking,
                                                     "Update to 1.2.3 and restart"}))
            << c.label;
        // The second click made the package request and the third went back to the endpoint.
        EXPECT_EQ(server_->requests, (std::vector<std::string>{kEndpoint, kPackageUrl, kEndpoint})) << c.label;
        TearDown();
        warnings_.clear();
    }
}

TEST_F(UpdateService, WithoutTheTrayItemTheCheckStillStoresAndAnnounces) {
    // No UpdateMenuItem is managed here, so the code must cope with its absence and still do the
    // rest.
    auto shell = std::make_shared<FakeShell>(runtime_);
    shell->manage<Pending>();
    shell->manage<UpdaterSetup>(shell_->get_state<UpdaterSetup>());
    offer("1.2.3");
    on_update_menu_click(shell);
    EXPECT_TRUE(shell->menu_text_changes().empty());
    EXPECT_EQ(pending_update(shell->get_state<Pending>()), "1.2.3");
    EXPECT_EQ(shell->events().size(), 1u);
}

TEST_F(UpdateService, InstallUpdateAnswersNullWhenNothingIsPending) {
    // Having nothing to install is a success with a null value, not an error, and touches neither
    // the item nor the network.
    auto r = install_update(shell_);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().is_null());
    EXPECT_TRUE(texts().empty());
    EXPECT_TRUE(server_->requests.empty());
}

TEST_F(UpdateService, ASecondInstallFindsNothingWhileTheFirstDownloads) {
    const std::string package = "MZ signed installer";
    offer_signed("1.2.3", package);
    ASSERT_TRUE(check_for_update(*shell_).ok());
    std::optional<solvari::Result<json>> second;
    // Runs in the middle of the first install's download. The first install has taken the update
    // out of Pending before downloading, so the second finds nothing and returns null instead of
    // fetching the package twice.
    server_->hooks[kPackageUrl] = [&] { second = install_update(shell_); };
    auto first = install_update(shell_);
    ASSERT_TRUE(second && second->ok());
    EXPECT_TRUE(second->value().is_null());
    ASSERT_TRUE(first.ok()) << first.error();
    // One exit with code 0: only the first install got as far as starting the installer.
    EXPECT_EQ(exits_, std::vector<int>{0});
    EXPECT_EQ(texts(), (std::vector<std::string>{"Update to 1.2.3 and restart", kTextUpdating}));
    EXPECT_EQ(server_->requests, (std::vector<std::string>{kEndpoint, kPackageUrl}));
}

TEST_F(UpdateService, WhileADownloadRunsTheItemKeepsSayingSoAndAClickDoesNothing) {
    offer("1.2.3");
    ASSERT_TRUE(check_for_update(*shell_).ok());
    server_->answer(kPackageUrl, {404, ""});
    // While the download is under way the click must be ignored, but a check may still run and
    // store what it finds.
    server_->hooks[kPackageUrl] = [&] {
        click();
        // A check that ends meanwhile stores its find but leaves the item alone.
        ASSERT_TRUE(check_for_update(*shell_).ok());
    };
    click();
    // The third request belongs to the check in the hook; a click that was not ignored would have
    // added one more.
    EXPECT_EQ(server_->requests, (std::vector<std::string>{kEndpoint, kPackageUrl, kEndpoint}))
        << "the click during the download asked nothing";
    // Once the install has failed, the item offers what the check found.
    EXPECT_EQ(texts(), (std::vector<std::string>{"Update to 1.2.3 and restart", kTextUpdating,
                                                 "Update to 1.2.3 and restart"}));
    EXPECT_EQ(pending(), "1.2.3");
    // The install over, a click is taken again.
    server_->hooks.clear();
    click();
    // The fourth request is the package again, since the update is still pending.
    EXPECT_EQ(server_->requests.size(), 4u);
}

TEST_F(UpdateService, ACheckEndingDuringAFailedInstallHasTheLastWord) {
    // What the check found replaces the failed update, also when it found nothing.
    for (const auto& [found, left] : {std::pair{"1.2.4", std::optional<std::string>("1.2.4")},
                                      std::pair{"0.2.0", std::optional<std::string>()}}) {
        // A new shell for each round, so that `texts().back()` and Pending belong to this round
        // alone.
        SetUp();
        offer("1.2.3");
        ASSERT_TRUE(check_for_update(*shell_).ok());
        server_->answer(kPackageUrl, {404, ""});
        // The version is copied into the hook under its own name, as a structured binding cannot
        // be captured by reference before C++20.
        server_->hooks[kPackageUrl] = [&, found = std::string(found)] {
            offer(found);
            ASSERT_TRUE(check_for_update(*shell_).ok());
        };
        auto r = install_update(shell_);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "`Download request failed with status: 404 Not Found`");
        // A failed download normally puts its update back. Here the check finished later than the
        // install began, so its result stands: 1.2.4 replaces 1.2.3, and finding nothing leaves
        // Pending empty.
        EXPECT_EQ(pending(), left) << found;
        // The item follows Pending: it offers the newer version, or goes back to offering a check.
        EXPECT_EQ(texts().back(), left ? "Update to " + *left + " and restart" : kTextCheckForUpdates) << found;
        TearDown();
    }
}

TEST_F(UpdateService, ATamperedPackageFailsTheInstallWithTheSignatureText) {
    offer_signed("1.2.3", "MZ the real installer");
    ASSERT_TRUE(check_for_update(*shell_).ok());
    // Swapped after the check, so the engine still holds the signature made for the original
    // bytes.
    server_->answer(kPackageUrl, {200, "MZ the real installer, changed"});
    auto r = install_update(shell_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The signature verification failed");
    EXPECT_EQ(shell_->menu_text("update"), kTextCheckForUpdates);
    // A refused package must leave nothing behind in the temp directory, and the program must not
    // exit for it.
    EXPECT_TRUE(fs::is_empty(temp_.path()));
    EXPECT_TRUE(exits_.empty());
}

TEST_F(UpdateService, MissingPendingIsAProgrammingError) {
    // Pending is deliberately not managed, so asking for it must panic with a message that names
    // the missing type.
    auto shell = std::make_shared<FakeShell>(runtime_);
    try {
        (void)install_pending_update(*shell);
        FAIL() << "no panic";
    } catch (const solvari::Panic& p) {
        EXPECT_STREQ(p.what(), "state() called before manage() for solvari_lib::updater::Pending");
    }
    EXPECT_EQ(update_available_payload("1.2.3").dump(), R"({"version":"1.2.3"})");
    // size() counts bytes, not characters, so a character outside ASCII adds more than one.
    EXPECT_EQ(std::string(kTextChecking).size(), 23u);
    EXPECT_EQ(std::string(kTextUpdating).size(), 19u);
}

TEST(ProgramSetup, TheProgramsUpdaterCleansUpAndUndoesItThroughItsShellAndNamesFilesAfterThePackage) {
    auto shell = std::make_shared<FakeShell>();
    // No endpoints are configured, yet the setup must succeed.
    auto setup = program_updater_setup(shell, {{"pubkey", "k"}}, "Solvari", "0.2.0");
    ASSERT_TRUE(setup.ok()) << setup.error();
    ASSERT_TRUE(setup->env->before_exit);
    // The hooks are called by hand in the order of an exit that is called off: the first raises
    // the shell's clean-up count to 1, the second takes it back to 0.
    setup->env->before_exit();
    EXPECT_EQ(shell->clean_ups(), 1);
    ASSERT_TRUE(setup->env->exit_called_off);
    setup->env->exit_called_off();
    EXPECT_EQ(shell->clean_ups(), 0);
    EXPECT_EQ(setup->env->package_name, "Solvari");
}

}  // namespace
}  // namespace solvari_lib::updater
