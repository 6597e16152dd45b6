// The update check of a large package, like for like with `minisign -V`:
// the updater's download (received over HTTP from a local server, written to
// its private file while hashed, then verified), against minisign reading and
// verifying the same file. Each run is a child process of its own, so time
// and peak memory (ru_maxrss) are measured alike; runs are interleaved.
//
//   verify_bench <package> <minisign.pub> <package.minisig> <runs> <work folder>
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
#include <filesystem>
#include <fstream>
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

struct Measure {
    double seconds;
    double cpu_seconds;  // user and system time of the child
    long peak_kib;
    int status;
};

template <class Body>
Measure in_child(Body body) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {s, cpu(usage.ru_utime) + cpu(usage.ru_stime), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

struct Spread {
    double min, median, max;
};

template <class T>
Spread spread(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return {static_cast<double>(v.front()), static_cast<double>(v[v.size() / 2]), static_cast<double>(v.back())};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <package> <minisign.pub> <package.minisig> <runs> <work folder>\n", argv[0]);
        return 2;
    }
    const char *package = argv[1], *pub = argv[2], *sig = argv[3];
    const int runs = std::max(1, std::atoi(argv[4]));
    const fs::path work = argv[5];
    const std::string pubkey = base64_encode(read_all(pub));
    const std::string signature = base64_encode(read_all(sig));
    updater_test::RawServer server([package](int c) { send_package(c, package); });

    const auto ours = [&] {
        return in_child([&] {
            EngineEnvironment env = default_engine_environment("0.2.0", {});
            env.launcher = std::make_shared<NoLaunch>();
            env.temp_dir = [&] { return work; };
            env.exit_process = [](int) {};
            auto ctx = std::make_shared<DownloadContext>();
            ctx->pubkey = pubkey;
            ctx->dangerous_insecure_transport_protocol = true;
            ctx->env = std::make_shared<const EngineEnvironment>(std::move(env));
            UpdateDescriptor d;
            d.version = "1.2.3";
            d.url = server.url("/package.exe");
            d.signature = signature;
            d.download = ctx;
            auto r = download_and_install(d, nullptr, nullptr);
            if (!r) std::fprintf(stderr, "updater: %s\n", r.error().c_str());
            return r ? 0 : 1;
        });
    };
    const auto tool = [&] {
        return in_child([&] {
            execlp("minisign", "minisign", "-V", "-q", "-p", pub, "-x", sig, "-m", package, static_cast<char*>(nullptr));
            return 127;
        });
    };
    const auto clear_work = [&] {
        for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    };

    // One warm-up of each, then the interleaved runs.
    ours();
    clear_work();
    tool();
    std::vector<double> our_s, tool_s, our_cpu, tool_cpu;
    std::vector<long> our_kib, tool_kib;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        const Measure a = ours();
        clear_work();
        const Measure b = tool();
        failures += (a.status != 0) + (b.status != 0);
        our_s.push_back(a.seconds);
        our_cpu.push_back(a.cpu_seconds);
        tool_cpu.push_back(b.cpu_seconds);
        our_kib.push_back(a.peak_kib);
        tool_s.push_back(b.seconds);
        tool_kib.push_back(b.peak_kib);
    }
    const Spread ot = spread(our_s), tt = spread(tool_s), om = spread(our_kib), tm = spread(tool_kib),
                 oc = spread(our_cpu), tc = spread(tool_cpu);
    const auto line = [](const char* what, const Spread& t, const Spread& c, const Spread& m) {
        std::printf("%-36s time s %.3f/%.3f/%.3f  cpu s %.3f/%.3f/%.3f  peak MiB %.1f/%.1f/%.1f (min/median/max)\n", what,
                    t.min, t.median, t.max, c.min, c.median, c.max, m.min / 1024, m.median / 1024, m.max / 1024);
    };
    line("updater check, received over HTTP:", ot, oc, om);
    line("minisign -V, reading the file:", tt, tc, tm);
    std::printf("ratio of medians: time %.2fx (goal <= 1.20x), peak %+.1f MiB (goal <= +16 MiB); runs %d, failures %d\n",
                ot.median / tt.median, (om.median - tm.median) / 1024, runs, failures);
    return failures == 0 ? 0 : 1;
}
