// Verifying a large update package: the updater's check (the package held
// whole in memory, as the download holds it) against `minisign -V` on the
// same file, each in a child process so that time and peak memory are
// measured alike.
//
//   verify_bench <package> <minisign.pub> <package.minisig>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "updater/base64.hpp"
#include "updater/minisign.hpp"

namespace {

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

struct Measure {
    double seconds;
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
    return {s, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <package> <minisign.pub> <package.minisig>\n", argv[0]);
        return 2;
    }
    const char *package = argv[1], *pub = argv[2], *sig = argv[3];
    const std::string pubkey = solvari_lib::updater::base64_encode(read_all(pub));
    const std::string signature = solvari_lib::updater::base64_encode(read_all(sig));

    const auto ours = in_child([&] {
        const std::string bytes = read_all(package);
        const auto start = std::chrono::steady_clock::now();
        auto r = solvari_lib::updater::verify_update_signature(bytes, pubkey, signature, "1.2.3", false);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("updater check, package already in memory: %.3f s\n", s);
        std::fflush(stdout);
        if (!r) std::fprintf(stderr, "updater: %s\n", r.error().c_str());
        return r ? 0 : 1;
    });
    const auto tool = in_child([&] {
        execlp("minisign", "minisign", "-V", "-q", "-p", pub, "-x", sig, "-m", package, static_cast<char*>(nullptr));
        return 127;
    });
    std::printf("updater check, loading included: %.3f s, peak %ld MiB, exit %d\n", ours.seconds, ours.peak_kib / 1024, ours.status);
    std::printf("minisign -V (streams the file): %.3f s, peak %ld MiB, exit %d\n", tool.seconds, tool.peak_kib / 1024, tool.status);
    return ours.status == 0 && tool.status == 0 ? 0 : 1;
}
