// orvel: the command-line tool. It speaks to the running app over the control socket.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0)) {
        std::printf("orvel 0.1.0\n");
        return 0;
    }
    std::fprintf(stderr, "usage: orvel <verb> [arguments]\n");
    return 2;
}
