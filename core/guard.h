// The frame every exported function runs in, and the fault guards.
//
//   QX_API char* QXSomething(const char* a, int64_t h) {
//       return qx::guardChar([&] { return doSomething(qx::argText(a), h); });  // a Record
//   }
//
// A fault is any exception escaping the work, including CoreFault from a failed QX_CHECK: the
// guard turns it into the function's failure result and reports it with a stack on stderr.
// Signals (a segfault) are not caught. Nothing aborts the process on a failed check.
#pragma once

#include "reply.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace qx {

void startCore();  // main.cpp

// A failed internal check; carries the stack where it was raised.
class CoreFault : public std::runtime_error {
public:
    CoreFault(const std::string& message, std::string stack);
    const std::string& stack() const { return stack_; }

private:
    std::string stack_;
};

[[noreturn]] void failCheck(const char* condition, const char* message, const char* file, int line);

#define QX_CHECK(condition, message)                                                                                   \
    do {                                                                                                               \
        if (!(condition)) ::qx::failCheck(#condition, (message), __FILE__, __LINE__);                                  \
    } while (0)

// The calling thread's stack, one frame a line, without the frames of the capture itself.
std::string captureStack(int skipFrames = 0);

// A copy of a C text argument; null reads as "".
inline std::string argText(const char* p) { return p ? std::string(p) : std::string(); }

// "internal error in the connection core: <value>", after writing
// "orvel core: recovered panic: <value>\n<stack>\n" to stderr.
std::string panicMessage(std::string_view value, std::string_view stack);
// {"error":<panicMessage>,"ok":false}, sorted like every reply built from a map.
std::string panicJSON(std::string_view value, std::string_view stack);

namespace detail {
// The fault's value and its stack (the raise site for CoreFault, else where it was caught).
struct Fault {
    std::string value;
    std::string stack;
};
Fault describeFault(std::exception_ptr fault) noexcept;
char* recoverChar(std::exception_ptr fault) noexcept;
void recoverReport(std::exception_ptr fault) noexcept;
}  // namespace detail

// For functions answering JSON or text (the work answers the encoded text, a Record or a
// ReplyText): a fault answers the panic JSON.
template <class Work>
char* guardChar(Work&& work) noexcept {
    try {
        startCore();
        using Answer = std::decay_t<decltype(work())>;
        if constexpr (std::is_same_v<Answer, Record>) {
            return work().encodeToC();
        } else if constexpr (std::is_same_v<Answer, ReplyText>) {
            return work().release();  // handed over as it is, without a copy
        } else {
            const std::string reply = work();
            return copyToC(reply);
        }
    } catch (...) {
        return detail::recoverChar(std::current_exception());
    }
}

// For the functions answering an integer: a fault answers 0.
template <class Work>
int64_t guardInt(Work&& work) noexcept {
    try {
        startCore();
        return static_cast<int64_t>(work());
    } catch (...) {
        detail::recoverReport(std::current_exception());
        return 0;
    }
}

// For functions answering nothing: a fault is reported and the function returns.
template <class Work>
void guardVoid(Work&& work) noexcept {
    try {
        startCore();
        work();
    } catch (...) {
        detail::recoverReport(std::current_exception());
    }
}

// Every thread of the core starts here. A fault inside ends only this thread: it is reported as
// "orvel core: recovered panic: <value>" with the thread's name and stack and the names of the
// core's live threads; the process goes on. The caller joins or detaches the thread.
std::thread startThread(std::string name, std::function<void()> work);

// Names of the core threads that are running now, sorted.
std::vector<std::string> liveThreadNames();

}  // namespace qx
