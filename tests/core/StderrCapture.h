// Collects what the process writes to file descriptor 2, from every thread, until finish().
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace coretest {

// The constructor points descriptor 2 at an unnamed temporary file and finish() points it back.
// The destructor calls finish() as well, so the redirect ends with the scope at the latest.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        file_ = std::tmpfile();
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture() { finish(); }

    std::string finish() {
        // A null file_ marks a finished capture, so a later call returns the same text again.
        if (!file_) return text_;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        // The duplicated descriptor shares this file's offset, which the captured writes have
        // moved to the end.
        std::rewind(file_);
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
        std::fclose(file_);
        file_ = nullptr;
        return text_;
    }

private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
    std::string text_;
};

}  // namespace coretest
