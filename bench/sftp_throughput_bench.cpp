// Our SFTP download and upload of a 256 MiB file, and download of a 1 GiB one, over loopback
// against OpenSSH's sftp client, both timed from outside as whole runs: ours from the open
// (with its sign-in) through the transfer to the close, and `sftp -b` as a process, with the
// same cipher (aes128-gcm@openssh.com), against a private sshd (tests/peers/sshd.sh). The two
// take turns for seven rounds per direction at 256 MiB and five at 1 GiB; each round's ratio
// (our time over OpenSSH's) is taken, and the median of them is printed with its goal. Exits 1
// when a ratio misses its goal. Run by hand as root (the peer's sshd switches users); never by
// the test command.
#include "qx.h"
#include "ssh/sshdial.h"

#include "BenchReport.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
constexpr double kDownloadGoal = 1.11;
constexpr double kUploadGoal = 1.11;
constexpr double kLargeDownloadGoal = 1.11;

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

int main() {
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

    // Our whole run: open (with its sign-in), one transfer, close.
    auto ours = [&](bool download, bool large = false) {
        const auto t0 = Clock::now();
        char* openText = QXXferSFTPOpen(host.c_str(), user.c_str(), password.c_str(), "", "", pin.c_str(), port, 30);
        const auto open = nlohmann::json::parse(openText);
        std::free(openText);
        if (!open.value("ok", false)) {
            std::fprintf(stderr, "open failed: %s\n", open.dump().c_str());
            std::exit(2);
        }
        const int64_t h = open["handle"];
        char* r = large      ? QXXferDownload(h, remoteLarge.c_str(), localLarge.c_str())
                  : download ? QXXferDownload(h, remote.c_str(), local.c_str())
                             : QXXferUpload(h, local.c_str(), uploaded.c_str());
        const auto j = nlohmann::json::parse(r);
        std::free(r);
        QXXferClose(h);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (j.value("bytes", int64_t(0)) != (large ? kLargeSize : kSize)) {
            std::fprintf(stderr, "transfer failed: %s\n", j.dump().c_str());
            std::exit(2);
        }
        return seconds;
    };
    const std::string batch = state + "/batch";
    auto openssh = [&](bool download, bool large = false) {
        {
            std::ofstream b(batch);
            b << (large      ? "get " + remoteLarge + " " + localLarge
                  : download ? "get " + remote + " " + local
                             : "put " + local + " " + uploaded)
              << "\n";
        }
        const std::string cmd = "sftp -q -b '" + batch + "' -c " + std::string(kCipher) + " -P " +
                                std::to_string(port) + " -i '" + env["cert_key"] + "' -o CertificateFile='" +
                                env["cert"] +
                                "' -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes " +
                                user + "@" + host + " >/dev/null";
        const auto t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "OpenSSH's sftp failed\n");
            std::exit(2);
        }
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };

    // Taking turns, the first of each round alternating, so a warm or cold cache favours neither.
    std::vector<double> oursDown, theirsDown, oursUp, theirsUp;
    for (const bool download : {true, false}) {
        auto& o = download ? oursDown : oursUp;
        auto& t = download ? theirsDown : theirsUp;
        for (int i = 0; i < kRounds; ++i) {
            if (i % 2 == 0) {
                o.push_back(ours(download));
                t.push_back(openssh(download));
            } else {
                t.push_back(openssh(download));
                o.push_back(ours(download));
            }
        }
    }
    // The 1 GiB download, after the upload (which sends the 256 MiB file downloaded before).
    std::vector<double> oursLarge, theirsLarge;
    for (int i = 0; i < kLargeRounds; ++i) {
        if (i % 2 == 0) {
            oursLarge.push_back(ours(true, true));
            theirsLarge.push_back(openssh(true, true));
        } else {
            theirsLarge.push_back(openssh(true, true));
            oursLarge.push_back(ours(true, true));
        }
    }
    // The median of the rounds' ratios, each round's two runs next to each other.
    const double large = bench::medianOf(bench::ratios(oursLarge, theirsLarge));
    const double down = bench::medianOf(bench::ratios(oursDown, theirsDown));
    const double up = bench::medianOf(bench::ratios(oursUp, theirsUp));
    std::printf("cipher %s, 256 MiB, medians of %d rounds, each a whole run with its sign-in\n", cipher.c_str(),
                kRounds);
    std::printf(
        "download: ours %.2f s (%.1f MiB/s), OpenSSH sftp %.2f s (%.1f MiB/s): %.2fx OpenSSH's time, goal <= %.2f%s\n",
        median(oursDown), mbps(median(oursDown)), median(theirsDown), mbps(median(theirsDown)), down, kDownloadGoal,
        down <= kDownloadGoal ? "  met" : "  MISSED");
    std::printf(
        "upload:   ours %.2f s (%.1f MiB/s), OpenSSH sftp %.2f s (%.1f MiB/s): %.2fx OpenSSH's time, goal <= %.2f%s\n",
        median(oursUp), mbps(median(oursUp)), median(theirsUp), mbps(median(theirsUp)), up, kUploadGoal,
        up <= kUploadGoal ? "  met" : "  MISSED");
    std::printf("1 GiB download, medians of %d rounds: ours %.2f s (%.1f MiB/s), OpenSSH sftp %.2f s (%.1f MiB/s): "
                "%.2fx OpenSSH's time, goal <= %.2f%s\n",
                kLargeRounds, median(oursLarge), mbps(median(oursLarge), kLargeSize), median(theirsLarge),
                mbps(median(theirsLarge), kLargeSize), large, kLargeDownloadGoal,
                large <= kLargeDownloadGoal ? "  met" : "  MISSED");

    bench::tableRow("sftp 256 MiB download (whole run with sign-in)", bench::format("%.2f s", median(oursDown)),
                    bench::format("OpenSSH sftp %.2f s", median(theirsDown)), bench::ratios(oursDown, theirsDown),
                    bench::format("ratio <= %.2f", kDownloadGoal), down <= kDownloadGoal);
    bench::tableRow("sftp 256 MiB upload (whole run with sign-in)", bench::format("%.2f s", median(oursUp)),
                    bench::format("OpenSSH sftp %.2f s", median(theirsUp)), bench::ratios(oursUp, theirsUp),
                    bench::format("ratio <= %.2f", kUploadGoal), up <= kUploadGoal);
    bench::tableRow("sftp 1 GiB download (whole run with sign-in)", bench::format("%.2f s", median(oursLarge)),
                    bench::format("OpenSSH sftp %.2f s", median(theirsLarge)), bench::ratios(oursLarge, theirsLarge),
                    bench::format("ratio <= %.2f", kLargeDownloadGoal), large <= kLargeDownloadGoal);
    const bool met = down <= kDownloadGoal && up <= kUploadGoal && large <= kLargeDownloadGoal;
    std::printf("%s\n", met ? "goals met" : "a goal was MISSED");

    std::system(("rm -rf '" + remoteDir + "'").c_str());
    std::system(("'" + peer + "' stop '" + state + "/sshd' >/dev/null").c_str());
    std::system(("rm -rf '" + state + "'").c_str());
    return met ? 0 : 1;
}
