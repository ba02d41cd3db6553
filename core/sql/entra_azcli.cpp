#include "sql/entra_azcli.h"

#include "jsonbound.h"
#include "text.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace qx::sql::entra {

namespace {

// az prints a small JSON object; its error text is a few lines.
constexpr size_t kAzOutputLimit = 256 * 1024;

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void closeEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

Result<std::string> azureCliToken(Context& ctx, const std::string& scope, const std::string& tenant,
                                  std::chrono::milliseconds limit) {
    if (ctx.cancelled()) return ctx.error();
    Pipe out, err;
    if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)
        return Error::fromErrno(errno, "pipe", "az");
    SpawnActions sa;
    posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&sa.actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&sa.actions, err.fd[1], 2);

    std::vector<std::string> args = {"az", "account", "get-access-token", "--scope", scope};
    if (!tenant.empty()) {
        args.push_back("--tenant");
        args.push_back(tenant);
    }
    args.push_back("--output");
    args.push_back("json");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "az", &sa.actions, nullptr, argv.data(), environ);
    if (rc == ENOENT) return Error("exec: \"az\": executable file not found in $PATH");
    if (rc != 0) return Error::fromErrno(rc, "exec", "az");
    out.closeEnd(1);
    err.closeEnd(1);

    std::string stdoutText, stderrText;
    const auto until = Clock::now() + limit;
    bool ended = false, overflow = false;
    int open = 2;
    while (open > 0) {
        if (ctx.cancelled() || Clock::now() >= until) {
            ended = true;
            break;
        }
        pollfd p[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
        const int r = ::poll(p, 2, 100);
        if (r < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            std::string& into = i == 0 ? stdoutText : stderrText;
            if (n <= 0) {
                (i == 0 ? out : err).closeEnd(0);
                --open;
                continue;
            }
            into.append(buf, static_cast<size_t>(n));
            if (into.size() > kAzOutputLimit) {
                overflow = true;
                open = 0;
                break;
            }
        }
    }
    if (ended || overflow) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (ctx.cancelled()) return ctx.error();
    if (ended) return Error("the Azure CLI did not answer in time", 0, Cause::Timeout);
    if (overflow) return Error("the Azure CLI printed more than expected");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string why(text::trimSpace(stderrText));
        if (why.size() > 1000) why.resize(1000);
        if (why.empty()) why = "the Azure CLI failed without saying why";
        return Error(why);
    }
    const auto reply = jsonbound::parse(stdoutText);
    if (reply.is_object())
        if (const auto it = reply.find("accessToken");
            it != reply.end() && it->is_string() && !it->get<std::string>().empty())
            return it->get<std::string>();
    return Error("the Azure CLI gave no access token");
}

}  // namespace qx::sql::entra
