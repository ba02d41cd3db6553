// One QXGitStatus in a process of its own, as a user's first status after the tab opens is:
// git_status_compare times it beside `git status` started the same way. Exits 0 only on a
// status that answered ok.
#include "qx.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    char* reply = QXGitStatus(argv[1]);
    const bool ok = reply && std::strstr(reply, "\"ok\":true") != nullptr;
    std::free(reply);
    return ok ? 0 : 1;
}
