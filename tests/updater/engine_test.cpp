// The release check against a local server, the settings rules, and the
// download, verification and hand-over of an update.
#include <gtest/gtest.h>

#include <mutex>

#include "helpers.hpp"
#include "raw_server.hpp"
#include "shell/shell_handle.hpp"
#include "support/fake_shell.hpp"
#include "updater/engine.hpp"

namespace solvari_lib::updater {
namespace {

using namespace updater_test;
using nlohmann::json;

// One call to the launcher, copied by value so that a test can look at it after the installation
// has returned.
struct Launch {
    std::string verb, file, parameters;
    int show;
    // Sampled while the call is being made, because only that moment shows whether the file was in
    // place when the installer was to start.
    bool file_existed;
};

// Takes the place of the system's launcher: it starts nothing, notes each call and answers with
// `result`, so a test chooses between a successful and a failed start.
class RecordingLauncher : public solvari::platform::InstallerLauncher {
public:
    long shell_execute(const std::string& verb, const std::string& file, const std::string& parameters,
                       int show) override {
        std::lock_guard lock(mutex);
        launches.push_back({verb, file, parameters, show, fs::exists(file)});
        return result;
    }
    std::mutex mutex;
    std::vector<Launch> launches;
    // ShellExecute reports success with a value above 32, so 33 is the smallest success. A test
    // that wants a failed start sets 32 or less before installing.
    long result = 33;
};

// The program's own environment with the system parts replaced.
struct TestEnvironment {
    TempDir temp;
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    // Calls in the order they arrived. The order is part of what is tested: preparation for the
    // exit must come before the exit itself, or before its cancellation.
    std::vector<std::string> events;  // "before_exit", "exit 0"
    // Read anew on each get_env call, so a change also reaches environments that make() has
    // already handed out.
    std::optional<std::string> system_root;
    // Copied by make(), as is `download_limits`. Set both before calling make(), or before
    // Install::offer(), which calls it; a later change has no effect on that environment.
    std::uint64_t package_limit = kPackageSizeLimit;
    HttpLimits download_limits = kStallLimits;

    // Starts from the program's defaults for version 0.2.0 and replaces what would touch the
    // system. The callbacks keep a pointer to this object, so it must outlive every environment
    // made from it.
    std::shared_ptr<const EngineEnvironment> make(HttpLimits limits = {}) {
        EngineEnvironment env = default_engine_environment("0.2.0", {});
        env.launcher = launcher;
        env.temp_dir = [this] { return temp.path(); };
        // Any name other than SYSTEMROOT reads as unset, so the result does not depend on the
        // variables of the machine running the tests.
        env.get_env = [this](const char* name) { return std::string(name) == "SYSTEMROOT" ? system_root : std::nullopt; };
        env.before_exit = [this] { events.push_back("before_exit"); };
        env.exit_called_off = [this] { events.push_back("exit_called_off"); };
        // The exit is only noted and control returns to the caller. That is why a successful
        // installation comes back to the test with a result.
        env.exit_process = [this](int code) { events.push_back("exit " + std::to_string(code)); };
        // Limits with a zero total_timeout, as in an argument left out, keep the program's own
        // manifest limits. A test that wants shorter ones must give a nonzero total.
        if (limits.total_timeout.count()) env.manifest_limits = limits;
        env.package_size_limit = package_limit;
        env.download_limits = download_limits;
        return std::make_shared<const EngineEnvironment>(std::move(env));
    }
};

UpdateConfig http_config(std::vector<std::string> endpoints) {
    UpdateConfig c;
    c.endpoints = std::move(endpoints);
    // A check alone gets by with this text. A test that goes on to download and verify must put a
    // real public key here.
    c.pubkey = "unused";
    c.dangerous_insecure_transport_protocol = true;  // the local server speaks plain HTTP
    return c;
}

// The version carries a leading "v" that the descriptor drops. Both Windows entries would fit this
// platform, with different addresses and signatures, so a test can tell which of them was chosen.
const json kManifest = {{"version", "v0.2.1"},
                        {"notes", "Fixes"},
                        {"pub_date", "2024-05-01T10:00:00Z"},
                        {"platforms",
                         {{"windows-x86_64", {{"url", "https://h/plain.exe"}, {"signature", "PLAIN"}}},
                          {"windows-x86_64-nsis", {{"url", "https://h/nsis.exe"}, {"signature", "NSIS"}}}}}};

// Runs each check against a local server whose routes stand for one kind of reply each. Most
// routes note the request first, so a test can compare which endpoints were asked, and in which
// order, as well as the outcome.
class ReleaseCheck : public ::testing::Test {
protected:
    void SetUp() override {
        server_.server.Get("/ok", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(kManifest.dump(), "application/json");
        });
        server_.server.Get("/none", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 204;
        });
        // The status comes from the path, so /status/404 answers 404. The body is valid JSON,
        // which leaves the status as the reason for moving on.
        server_.server.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = std::stoi(req.matches[1]);
            res.set_content("{}", "application/json");
        });
        // A success status without a body: unlike 204 it claims to carry a manifest, and the check
        // must treat it as undecodable.
        server_.server.Get("/empty", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 200;
        });
        server_.server.Get("/html", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("<html>not found</html>", "text/html");
        });
        // Valid JSON that is no usable manifest, since it names no download address. The check
        // passes over it to the next endpoint, unlike a body that is not JSON at all.
        server_.server.Get("/rejected", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(R"({"version":"0.3.0"})", "application/json");
        });
        // /hop/n leads to /ok after n + 1 redirects: /hop/9 goes through 8 down to 0 and then to
        // /ok, ten in all, while /hop/10 needs eleven.
        server_.server.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            const int left = std::stoi(req.matches[1]);
            res.set_redirect(left == 0 ? "/ok" : "/hop/" + std::to_string(left - 1));
        });
        // The address that the path template `/{{target}}/latest.json` must turn into once the
        // target is filled in.
        server_.server.Get(R"(/windows/latest.json)", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(kManifest.dump(), "application/json");
        });
        server_.server.Get("/silent", [this](const httplib::Request& req, httplib::Response&) {
            // Waits at most 6000 times 10 ms, about a minute, so a handler cannot hang for good
            // even if the flag were not set.
            record(req);
            // Never answers while the test runs.
            for (int i = 0; i < 6000 && !test_over_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    }
    // Releases a handler still waiting in /silent before the fixture's members are destroyed.
    void TearDown() override { test_over_ = true; }
    // Atomic because the test's thread sets it while a server thread polls it.
    std::atomic<bool> test_over_{false};
    // Runs on the server's threads, hence the lock. The query is rebuilt from httplib's parameter
    // map, which sorts by name, so the noted order can differ from the order in the address that
    // was sent.
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        std::string q;
        for (const auto& [k, v] : req.params) q += (q.empty() ? "?" : "&") + k + "=" + v;
        hits_.push_back(req.path + q);
        accept_.push_back(req.get_header_value("Accept"));
        agent_.push_back(req.get_header_value("User-Agent"));
    }
    // Returns a copy made under the lock, so the caller can compare it while the server goes on
    // handling requests.
    std::vector<std::string> hits() {
        std::lock_guard lock(mutex_);
        return hits_;
    }
    // Builds a new engine for each call, so no state of one check carries over to the next; only
    // the noted requests accumulate.
    solvari::Result<std::optional<UpdateDescriptor>> check(std::vector<std::string> endpoints, HttpLimits limits = {}) {
        return UpdateEngine(http_config(std::move(endpoints)), env_.make(limits)).check_for_release();
    }
    std::string url(const std::string& path) { return server_.url(path); }

    LocalServer server_;
    TestEnvironment env_;
    std::mutex mutex_;
    std::vector<std::string> hits_, accept_, agent_;
};

// With two fitting platform entries, the one naming the nsis bundle wins over the plain one. The
// descriptor also keeps the whole manifest and the context that a later download needs.
TEST_F(ReleaseCheck, FindsTheNewerReleaseAndDescribesIt) {
    auto r = check({url("/ok")});
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r.value().has_value());
    const UpdateDescriptor& d = *r.value();
    EXPECT_EQ(d.version, "0.2.1");
    EXPECT_EQ(d.current_version, "0.2.0");
    EXPECT_EQ(d.target, "windows");
    EXPECT_EQ(d.url, "https://h/nsis.exe");
    EXPECT_EQ(d.signature, "NSIS");
    EXPECT_EQ(d.notes, "Fixes");
    EXPECT_EQ(d.pub_date, "2024-05-01T10:00:00Z");
    // Compared as parsed JSON, so spacing and the order of names in the stored text do not matter.
    EXPECT_EQ(json::parse(d.manifest_json), kManifest);
    ASSERT_TRUE(d.download);
    EXPECT_EQ(d.download->install_mode, InstallMode::Passive);
    EXPECT_TRUE(d.download->relaunch);
    // One request, with our Accept and User-Agent.
    EXPECT_EQ(hits(), std::vector<std::string>{"/ok"});
    EXPECT_EQ(accept_, std::vector<std::string>{"application/json"});
    EXPECT_EQ(agent_, std::vector<std::string>{"solvari-updater/0.2.0"});
}

// A 204 ends the check at once with no update, and an undecodable body ends it with an error.
// Other bad statuses, failed connections and rejected manifests move on to the next endpoint. If
// none succeeds, the last connection or manifest error is reported, and the general text appears
// only when there were nothing but bad statuses.
TEST_F(ReleaseCheck, EndpointOutcomesInListOrder) {
    // Nothing answers at this address, so it leaves no trace in the noted requests: for
    // {unreachable, /ok} only /ok is expected.
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed_port()) + "/downloads/latest.json";
    const std::string send_error = "error sending request for url (" + unreachable + ")";
    const std::string no_json = "Could not fetch a valid release JSON from the remote";
    // Reported for /rejected, whose manifest has a version and no address. A 404 after it does not
    // replace this text, but a manifest error does replace an earlier connection error.
    const std::string rejected = "the `url` field was not set on the updater response";
    struct Case {
        std::vector<std::string> endpoints;
        std::string error;  // empty: success
        // Separates a successful check that found an update from one that found none; not compared
        // when an error is expected.
        bool found;
        // Requests the server should have seen, redirects included. An empty list means they are
        // not compared, as for /hop/10.
        std::vector<std::string> asked;
    } cases[] = {
        {{url("/none"), url("/ok")}, "", false, {"/none"}},
        {{url("/status/404")}, no_json, false, {"/status/404"}},
        {{url("/status/500")}, no_json, false, {"/status/500"}},
        {{url("/status/404"), url("/ok")}, "", true, {"/status/404", "/ok"}},
        {{unreachable, url("/status/404")}, send_error, false, {"/status/404"}},
        {{url("/status/404"), unreachable}, send_error, false, {"/status/404"}},
        {{unreachable, url("/ok")}, "", true, {"/ok"}},
        {{url("/rejected"), url("/ok")}, "", true, {"/rejected", "/ok"}},
        {{url("/ok"), url("/rejected")}, "", true, {"/ok"}},
        {{url("/rejected"), url("/status/404")}, rejected, false, {"/rejected", "/status/404"}},
        {{unreachable, url("/rejected")}, rejected, false, {"/rejected"}},
        {{url("/empty"), url("/ok")}, "error decoding response body for url (" + url("/empty") + ")", false, {"/empty"}},
        {{url("/html"), url("/ok")}, "error decoding response body for url (" + url("/html") + ")", false, {"/html"}},
        {{url("/hop/9")}, "", true, {"/hop/9", "/hop/8", "/hop/7", "/hop/6", "/hop/5", "/hop/4", "/hop/3", "/hop/2", "/hop/1", "/hop/0", "/ok"}},
        {{url("/hop/10")}, "error following redirect for url (" + url("/hop/10") + ")", false, {}},
    };
    // All cases share one server, so the noted requests are cleared first; otherwise each case
    // would also see those of the cases before it.
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex_);
            hits_.clear();
        }
        auto r = check(c.endpoints);
        const std::string label = c.endpoints.front() + (c.endpoints.size() > 1 ? " then " + c.endpoints[1] : "");
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << label << ": " << r.error();
            EXPECT_EQ(r.value().has_value(), c.found) << label;
        } else {
            ASSERT_FALSE(r.ok()) << label;
            EXPECT_EQ(r.error(), c.error) << label;
        }
        if (!c.asked.empty()) EXPECT_EQ(hits(), c.asked) << label;
    }
}

// Covers variables in the path and in the query. Parsing percent-encodes the braces in the path,
// and the filling step must still recognise them in that form.
TEST_F(ReleaseCheck, FillsTheTemplateVariables) {
    auto config = parse_update_config({{"pubkey", "k"},
                                       {"dangerousInsecureTransportProtocol", true},
                                       {"endpoints",
                                        {url("/{{target}}/latest.json"),
                                         url("/none?v={{current_version}}&t={{target}}&a={{arch}}&b={{bundle_type}}")}}});
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->endpoints[0], url("/%7B%7Btarget%7D%7D/latest.json"));
    // Puts /none first. Its 204 ends the check, so the path template behind it is not asked and
    // this run adds exactly one request.
    config->endpoints = {config->endpoints[1], config->endpoints[0]};
    auto r = UpdateEngine(*config, env_.make()).check_for_release();
    ASSERT_TRUE(r.ok()) << r.error();
    // After the swap index 1 holds the path template, which now runs alone.
    config->endpoints = {config->endpoints[1]};
    auto path = UpdateEngine(*config, env_.make()).check_for_release();
    ASSERT_TRUE(path.ok()) << path.error();
    // The query was written in the order v, t, a, b and appears here as a, b, t, v because
    // record() reads it from a sorted map.
    EXPECT_EQ(hits(), (std::vector<std::string>{"/none?a=x86_64&b=nsis&t=windows&v=0.2.0", "/windows/latest.json"}));
}

// The nonzero limits make make() replace the program's own, which would let the check wait far
// longer. Running out of time reads like any other failed request.
TEST_F(ReleaseCheck, EveryCheckEndsWhenTheServerNeverAnswers) {
    // The server holds the request for the whole test: only the check's own limit ends it.
    auto r = check({url("/silent")}, HttpLimits{std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::seconds(2)});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "error sending request for url (" + url("/silent") + ")");
}

// The platform is looked up only after the version has proved newer. A manifest without a Windows
// entry is therefore an error for 0.3.0, but simply no update for 0.2.0.
TEST_F(ReleaseCheck, VersionTestAndPlatformChoiceAfterTheFetch) {
    server_.server.Get("/other-os", [](const httplib::Request& req, httplib::Response& res) {
        // Without `v` in the query the manifest announces 0.3.0, which is newer than the running
        // 0.2.0.
        const std::string version = req.has_param("v") ? req.get_param_value("v") : "0.3.0";
        res.set_content(json{{"version", version},
                             {"platforms", {{"linux-x86_64", {{"url", "https://h/a"}, {"signature", "s"}}}}}}
                            .dump(),
                        "application/json");
    });
    auto newer = check({url("/other-os")});
    ASSERT_FALSE(newer.ok());
    EXPECT_EQ(newer.error(),
              "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
              "response `platforms` object");
    // Equal versions end the check before the missing platform could matter.
    auto same = check({url("/other-os?v=0.2.0")});
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_FALSE(same.value().has_value());
}

// Once a success status has arrived, a body that breaks off ends the whole check: it counts as
// undecodable, not as a failed connection, and the next endpoint is not tried.
TEST_F(ReleaseCheck, ABodyThatBreaksOffBeforeItsFirstByteEndsTheCheck) {
    // Promises 100 bytes and sends none of them.
    RawServer cut("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n");
    auto r = check({cut.url("/downloads/latest.json"), url("/ok")});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "error decoding response body for url (" + cut.url("/downloads/latest.json") + ")");
    EXPECT_TRUE(hits().empty());
    // Outside 200-299 the body is not read, so its end does not matter.
    RawServer missing("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n");
    auto next = check({missing.url("/downloads/latest.json"), url("/ok")});
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_TRUE(next.value().has_value());
}

// Many JSON parsers quietly keep the last of two equal names. Here the manifest is refused even
// though both values are the same.
TEST_F(ReleaseCheck, ADuplicatedNameRejectsTheDocument) {
    server_.server.Get("/twice", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version":"0.2.1","version":"0.2.1","url":"https://h/a.exe","signature":"s"})",
                        "application/json");
    });
    auto alone = check({url("/twice")});
    ASSERT_FALSE(alone.ok());
    EXPECT_EQ(alone.error(), "duplicate field `version`");
    // The refusal works like a missing field: the next endpoint is still asked, whereas a body
    // that is not JSON would have ended the check.
    auto then = check({url("/twice"), url("/ok")});
    ASSERT_TRUE(then.ok()) << then.error();
    EXPECT_EQ(then.value()->url, "https://h/nsis.exe");
}

// The limit must act while the body is arriving, since this one has no end. Passing it ends the
// check without asking the next endpoint.
TEST_F(ReleaseCheck, AManifestBodyEndsAtItsLimit) {
    server_.server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
            // Spaces are allowed before a JSON value, so the content gives no reason to stop
            // early. Sixteen blocks of 64 KiB make exactly 1 MiB, and the next one exceeds it.
            static const std::string block(64 * 1024, ' ');
            // The write fails once the client has gone, and returning that result ends the
            // otherwise endless body.
            return sink.write(block.data(), block.size());
        });
    });
    auto r = check({url("/endless"), url("/ok")});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), manifest_too_large_text(url("/endless"), kManifestBodyLimit));
    // Spells the message out, so that a changed limit or a changed text in the shared function is
    // noticed too.
    EXPECT_EQ(r.error(), "error decoding response body for url (" + url("/endless") + "): an update manifest is at most 1 MiB");
    EXPECT_TRUE(hits().empty());
}

TEST(UpdateSettings, RefusesWhatCannotWork) {
    // Each entry breaks one rule, and the message must name it. One insecure address among the
    // endpoints is enough to refuse the whole list.
    const std::pair<json, const char*> cases[] = {
        {{{"endpoints", {"https://h/latest.json"}}}, "missing field `pubkey`"},
        {{{"pubkey", "k"}, {"endpoints", {"http://h/latest.json"}}},
         "The configured updater endpoint must use a secure protocol like `https`."},
        {{{"pubkey", "k"}, {"endpoints", {"https://h/x", "ftp://h/latest.json"}}},
         "The configured updater endpoint must use a secure protocol like `https`."},
        {{{"pubkey", "k"}, {"windows", {{"installMode", "loud"}}}},
         "unknown variant `loud`, expected one of `basicUi`, `quiet`, `passive`"},
        {{{"pubkey", "k"}, {"endpoints", {"/relative"}}}, "relative URL without a base"},
        {{{"pubkey", "k"}, {"dangerousAcceptInvalidCerts", true}},
         "`dangerousAcceptInvalidCerts` is not supported: update downloads are always verified"},
        {{{"pubkey", "k"}, {"requireSignedVersion", "yes"}}, "invalid type for `requireSignedVersion`, expected a boolean"},
    };
    for (const auto& [entry, error] : cases) {
        auto c = parse_update_config(entry);
        ASSERT_FALSE(c.ok()) << entry.dump();
        EXPECT_EQ(c.error(), error) << entry.dump();
    }
    // A public key is the only required setting. An empty endpoint list passes here and is refused
    // later, when updater_from_config() builds an updater.
    auto minimal = parse_update_config({{"pubkey", "k"}});
    ASSERT_TRUE(minimal.ok());
    EXPECT_TRUE(minimal->endpoints.empty());
    EXPECT_EQ(minimal->install_mode, InstallMode::Passive);
    EXPECT_FALSE(minimal->require_signed_version);
    auto full = parse_update_config({{"pubkey", "k"},
                                     {"endpoints", {"https://h/latest.json"}},
                                     {"windows", {{"installMode", "quiet"}, {"installerArgs", {"/D=C:\\x"}}}},
                                     {"dangerousInsecureTransportProtocol", false}});
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->install_mode, InstallMode::Quiet);
    EXPECT_EQ(full->installer_args, std::vector<std::string>{"/D=C:\\x"});
}

// A server that stalls ends a check and a download alike: no connection in
// 30 s, or under 1 KiB/s for 30 s. A check also ends after 300 s in all; a
// download of a large package may take longer.
TEST(UpdateSettings, TheProgramsChecksAndDownloadsEndWhenTheServerStalls) {
    const EngineEnvironment env = default_engine_environment("0.2.0", {});
    // Connection and stall limits are shared by both kinds of request; they differ only in the
    // total time checked below.
    for (const HttpLimits& limits : {env.manifest_limits, env.download_limits}) {
        EXPECT_EQ(limits.connect_timeout, std::chrono::seconds(30));
        EXPECT_EQ(limits.low_speed_time, std::chrono::seconds(30));
        EXPECT_EQ(limits.low_speed_bytes, 1024);
    }
    EXPECT_EQ(env.manifest_limits.total_timeout, std::chrono::seconds(300));
    // Zero stands for no limit on the total time, so a slow but steady download can finish; only a
    // stall ends it.
    EXPECT_EQ(env.download_limits.total_timeout, std::chrono::seconds(0));
}

// Moves through the failures in the order they are met: first the endpoints, then the location of
// the program, from which the extract folder is derived.
TEST(UpdateSettings, EachInstanceNeedsEndpointsAndAnExtractFolder) {
    auto shell = std::make_shared<solvari::testing::FakeShell>();
    TestEnvironment t;
    // make() returns a const environment. This copy can be changed between the calls while the
    // setup shares it.
    auto env = std::make_shared<EngineEnvironment>(*t.make());
    // The reference leads to the setup the shell holds, so the edits below are seen by the next
    // updater_from_config().
    auto& setup = shell->manage<UpdaterSetup>(UpdaterSetup{http_config({}), env});
    auto none = updater_from_config(*shell);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Updater does not have any endpoints set.");

    // With an endpoint set, that test passes and the next failure must come from the extract
    // folder.
    setup.config.endpoints = {"https://h/latest.json"};
    // The bare root as the program's path yields no folder to extract into.
    env->current_exe = [] { return solvari::Result<fs::path>(fs::path("/")); };
    auto root = updater_from_config(*shell);
    ASSERT_FALSE(root.ok());
    EXPECT_EQ(root.error(), "Failed to determine updater package extract path.");
    // A failure to find the program's own path is passed on with its text unchanged.
    env->current_exe = [] { return solvari::Result<fs::path>(solvari::err("No such file or directory (os error 2)")); };
    EXPECT_EQ(updater_from_config(*shell).error(), "No such file or directory (os error 2)");
    env->current_exe = [] { return solvari::Result<fs::path>(fs::path("/opt/solvari/solvari")); };
    EXPECT_TRUE(updater_from_config(*shell).ok());
}

// --- download and hand-over ---

class Install : public WithReleaseKey {
protected:
    // The lock covers the package map as well as the noted headers, because the handler runs on a
    // server thread. A name that was not offered is answered with an empty body.
    void SetUp() override {
        server_.server.Get(R"(/pkg/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            accept_ = req.get_header_value("Accept");
            agent_ = req.get_header_value("User-Agent");
            res.set_content(packages_[req.matches[1]], "application/octet-stream");
        });
        server_.server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            // The body gives a careless download something to store; the tests expect that nothing
            // of it reaches the temporary folder.
            res.set_content("body of an error", "text/plain");
        });
    }
    // Serves bytes at /pkg/<name>, signed (or with the given signature), as a descriptor would carry it.
    UpdateDescriptor offer(const std::string& name, const std::string& bytes, std::optional<std::string> signature = {},
                           std::string version = "0.3.0") {
        {
            std::lock_guard lock(mutex_);
            packages_[name] = bytes;
        }
        UpdateDescriptor d;
        d.version = version;
        d.url = server_.url("/pkg/" + name);
        // A given signature is used as it is, which lets a test pair the bytes with one made for
        // other content or for another version.
        d.signature = signature ? *signature : sign_base64(*key_, keys_dir_->path(), bytes);
        auto ctx = std::make_shared<DownloadContext>();
        ctx->pubkey = key_->pubkey_base64;
        ctx->install_mode = mode_;
        ctx->relaunch = true;
        // The environment is fixed here, so limits and `mode_` must be set before offer(). The
        // launcher, the events and system_root stay shared with the test.
        ctx->env = env_.make();
        d.download = ctx;
        return d;
    }
    // Runs the whole path from download to hand-over. It notes the size of each chunk with the
    // announced total, and counts how often the download is reported finished.
    solvari::Result<void> install(const UpdateDescriptor& d) {
        return download_and_install(d, [this](size_t n, std::optional<std::uint64_t> total) { chunks_.emplace_back(n, total); },
                                    [this] { ++finished_; });
    }
    // Lists folders as well as files at any depth, so one installer in its own folder counts as
    // two entries.
    std::vector<fs::path> temp_entries() {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(env_.temp.path())) out.push_back(e.path());
        return out;
    }

    LocalServer server_;
    TestEnvironment env_;
    InstallMode mode_ = InstallMode::Passive;
    std::mutex mutex_;
    std::map<std::string, std::string> packages_;
    std::string accept_, agent_;
    // Chunk size and the total length of the download, where the total is empty if the server did
    // not announce one.
    std::vector<std::pair<size_t, std::optional<std::uint64_t>>> chunks_;
    int finished_ = 0;
};

const std::string kNsis = "MZ\x90\x00 an installer";
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + " a package";

// The address ends in /setup, without an extension, and the file is still named .exe: the kind is
// taken from the content.
TEST_F(Install, WritesTheInstallerAndStartsItThenEnds) {
    auto r = install(offer("setup", kNsis));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(accept_, "application/octet-stream");
    EXPECT_EQ(agent_, "solvari-updater/0.2.0");
    ASSERT_EQ(env_.launcher->launches.size(), 1u);
    const Launch& l = env_.launcher->launches[0];
    EXPECT_EQ(l.verb, "open");
    EXPECT_EQ(l.show, 5);
    // /P and /R belong to the passive mode; the test with BasicUi gets neither. Nothing follows
    // /ARGS because this environment has no program arguments.
    EXPECT_EQ(l.parameters, "/P /UPDATE /R /ARGS");
    const fs::path file(l.file);
    EXPECT_EQ(file.filename(), "Solvari-0.3.0-installer.exe");
    // The installer lies in a folder of its own directly under the temporary folder.
    EXPECT_EQ(file.parent_path().parent_path(), env_.temp.path());
    const std::string folder = file.parent_path().filename().string();
    EXPECT_EQ(folder.substr(0, 22), "Solvari-0.3.0-updater-");
    // The prefix compared above has 22 characters, "Solvari-" 8, "0.3.0" 5 and "-updater-" 9,
    // which leaves six for the part that tells folders apart.
    EXPECT_EQ(folder.size(), 28u);
    EXPECT_EQ(read_file(file), kNsis);
    EXPECT_EQ(env_.events, (std::vector<std::string>{"before_exit", "exit 0"}));
    EXPECT_EQ(finished_, 1);
    ASSERT_FALSE(chunks_.empty());
    // The server sends the length with this reply, so the last chunk must carry it as the total.
    EXPECT_EQ(chunks_.back().second, kNsis.size());
}

// Without SYSTEMROOT the bare program name is used; with it, the full path below that folder. The
// two installations differ only in this.
TEST_F(Install, StartsMsiPackagesThroughTheWindowsInstaller) {
    auto r = install(offer("pkg.msi", kMsi));
    ASSERT_TRUE(r.ok()) << r.error();
    // Takes effect without a new environment, because get_env reads this field on each call.
    env_.system_root = "C:\\Windows";
    ASSERT_TRUE(install(offer("pkg2.msi", kMsi)).ok());
    ASSERT_EQ(env_.launcher->launches.size(), 2u);
    const Launch& plain = env_.launcher->launches[0];
    EXPECT_EQ(plain.file, "msiexec.exe");
    // Skips the four characters `/i "` and reads up to the closing quote. The path contains a
    // folder name not known beforehand, so it is taken from the command line and then used to
    // rebuild the expected text in full.
    const std::string path = (fs::path(plain.parameters.substr(4, plain.parameters.find('"', 4) - 4))).string();
    EXPECT_EQ(fs::path(path).filename(), "Solvari-0.3.0-installer.msi");
    EXPECT_EQ(plain.parameters, "/i \"" + path + "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
    EXPECT_EQ(env_.launcher->launches[1].file, "C:\\Windows\\System32\\msiexec.exe");
}

// Each case fails before the hand-over, so the temporary folder must be empty, nothing started and
// no exit prepared.
TEST_F(Install, FailuresLeaveThePackageUnwritten) {
    // A genuine signature by the right key, but for content one byte longer than what is served.
    const std::string bad_sig = sign_base64(*key_, keys_dir_->path(), kNsis + "x");
    struct Case {
        UpdateDescriptor update;
        std::string error;
    } cases[] = {
        {offer("missing", kNsis), ""},
        {offer("tampered", kNsis, bad_sig), "The signature verification failed"},
        {offer("one-byte", "M"), "invalid updater binary format"},
        {offer("text", "plain text"), "invalid updater binary format"},
        {offer("version", kNsis, sign_base64(*key_, keys_dir_->path(), kNsis, false, "version:0.4.0")),
         "The update was signed for version 0.4.0 but the update endpoint announced version 0.3.0. The endpoint "
         "response may have been tampered with to force installing a different release."},
    };
    // Set after the table is built: the offer is sound in itself and only its address leads to an
    // error reply.
    cases[0].update.url = server_.url("/status/404");
    cases[0].error = "`Download request failed with status: 404 Not Found`";
    for (const auto& c : cases) {
        auto r = install(c.update);
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(temp_entries().empty());
    EXPECT_TRUE(env_.launcher->launches.empty());
    // Not even "before_exit" may appear: the program prepares to end only once the package has
    // been accepted.
    EXPECT_TRUE(env_.events.empty());

    auto odd = offer("odd", kNsis);
    // A number without a registered reason phrase still gets a readable message.
    odd.url = server_.url("/status/599");
    EXPECT_EQ(install(odd).error(), "`Download request failed with status: 599 <unknown status code>`");
    odd.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/pkg/odd";
    EXPECT_EQ(install(odd).error(), "error sending request for url (" + odd.url + ")");
}

// The archive goes through the same download and verification; then one installer is picked from
// it. The cases cover the choice itself, an entry that points outside, and a damaged archive.
TEST_F(Install, FindsTheInstallerInAnArchive) {
    // An installer in a subfolder comes first in the archive, yet the one at the top level must be
    // chosen.
    const std::string zip = make_zip({{"readme.txt", "x"}, {"sub/", ""}, {"sub/other.exe", kNsis}, {"Setup.exe", kNsis}});
    ASSERT_TRUE(install(offer("a.zip", zip)).ok());
    ASSERT_EQ(env_.launcher->launches.size(), 1u);
    EXPECT_EQ(fs::path(env_.launcher->launches[0].file).filename(), "Setup.exe");
    EXPECT_EQ(env_.launcher->launches[0].parameters, "/P /UPDATE /R /ARGS");

    const std::string msi_zip = make_zip({{"Solvari.msi", kMsi}});
    ASSERT_TRUE(install(offer("b.zip", msi_zip)).ok());
    EXPECT_EQ(env_.launcher->launches[1].file, "msiexec.exe");

    // The extension is compared with its case, so .EXE does not count and the archive appears to
    // hold no installer.
    const std::string upper = make_zip({{"Setup.EXE", kNsis}, {"notes.txt", "n"}});
    auto r = install(offer("c.zip", upper));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "binary for the current target not found in the archive");

    // The update folder lies directly under the temporary folder, so this entry would land next to
    // it, at the place tested for below.
    const std::string escaping = make_zip({{"../evil.exe", kNsis}});
    auto e = install(offer("d.zip", escaping));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(), "the archive entry ../evil.exe would be written outside the update folder");
    EXPECT_FALSE(fs::exists(env_.temp.path() / "evil.exe"));

    // Begins like an archive and then breaks off. The length counts 4 leading bytes and the 10
    // characters of " truncated". Only the presence of a message is required, not its wording.
    auto broken = install(offer("e.zip", std::string("PK\x03\x04 truncated", 14)));
    ASSERT_FALSE(broken.ok());
    EXPECT_FALSE(broken.error().empty());
}

// Follows an update from the check to the start of the installer, with a space in the package's
// address. Manifest, descriptor and request must agree on one form of it.
TEST_F(Install, AnAddressThatNeedsEncodingIsDownloadedInItsNormalisedForm) {
    const std::string signature = sign_base64(*key_, keys_dir_->path(), kNsis);
    {
        std::lock_guard lock(mutex_);
        // Stored under the name with the space, because httplib decodes the path before the
        // handler sees it.
        packages_["Solvari 1.2.3.exe"] = kNsis;
    }
    server_.server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        // The flat form of a manifest, with address and signature at the top level and no
        // `platforms` object.
        res.set_content(json{{"version", "0.3.0"}, {"url", server_.url("/pkg/Solvari 1.2.3.exe")}, {"signature", signature}}.dump(),
                        "application/json");
    });
    UpdateConfig config = http_config({server_.url("/latest.json")});
    // Replaces the placeholder from http_config(), since this descriptor is really downloaded and
    // verified.
    config.pubkey = key_->pubkey_base64;
    auto found = UpdateEngine(config, env_.make()).check_for_release();
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found.value().has_value());
    EXPECT_EQ(found.value()->url, server_.url("/pkg/Solvari%201.2.3.exe"));
    auto r = install(*found.value());
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(env_.launcher->launches.size(), 1u);
    EXPECT_EQ(read_file(env_.launcher->launches[0].file), kNsis);
}

// Looks at the disk in the middle of a download. The server sends the first part, waits until it
// has been written, notes the state of the folder and only then sends the rest.
TEST_F(Install, ThePackageGoesToAPrivateFileFromItsFirstByte) {
    const std::string first = kNsis + std::string(1000, 'a');
    const std::string rest(300000, 'b');
    struct Seen {
        bool folder_private = false;
        std::uintmax_t file_size = 0;
    } seen;
    server_.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
            // httplib calls the provider again until the body is done. The first call, at offset
            // 0, sends the opening part; the next one does the looking.
            if (offset == 0) return sink.write(first.data(), first.size());
            // The first bytes are on disk before the rest is sent.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // If the file does not appear within 30 s the rest is sent all the same, so the test
            // fails on its expectations and does not hang.
            while (std::chrono::steady_clock::now() < deadline) {
                std::error_code ec;
                for (const auto& dir : fs::directory_iterator(env_.temp.path(), ec)) {
                    const auto size = fs::file_size(dir.path() / ".download", ec);
                    // A file that is missing or still shorter than the first part is looked at
                    // again on the next round.
                    if (ec || size < first.size()) continue;
                    // All permission bits are compared, so the folder passes only if its owner has
                    // full access and nobody else has any.
                    seen.folder_private = (fs::status(dir.path()).permissions() & fs::perms::all) == fs::perms::owner_all;
                    seen.file_size = size;
                }
                if (seen.file_size) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            sink.write(rest.data(), rest.size());
            sink.done();
            return true;
        });
    });
    auto d = offer("unused", first + rest);
    // The offer serves to sign the complete content; the bytes themselves come from /slow.
    d.url = server_.url("/slow");
    auto r = install(d);
    ASSERT_TRUE(r.ok()) << r.error();
    // An exact match shows that the look took place before any of the rest had arrived.
    EXPECT_EQ(seen.file_size, first.size());
    EXPECT_TRUE(seen.folder_private);
    ASSERT_EQ(env_.launcher->launches.size(), 1u);
    EXPECT_EQ(read_file(env_.launcher->launches[0].file), first + rest);
    // The installer file is all the folder holds.
    EXPECT_EQ(temp_entries().size(), 2u);
}

// The package is over 2 MiB, with the altered byte in the middle, so a check that covered only its
// beginning or end would miss the change.
TEST_F(Install, LegacySignaturesAreCheckedOverTheWholeFile) {
    const std::string big = kNsis + std::string(2 << 20, 'x');
    ASSERT_TRUE(install(offer("legacy", big, sign_base64(*key_, keys_dir_->path(), big, true))).ok());
    std::string changed = big;
    changed[big.size() / 2] = 'y';
    // The signature belongs to the unaltered content, so the single changed byte is the only
    // reason for the refusal.
    auto r = install(offer("legacy-changed", changed, sign_base64(*key_, keys_dir_->path(), big, true)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The signature verification failed");
    // The one start comes from the sound package above.
    EXPECT_EQ(env_.launcher->launches.size(), 1u);
}

// The limit must hold both when the server announces the size and when it does not. Exactly 4096
// bytes are still accepted and 4097 are refused.
TEST_F(Install, APackageOverTheLimitIsRefused) {
    // Must precede the offers, which copy the limit into their environment.
    env_.package_limit = 4096;
    const std::string fits = kNsis + std::string(4096 - kNsis.size(), 'f');
    const std::string over = fits + "!";
    server_.server.Get("/unsized", [&](const httplib::Request&, httplib::Response& res) {
        // Sent in chunks without a Content-Length, so the excess can only be noticed while the
        // bytes arrive.
        res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
            sink.write(over.data(), over.size());
            sink.done();
            return true;
        });
    });
    auto announced = offer("over", over);  // Content-Length says 4097
    auto unsized = offer("over", over);
    unsized.url = server_.url("/unsized");
    for (const auto& d : {announced, unsized}) {
        auto r = install(d);
        ASSERT_FALSE(r.ok()) << d.url;
        EXPECT_EQ(r.error(), "the update package at " + d.url + " is larger than 4096 bytes, the most an update may download");
        EXPECT_TRUE(temp_entries().empty()) << d.url;
    }
    EXPECT_TRUE(env_.launcher->launches.empty());
    ASSERT_TRUE(install(offer("fits", fits)).ok());
}

TEST_F(Install, ADownloadThatStallsEndsSayingItStalled) {
    // 1 KiB of a large package, then nothing while the connection stays open.
    std::atomic<bool> over{false};
    RawServer stalls([&](int c) {
        // Announces 1 MiB and sends little more than 1 KiB, so the transfer has really begun when
        // it stops.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + kNsis + std::string(1024, 'x');
        (void)!::write(c, head.data(), head.size());
        for (int i = 0; i < 6000 && !over; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    // Set before the offer copies it. The zero leaves the total time unlimited, so the stall rule
    // has to end the download.
    env_.download_limits = HttpLimits{std::chrono::seconds(2), std::chrono::seconds(2), std::chrono::seconds(0)};
    auto d = offer("unused", kNsis);
    d.url = stalls.url("/pkg/stalls");
    auto r = install(d);
    // Lets the server's handler finish. It comes before the assertions because a failed one leaves
    // the test at once.
    over = true;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the download stalled (under 1 KiB/s for 2 s) for url (" + d.url + ")");
    EXPECT_TRUE(temp_entries().empty());
    EXPECT_TRUE(env_.launcher->launches.empty());
}

// The exit is prepared before the installer is started. When the start fails, that preparation
// must be called off, and no exit may follow.
TEST_F(Install, AFailedStartReportsItsTextAndTheProgramRunsOn) {
    // 31 is ShellExecute's code for a file type without an associated program.
    env_.launcher->result = 31;
    auto r = install(offer("setup", kNsis));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no application is associated with the installer");
    EXPECT_EQ(env_.events, (std::vector<std::string>{"before_exit", "exit_called_off"}));
}

// The program's own arguments come after /ARGS, quoted where they contain a space, and the
// configured installer arguments follow them.
TEST_F(Install, ForwardsTheProgramsArgumentsAndTheInstallMode) {
    auto d = offer("setup", kNsis);
    // Context and environment are const inside the descriptor, so both are copied, changed and put
    // back in place of the originals.
    auto env = std::make_shared<EngineEnvironment>(*d.download->env);
    env->program_args = {"--minimized", "a b"};
    auto ctx = std::make_shared<DownloadContext>(*d.download);
    ctx->env = env;
    ctx->install_mode = InstallMode::BasicUi;
    ctx->installer_args = {"/D=C:\\Apps"};
    d.download = ctx;
    ASSERT_TRUE(install(d).ok());
    EXPECT_EQ(env_.launcher->launches[0].parameters, "/UPDATE /ARGS --minimized \"a b\" /D=C:\\Apps");
}

}  // namespace
}  // namespace solvari_lib::updater

namespace solvari_lib::updater {
namespace {

// Certificates made for the test: a CA, a server certificate for 127.0.0.1
// and one for another name, both signed by it.
struct TestCertificates {
    TempDir dir;
    fs::path ca, key, cert, other_key, other_cert;
    // Has openssl make everything in a folder of its own. The commands build on each other: the
    // authority's key and certificate must exist before the two server certificates can be signed.
    TestCertificates() {
        ca = dir / "ca.pem";
        key = dir / "server.key";
        cert = dir / "server.pem";
        other_key = dir / "other.key";
        other_cert = dir / "other.pem";
        const std::string d = quote(dir.path());
        // Throws on the first failed command, so a missing tool shows up here and not later as a
        // confusing TLS error.
        const auto ok = [](int rc) { if (rc != 0) throw std::runtime_error("openssl failed"); };
        ok(run("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=test CA' -keyout ca.key -out ca.pem"));
        // Both certificates have the same issuer and differ in the name they are valid for. Only
        // the first covers the address the test connects to.
        for (const auto& [name, san] : {std::pair{"server", "IP:127.0.0.1"}, std::pair{"other", "DNS:elsewhere.test"}}) {
            ok(run("cd " + d + " && openssl req -newkey rsa:2048 -nodes -subj '/CN=" + std::string(name) + "' -keyout " + name +
                   ".key -out " + name + ".csr"));
            // The alternative name goes into a file given to the signing step, because the signing
            // request made above does not carry one.
            write_file(dir / (std::string(name) + ".ext"), "subjectAltName=" + std::string(san) + "\nbasicConstraints=CA:FALSE\n");
            ok(run("cd " + d + " && openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " +
                   name + ".ext -out " + name + ".pem"));
        }
    }
};

// Sets or unsets an environment variable and puts the earlier state back at the end of the scope,
// including the state of not being set.
class ScopedEnv {
public:
    // No value: the variable is unset for the scope.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied before the change, because the pointer from getenv may no longer hold the old
        // value after setenv.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// Uses two TLS servers that differ only in their certificates, and a plain one that must receive
// no request. First the issuer is unknown, then it is trusted, which leaves the name and the
// redirects to decide.
TEST(ReleaseCheckTls, VerifiesTheServerAgainstTheCertificateStore) {
    TestCertificates certs;
    // What a redirect to plain http would deliver: a manifest for 9.9.9.
    LocalServer plain;
    // Counts requests on a server thread while the test's thread reads it, hence atomic.
    std::atomic<int> plain_hits{0};
    plain.server.Get("/downloads/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        ++plain_hits;
        json manifest = kManifest;
        manifest["version"] = "9.9.9";
        res.set_content(manifest.dump(), "application/json");
    });
    const auto serve = [&](httplib::SSLServer& server) {
        server.Get("/downloads/latest.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kManifest.dump(), "application/json");
        });
        server.Get("/to-https", [](const httplib::Request&, httplib::Response& res) {
            // A path without scheme and host, so the redirect stays on the same https server.
            res.set_redirect("/downloads/latest.json");
        });
        server.Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(plain.url("/downloads/latest.json"));
        });
        // Binds without listening yet, so the port is known before the thread that serves it has
        // started.
        const int port = server.bind_to_any_port("127.0.0.1");
        return port;
    };
    httplib::SSLServer good(certs.cert.c_str(), certs.key.c_str());
    httplib::SSLServer wrong_name(certs.other_cert.c_str(), certs.other_key.c_str());
    const int good_port = serve(good), wrong_port = serve(wrong_name);
    std::thread a([&] { good.listen_after_bind(); }), b([&] { wrong_name.listen_after_bind(); });
    while (!good.is_running() || !wrong_name.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    TestEnvironment env;
    const auto address = [](int port, const std::string& path) { return "https://127.0.0.1:" + std::to_string(port) + path; };
    // Unlike http_config() it does not allow plain transport, so these checks run with the rules
    // of an ordinary configuration.
    const auto check = [&](int port, const std::string& path = "/downloads/latest.json") {
        UpdateConfig c;
        c.pubkey = "k";
        c.endpoints = {address(port, path)};
        return UpdateEngine(c, env.make()).check_for_release();
    };
    {
        // The system store does not know the test's authority.
        ScopedEnv store("SSL_CERT_FILE", std::nullopt);
        auto r = check(good_port);
        ASSERT_FALSE(r.ok());
        // rfind with position 0 gives 0 only if the message starts with this text.
        EXPECT_EQ(r.error().rfind("error sending request for url (https://127.0.0.1:", 0), 0u) << r.error();
    }
    {
        // Makes the test's authority the trusted one, so that what is refused from here on has
        // another reason.
        ScopedEnv store("SSL_CERT_FILE", certs.ca.string());
        auto r = check(good_port);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value()->version, "0.2.1");
        // A trusted certificate for another name is refused all the same.
        auto other = check(wrong_port);
        ASSERT_FALSE(other.ok());
        EXPECT_EQ(other.error().rfind("error sending request for url (", 0), 0u);

        // A redirect is followed to another https address, never to plain http.
        // (EXPECT, not ASSERT: the servers' threads must be joined below.)
        auto followed = check(good_port, "/to-https");
        EXPECT_TRUE(followed.ok() && followed.value() && followed.value()->version == "0.2.1");
        auto downgraded = check(good_port, "/to-plain");
        EXPECT_FALSE(downgraded.ok());
        if (!downgraded.ok())
            EXPECT_EQ(downgraded.error(), "error following redirect for url (" + address(good_port, "/to-plain") + ")");
        // The message alone would not show whether the plain address was contacted first; the
        // count does.
        EXPECT_EQ(plain_hits, 0);
    }
    // Stopping makes listen_after_bind() return in both threads; without it the joins below would
    // wait for ever.
    good.stop();
    wrong_name.stop();
    a.join();
    b.join();
}

}  // namespace
}  // namespace solvari_lib::updater
