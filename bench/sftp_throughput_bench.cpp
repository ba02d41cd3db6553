// Our SFTP download and upload of a 256 MiB file and of a 1 GiB one, over loopback against
// OpenSSH's sftp client, both timed from outside as whole runs: ours from the open (with its
// sign-in) through the transfer to the close, and `sftp -b` as a process, with the same cipher
// (aes128-gcm@openssh.com), against a private sshd (tests/peers/sshd.sh). The two take turns
// for seven rounds per direction at 256 MiB and five at 1 GiB; each round's ratio (our time over
// OpenSSH's) is taken, and the median of them is printed with its goal. Both sign in with the
// same certificate key: a password would cost the server its hashing (about 0.1 s here) on our
// side only. Memory: the most our process's resident set rose above its idle figure during a
// transfer (the peak is reset before each), beside the peak of OpenSSH's sftp process (with its
// ssh) as the small peak_rss process sees it. Each run starts with no file at its target (removed
// before the clock starts): OpenSSH's sftp writes over a local file in place, ours writes a
// sibling and renames it over the old file, which frees the old file's blocks on the way (about a
// second for 1 GiB on this disk), so without it each side would pay for the other's file.
// Arguments pick cases by name ("1 GiB download"); none runs them all. Exits 1 when a goal is
// missed. Run by hand as root (the peer's sshd switches users); never by the test command.
#include "BenchHome.h"
#include "qx.h"
#include "ssh/sshdial.h"

#include "BenchProcess.h"
#include "BenchReport.h"

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kSize = 256LL * 1024 * 1024;
constexpr int64_t kLargeSize = 1024LL * 1024 * 1024;
constexpr int kRounds = 7;
constexpr int kLargeRounds = 5;
constexpr const char* kCipher = "aes128-gcm@openssh.com";
// Our time over OpenSSH's, at most.
constexpr double kGoal = 1.0;
// What a transfer may add to the idle process's resident set, at most.
constexpr long kMemoryGoalKb = 32 * 1024;

std::string run(const std::string& cmd) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> readEnv(const std::string& path) {
    std::map<std::string, std::string> env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    return env;
}

std::string fingerprint(const std::string& pub) {
    const std::string out = run("ssh-keygen -E sha256 -lf '" + pub + "'");
    const size_t at = out.find("SHA256:");
    if (at == std::string::npos) return {};
    std::string b64 = out.substr(at + 7, out.find(' ', at) - at - 7);
    while (b64.size() % 4) b64 += '=';
    const std::string hex = run("printf %s '" + b64 + "' | base64 -d | od -An -tx1 | tr -d ' \\n'");
    return hex;
}

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double mbps(double seconds, int64_t size = kSize) { return double(size) / (1024.0 * 1024.0) / seconds; }

// Random bytes, so nothing can shortcut.
void writeRandom(const std::string& path, int64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(42);
    std::vector<uint64_t> block(1 << 17);
    for (int64_t done = 0; done < size; done += int64_t(block.size() * 8)) {
        for (auto& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    if (::geteuid() != 0) {
        std::fprintf(stderr, "run as root: the sshd peer switches users\n");
        return 2;
    }
    const std::string source = ORVEL_SOURCE_DIR;
    char stateTemplate[] = "/tmp/orvel-sftp-bench-XXXXXX";
    const std::string state = ::mkdtemp(stateTemplate);
    const std::string peer = source + "/tests/peers/sshd.sh";
    if (std::system(("'" + peer + "' start '" + state + "/sshd' >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "the sshd peer did not start\n");
        return 2;
    }
    auto env = readEnv(state + "/sshd/env");
    const std::string host = env["host"], user = env["user"], password = env["password"];
    const int port = std::atoi(env["port"].c_str());
    const std::string pin = "ssh-ed25519:" + fingerprint(env["host_ed25519"]);
    // The key OpenSSH's sftp signs in with, its certificate on the line after it.
    const std::string certKey = readText(env["cert_key"]) + "\n" + readText(env["cert"]);

    // The cipher our sessions negotiate, from one dial with the same algorithm lists: OpenSSH
    // is asked for the same one.
    std::string cipher;
    {
        qx::ssh::DialRequest d;
        d.host = host;
        d.port = port;
        d.user = user;
        d.password = password;
        d.pinSpec = pin;
        auto dialed = qx::ssh::sshDial(d);
        if (dialed.ok()) {
            auto lock = dialed.client->lock();
            if (const char* c = lock ? ssh_get_cipher_out(lock.session()) : nullptr) cipher = c;
        }
    }
    if (cipher != kCipher) {
        std::fprintf(stderr, "our session did not negotiate %s (%s)\n", kCipher,
                     cipher.empty() ? "could not sign in" : cipher.c_str());
        return 2;
    }

    // The files, in a folder of the sign-in user's home.
    const std::string remoteDir = "/home/" + user + "/orvel-bench-" + std::to_string(::getpid());
    ::mkdir(remoteDir.c_str(), 0755);
    const std::string remote = remoteDir + "/file.bin";
    const std::string remoteLarge = remoteDir + "/large.bin";
    writeRandom(remote, kSize);
    writeRandom(remoteLarge, kLargeSize);
    std::system(("chown -R " + user + " '" + remoteDir + "'").c_str());
    const std::string local = state + "/local.bin";
    const std::string localLarge = state + "/large.bin";
    const std::string uploaded = remoteDir + "/up.bin";
    // Uploads send what the downloads before them fetched; picked alone they send a copy.
    if (argc > 1) {
        writeRandom(local, kSize);
        writeRandom(localLarge, kLargeSize);
    }

    struct Case {
        const char* name;
        bool download;
        int64_t size;
        int rounds;
    };
    // The uploads send what the downloads before them fetched.
    const Case cases[] = {{"256 MiB download", true, kSize, kRounds},
                          {"256 MiB upload", false, kSize, kRounds},
                          {"1 GiB download", true, kLargeSize, kLargeRounds},
                          {"1 GiB upload", false, kLargeSize, kLargeRounds}};
    auto paths = [&](const Case& c) {
        const bool large = c.size == kLargeSize;
        const std::string& l = large ? localLarge : local;
        const std::string r = c.download ? (large ? remoteLarge : remote) : uploaded;
        return std::pair<std::string, std::string>(l, r);
    };

    long oursAboveKb = 0, theirsPeakKb = 0;
    double oursCpu = 0;  // this case's processor seconds (user and system, all threads), summed
    auto cpuSeconds = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    // Our whole run: open (with its sign-in), one transfer, close.
    auto ours = [&](const Case& c) {
        const auto [l, r] = paths(c);
        ::unlink((c.download ? l : r).c_str());
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const long idleKb = statusKb("VmRSS");
        const double cpu0 = cpuSeconds();
        const auto t0 = Clock::now();
        char* openText = QXXferSFTPOpen(host.c_str(), user.c_str(), "", certKey.c_str(), "", pin.c_str(), port, 30);
        const auto open = nlohmann::json::parse(openText);
        std::free(openText);
        if (!open.value("ok", false)) {
            std::fprintf(stderr, "open failed: %s\n", open.dump().c_str());
            std::exit(2);
        }
        const int64_t h = open["handle"];
        char* text = c.download ? QXXferDownload(h, r.c_str(), l.c_str()) : QXXferUpload(h, l.c_str(), r.c_str());
        const auto j = nlohmann::json::parse(text);
        std::free(text);
        QXXferClose(h);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        oursCpu += cpuSeconds() - cpu0;
        oursAboveKb = std::max(oursAboveKb, statusKb("VmHWM") - idleKb);
        if (j.value("bytes", int64_t(0)) != c.size) {
            std::fprintf(stderr, "transfer failed: %s\n", j.dump().c_str());
            std::exit(2);
        }
        return seconds;
    };
    const std::string batch = state + "/batch";
    auto openssh = [&](const Case& c) {
        const auto [l, r] = paths(c);
        ::unlink((c.download ? l : r).c_str());
        std::ofstream(batch) << (c.download ? "get " + r + " " + l : "put " + l + " " + r) << "\n";
        const std::vector<std::string> args = {"sftp",
                                               "-q",
                                               "-b",
                                               batch,
                                               "-c",
                                               kCipher,
                                               "-P",
                                               std::to_string(port),
                                               "-i",
                                               env["cert_key"],
                                               "-o",
                                               "CertificateFile=" + env["cert"],
                                               "-o",
                                               "StrictHostKeyChecking=no",
                                               "-o",
                                               "UserKnownHostsFile=/dev/null",
                                               "-o",
                                               "BatchMode=yes",
                                               user + "@" + host};
        const auto t0 = Clock::now();
        const bench::Measured m = bench::measured(ORVEL_PEAK_RSS, args);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (m.status != 0) {
            std::fprintf(stderr, "OpenSSH's sftp failed\n");
            std::exit(2);
        }
        theirsPeakKb = std::max(theirsPeakKb, m.peakKb);
        return seconds;
    };

    bool met = true;
    std::printf("cipher %s, medians of the rounds, each a whole run with its sign-in\n", cipher.c_str());
    for (const Case& c : cases) {
        // Names on the command line pick the cases whose names hold them ("1 GiB download").
        if (argc > 1 && std::none_of(argv + 1, argv + argc, [&](const char* a) { return std::strstr(c.name, a); }))
            continue;
        // Taking turns, the first of each round alternating, so a warm or cold cache favours neither.
        std::vector<double> o, t;
        oursCpu = 0;
        for (int i = 0; i < c.rounds; ++i) {
            if (i % 2 == 0) {
                o.push_back(ours(c));
                t.push_back(openssh(c));
            } else {
                t.push_back(openssh(c));
                o.push_back(ours(c));
            }
        }
        // The median of the rounds' ratios, each round's two runs next to each other.
        const double ratio = bench::medianOf(bench::ratios(o, t));
        std::printf("%s, %d rounds: ours %.2f s (%.1f MiB/s, %.2f s of processor a run), OpenSSH sftp %.2f s "
                    "(%.1f MiB/s): %.2fx OpenSSH's time, goal <= %.2f%s\n",
                    c.name, c.rounds, median(o), mbps(median(o), c.size), oursCpu / c.rounds, median(t),
                    mbps(median(t), c.size), ratio, kGoal, ratio <= kGoal ? "  met" : "  MISSED");
        met = bench::tableRow(bench::format("sftp %s (whole run with sign-in)", c.name),
                              bench::format("%.2f s", median(o)), bench::format("OpenSSH sftp %.2f s", median(t)),
                              bench::ratios(o, t), bench::format("ratio <= %.2f", kGoal), ratio <= kGoal) &&
              met;
    }
    const bool memoryMet = oursAboveKb <= kMemoryGoalKb;
    std::printf("memory: ours at most %.1f MiB above the idle process, OpenSSH sftp's peak %.1f MiB: goal <= %ld "
                "MiB above idle%s\n",
                double(oursAboveKb) / 1024, double(theirsPeakKb) / 1024, kMemoryGoalKb / 1024,
                memoryMet ? "  met" : "  MISSED");
    met = bench::tableRow("sftp transfers: peak RSS above the idle process",
                          bench::format("%.1f MiB", double(oursAboveKb) / 1024),
                          bench::format("OpenSSH sftp peak %.1f MiB", double(theirsPeakKb) / 1024), {},
                          bench::format("<= %ld MiB", kMemoryGoalKb / 1024), memoryMet) &&
          met;
    std::printf("%s\n", met ? "goals met" : "a goal was MISSED");

    std::system(("rm -rf '" + remoteDir + "'").c_str());
    std::system(("'" + peer + "' stop '" + state + "/sshd' >/dev/null").c_str());
    std::system(("rm -rf '" + state + "'").c_str());
    return met ? 0 : 1;
}
