// The update check of a large package, like for like with what a user would
// do by hand: the updater's download and check (received over HTTP from a
// local server, written to its private file, then verified) against the same
// download by `curl` into a file followed by `minisign -V` on that file.
// Every run is a process of its own (curl and minisign one after the other
// count as one run), so time, CPU and peak memory (ru_maxrss) are measured
// alike; runs are interleaved. Another build's bench program, given as
// `before`, is run the same way beside them: the figures of older code come
// from the same machine in the same minutes.
//
//   verify_bench compare <package> <minisign.pub> <package.minisig> <runs> <work folder> [before]
//   verify_bench once <url> <minisign.pub> <package.minisig> <work folder>   (one download and check)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "updater/base64.hpp"
#include "updater/engine.hpp"
#include "../../tests/updater/raw_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace solvari_lib::updater;

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A plain head, then the package through sendfile.
void send_package(int connection, const char* package) {
    const int file = ::open(package, O_RDONLY | O_CLOEXEC);
    struct stat st{};
    ::fstat(file, &st);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
    (void)!::write(connection, head.data(), head.size());
    off_t offset = 0;
    while (offset < st.st_size)
        if (::sendfile(connection, file, &offset, static_cast<size_t>(st.st_size - offset)) <= 0) break;
    ::close(file);
}

class NoLaunch : public solvari::platform::InstallerLauncher {
public:
    long shell_execute(const std::string&, const std::string&, const std::string&, int) override { return 42; }
};

// One download and check by the updater, as the program makes it.
int download_and_check(const char* url, const char* pub, const char* sig, const fs::path& work) {
    EngineEnvironment env = default_engine_environment("0.2.0", {});
    env.launcher = std::make_shared<NoLaunch>();
    env.temp_dir = [&] { return work; };
    env.exit_process = [](int) {};
    auto ctx = std::make_shared<DownloadContext>();
    ctx->pubkey = base64_encode(read_all(pub));
    ctx->dangerous_insecure_transport_protocol = true;
    ctx->env = std::make_shared<const EngineEnvironment>(std::move(env));
    UpdateDescriptor d;
    d.version = "1.2.3";
    d.url = url;
    d.signature = base64_encode(read_all(sig));
    d.download = ctx;
    auto r = download_and_install(d, nullptr, nullptr);
    if (!r) std::fprintf(stderr, "updater: %s\n", r.error().c_str());
    return r ? 0 : 1;
}

struct Measure {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of the children
    long peak_kib = 0;
    bool ok = true;
};

// The commands one after the other, each a child process; stops at a failure.
Measure run_commands(const std::vector<std::vector<std::string>>& commands) {
    Measure m;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& command : commands) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        m.cpu_seconds += cpu(usage.ru_utime) + cpu(usage.ru_stime);
        m.peak_kib = std::max(m.peak_kib, usage.ru_maxrss);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            m.ok = false;
            break;
        }
    }
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return m;
}

struct Spread {
    double min, median, max;
};

template <class T>
Spread spread(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return {static_cast<double>(v.front()), static_cast<double>(v[v.size() / 2]), static_cast<double>(v.back())};
}

struct Series {
    const char* what;
    std::vector<std::vector<std::string>> commands;
    std::vector<double> seconds, cpu;
    std::vector<long> kib;
    int failures = 0;

    void run(const std::function<void()>& clear) {
        const Measure m = run_commands(commands);
        clear();
        seconds.push_back(m.seconds);
        cpu.push_back(m.cpu_seconds);
        kib.push_back(m.peak_kib);
        failures += !m.ok;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "once") == 0) return download_and_check(argv[2], argv[3], argv[4], argv[5]);
    if ((argc != 7 && argc != 8) || std::strcmp(argv[1], "compare") != 0) {
        std::fprintf(stderr,
                     "usage: %s compare <package> <minisign.pub> <package.minisig> <runs> <work folder> [before]\n"
                     "       %s once <url> <minisign.pub> <package.minisig> <work folder>\n",
                     argv[0], argv[0]);
        return 2;
    }
    const char *package = argv[2], *pub = argv[3], *sig = argv[4];
    const int runs = std::max(1, std::atoi(argv[5]));
    const fs::path work = argv[6];
    const fs::path downloads = work / "downloads";
    fs::create_directories(downloads);
    updater_test::RawServer server([package](int c) { send_package(c, package); });
    const std::string url = server.url("/package.exe"), received = (work / "curl-package.exe").string();
    const std::string self = fs::canonical("/proc/self/exe").string();

    std::vector<Series> series;
    series.push_back({"updater download and check:", {{self, "once", url, pub, sig, downloads.string()}}});
    if (argc == 8)
        series.push_back({"the same, code before:", {{argv[7], "once", url, pub, sig, downloads.string()}}});
    series.push_back({"curl -o file, then minisign -V:",
                      {{"curl", "-sS", "--fail", "-o", received, url}, {"minisign", "-V", "-q", "-p", pub, "-x", sig, "-m", received}}});
    const auto clear = [&] {
        for (const auto& e : fs::directory_iterator(downloads)) fs::remove_all(e.path());
        fs::remove(received);
    };

    // One warm-up of each, then the interleaved runs.
    for (auto& s : series) {
        s.run(clear);
        s.seconds.clear(), s.cpu.clear(), s.kib.clear();
    }
    for (int i = 0; i < runs; ++i)
        for (auto& s : series) s.run(clear);

    int failures = 0;
    for (const auto& s : series) {
        const Spread t = spread(s.seconds), c = spread(s.cpu), m = spread(s.kib);
        std::printf("%-34s time s %.3f/%.3f/%.3f  cpu s %.3f/%.3f/%.3f  peak MiB %.1f/%.1f/%.1f (min/median/max)\n", s.what,
                    t.min, t.median, t.max, c.min, c.median, c.max, m.min / 1024, m.median / 1024, m.max / 1024);
        failures += s.failures;
    }
    // On a busy machine the wall time is mostly waiting for a core: the CPU
    // time tells the work done, the wall time what a user waits.
    const Series& tool = series.back();
    const double tool_s = spread(tool.seconds).median, tool_cpu = spread(tool.cpu).median,
                 tool_kib = spread(tool.kib).median;
    // A failed run is over sooner than a whole download: no ratio from it.
    if (failures > 0) {
        std::printf("runs %d, failures %d: no ratio\n", runs, failures);
        return 1;
    }
    for (size_t i = 0; i + 1 < series.size(); ++i)
        std::printf("ratio of medians, %s time %.2fx (goal <= 1.20x), cpu %.2fx, peak %+.1f MiB (goal <= +16 MiB)\n",
                    i == 0 ? "updater" : "before ", spread(series[i].seconds).median / tool_s,
                    spread(series[i].cpu).median / tool_cpu, (spread(series[i].kib).median - tool_kib) / 1024);
    std::printf("runs %d, failures %d\n", runs, failures);
    return failures == 0 ? 0 : 1;
}
