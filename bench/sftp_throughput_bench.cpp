// Our SFTP download and upload of a 256 MiB file over loopback against OpenSSH's sftp client,
// side by side in one run: both talk to a private sshd (tests/peers/sshd.sh) with the same file
// and the cipher our session negotiated. Each client runs three times per direction, taking
// turns; the medians are compared, login included on both sides. Exits 1 when either ratio is
// below 0.9. Run by hand as root (the peer's sshd switches users); never by the test command.
#include "qx.h"
#include "ssh/sshdial.h"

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
constexpr int kRuns = 3;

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

double mbps(double seconds) { return double(kSize) / (1024.0 * 1024.0) / seconds; }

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

    // The cipher our sessions negotiate, from one dial with the same algorithm lists.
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
    if (cipher.empty()) {
        std::fprintf(stderr, "could not sign in to the sshd peer\n");
        return 2;
    }

    // The file, in a folder of the sign-in user's home; random bytes so nothing can shortcut.
    const std::string remoteDir = "/home/" + user + "/orvel-bench-" + std::to_string(::getpid());
    ::mkdir(remoteDir.c_str(), 0755);
    const std::string remote = remoteDir + "/file.bin";
    {
        std::ofstream out(remote, std::ios::binary);
        std::mt19937_64 rng(42);
        std::vector<uint64_t> block(1 << 17);
        for (int64_t done = 0; done < kSize; done += int64_t(block.size() * 8)) {
            for (auto& w : block) w = rng();
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
        }
    }
    std::system(("chown -R " + user + " '" + remoteDir + "'").c_str());
    const std::string local = state + "/local.bin";
    const std::string uploaded = remoteDir + "/up.bin";

    auto ours = [&](bool download) {
        const auto t0 = Clock::now();
        char* openText = QXXferSFTPOpen(host.c_str(), user.c_str(), password.c_str(), "", "", pin.c_str(), port, 30);
        const auto open = nlohmann::json::parse(openText);
        std::free(openText);
        if (!open.value("ok", false)) {
            std::fprintf(stderr, "open failed: %s\n", open.dump().c_str());
            std::exit(2);
        }
        const int64_t h = open["handle"];
        char* r = download ? QXXferDownload(h, remote.c_str(), local.c_str()) : QXXferUpload(h, local.c_str(), uploaded.c_str());
        const auto j = nlohmann::json::parse(r);
        std::free(r);
        QXXferClose(h);
        if (j.value("bytes", int64_t(0)) != kSize) {
            std::fprintf(stderr, "transfer failed: %s\n", j.dump().c_str());
            std::exit(2);
        }
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const std::string batch = state + "/batch";
    auto openssh = [&](bool download) {
        {
            std::ofstream b(batch);
            b << (download ? "get " + remote + " " + local : "put " + local + " " + uploaded) << "\n";
        }
        const std::string cmd = "sftp -q -b '" + batch + "' -c " + cipher + " -P " + std::to_string(port) + " -i '" +
                                env["cert_key"] + "' -o CertificateFile='" + env["cert"] +
                                "' -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes " +
                                user + "@" + host + " >/dev/null";
        const auto t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "OpenSSH's sftp failed\n");
            std::exit(2);
        }
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };

    std::vector<double> oursDown, theirsDown, oursUp, theirsUp;
    for (int i = 0; i < kRuns; ++i) {
        oursDown.push_back(ours(true));
        theirsDown.push_back(openssh(true));
    }
    for (int i = 0; i < kRuns; ++i) {
        oursUp.push_back(ours(false));
        theirsUp.push_back(openssh(false));
    }
    const double down = mbps(median(oursDown)) / mbps(median(theirsDown));
    const double up = mbps(median(oursUp)) / mbps(median(theirsUp));
    std::printf("cipher %s, 256 MiB, median of %d runs, login included\n", cipher.c_str(), kRuns);
    std::printf("download: ours %.1f MiB/s, OpenSSH sftp %.1f MiB/s, ratio %.2f\n", mbps(median(oursDown)),
                mbps(median(theirsDown)), down);
    std::printf("upload:   ours %.1f MiB/s, OpenSSH sftp %.1f MiB/s, ratio %.2f\n", mbps(median(oursUp)),
                mbps(median(theirsUp)), up);

    std::system(("rm -rf '" + remoteDir + "'").c_str());
    std::system(("'" + peer + "' stop '" + state + "/sshd' >/dev/null").c_str());
    std::system(("rm -rf '" + state + "'").c_str());
    return down >= 0.9 && up >= 0.9 ? 0 : 1;
}
