/*
 * Turns exceptions that escape core work into a stderr report and a failure value, and starts the
 * core's threads. Exported calls reach it through the guards' catch blocks: describeFault reduces
 * the exception to a value and a stack, and panicMessage reports them, with panicJSON adding the
 * reply text. Threads from startThread take a separate path that also lists the live threads. That
 * list, a map of names by id plus its counter, is shared state guarded by one mutex.
 */
#include "guard.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace qx {

namespace {

// One write, so lines of faults on several threads do not interleave.
void writeStderr(const std::string& text) noexcept {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            // A signal interrupted the call before any byte went out, so the same range is tried
            // again; any other error drops the rest of the text.
            if (errno == EINTR) continue;
            return;
        }
        // A write may take only part of the text: if 60 of 100 bytes go out, the next round starts
        // at byte 60 with 40 left.
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// "module(mangled+0x1f) [0x...]" with the symbol demangled where it can be.
std::string describeFrame(const char* symbol) {
    std::string line(symbol);
    const auto open = line.find('(');
    const auto plus = line.find('+', open == std::string::npos ? 0 : open);
    // A frame without a symbol name, such as "module(+0x1f)", has '+' right after '(' and is
    // returned as it is.
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
    const std::string mangled = line.substr(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                     std::free);
    if (status != 0 || !demangled) return line;
    return line.substr(0, open + 1) + demangled.get() + line.substr(plus);
}

// Never destroyed: detached core threads (keepalives) may still be ending while the process
// runs its exit handlers.
std::mutex& threadsMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<uint64_t, std::string>& liveThreads() {
    static auto* threads = new std::map<uint64_t, std::string>;
    return *threads;
}
uint64_t nextThreadId = 0;

uint64_t registerThread(const std::string& name) {
    std::lock_guard lock(threadsMutex());
    const uint64_t id = ++nextThreadId;
    // Keyed by id because names may repeat: two threads with the same name get separate entries,
    // and the end of one leaves the other listed.
    liveThreads().emplace(id, name);
    return id;
}

void unregisterThread(uint64_t id) noexcept {
    std::lock_guard lock(threadsMutex());
    liveThreads().erase(id);
}

void reportThreadFault(const std::string& name, std::exception_ptr fault) noexcept {
    try {
        const detail::Fault f = detail::describeFault(fault);
        std::string names;
        // Takes the threads mutex, which is not recursive, so this must not run with it held. The
        // faulting thread is still registered here and appears in the list.
        for (const auto& n : liveThreadNames()) {
            if (!names.empty()) names += ", ";
            names += n;
        }
        writeStderr("orvel core: recovered panic: " + f.value + "\nin core thread \"" + name + "\":\n" + f.stack +
                    "\nlive core threads: " + names + "\n");
    } catch (...) {
        writeStderr("orvel core: recovered panic in a core thread\n");
    }
}

}  // namespace

CoreFault::CoreFault(const std::string& message, std::string stack)
    : std::runtime_error(message), stack_(std::move(stack)) {}

void failCheck(const char* condition, const char* message, const char* file, int line) {
    // A failed check on a null handle object reads "a handle needs an object (object != nullptr)";
    // a null or empty message becomes "check failed".
    std::string text = message && *message ? std::string(message) : std::string("check failed");
    text += " (";
    text += condition;
    text += ')';
    throw CoreFault(text, "  at " + std::string(file) + ":" + std::to_string(line) + "\n" + captureStack(1));
}

std::string captureStack(int skipFrames) {
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    // backtrace_symbols returns a single malloc'ed block holding the pointers and their texts, so
    // one free releases it all. On failure it is null and each frame prints as "?".
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, n), std::free);
    std::string out;
    // Frame 0 is this function. With skipFrames 1 the loop starts at frame 2, leaving out the
    // direct caller too, and numbers it #0.
    for (int i = 1 + skipFrames; i < n; ++i) {
        if (!out.empty()) out += '\n';
        out += "  #" + std::to_string(i - 1 - skipFrames) + ' ';
        out += symbols ? describeFrame(symbols.get()[i]) : std::string("?");
    }
    return out;
}

std::string panicMessage(std::string_view value, std::string_view stack) {
    writeStderr("orvel core: recovered panic: " + std::string(value) + "\n" + std::string(stack) + "\n");
    return "internal error in the connection core: " + std::string(value);
}

std::string panicJSON(std::string_view value, std::string_view stack) {
    // Reported before the JSON is built, so the stderr text is out even if encoding throws.
    const std::string message = panicMessage(value, stack);
    try {
        nlohmann::json reply;
        reply["ok"] = false;
        reply["error"] = message;
        return encodeMap(reply);
    } catch (...) {
        return R"({"ok":false,"error":"internal error in the connection core"})";
    }
}

namespace detail {

Fault describeFault(std::exception_ptr fault) noexcept {
    try {
        try {
            std::rethrow_exception(fault);
        } catch (const CoreFault& e) {
            // CoreFault must be caught before std::exception, its base, or the stack saved at the
            // raise site would be replaced by one taken here.
            return {e.what(), e.stack()};
        } catch (const std::exception& e) {
            return {e.what(), captureStack(1)};
        } catch (const char* e) {
            return {e ? e : "", captureStack(1)};
        } catch (const std::string& e) {
            return {e, captureStack(1)};
        } catch (...) {
            return {"unknown fault", captureStack(1)};
        }
    } catch (...) {
        return {};  // out of memory while describing it
    }
}

char* recoverChar(std::exception_ptr fault) noexcept {
    try {
        const Fault f = describeFault(fault);
        return copyToC(panicJSON(f.value, f.stack));
    } catch (...) {
        return copyToC(R"({"ok":false,"error":"internal error in the connection core"})");
    }
}

void recoverReport(std::exception_ptr fault) noexcept {
    try {
        const Fault f = describeFault(fault);
        panicMessage(f.value, f.stack);
    } catch (...) {
        writeStderr("orvel core: recovered panic\n");
    }
}

}  // namespace detail

std::thread startThread(std::string name, std::function<void()> work) {
    // Registered before the thread exists, so its name is listed by the time the work runs. This
    // copies the name, which is moved into the lambda below.
    const uint64_t id = registerThread(name);
    try {
        return std::thread([id, name = std::move(name), work = std::move(work)]() mutable {
            // The kernel keeps 15 characters of a thread's name.
            ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
            try {
                work();
            } catch (...) {
                reportThreadFault(name, std::current_exception());
            }
            // Destroys what the work captured while the thread is still listed as live; the lambda
            // is mutable to allow this.
            work = nullptr;
            unregisterThread(id);
        });
    } catch (...) {
        // The thread could not be started, so its entry is removed here; otherwise the name would
        // stay listed forever.
        unregisterThread(id);
        throw;
    }
}

std::vector<std::string> liveThreadNames() {
    std::vector<std::string> names;
    {
        std::lock_guard lock(threadsMutex());
        for (const auto& [id, name] : liveThreads()) names.push_back(name);
    }
    // The map yields names in order of registration; sorting works on the local copy, after the
    // lock is released.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qx
