#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <type_traits>

// The owned copy of a text the connection core returned. The core hands back malloc'ed text
// that the caller must free(); taking it here copies it and frees it at once, so no path can
// leak it or free it twice. A null pointer is "no reply", which differs from an empty text.
class CoreText {
public:
    CoreText() = default;
    // Takes the core's text (may be null), copies it and releases it with free().
    explicit CoreText(char* reply);

    // Runs a core function on the calling thread: every QByteArray argument goes in as its
    // UTF-8 bytes (NUL-terminated, alive until the function returns), numbers as they are, and
    // the text that comes back is taken over. It blocks until the core answers, so it asserts
    // that it is not on the GUI thread; call it from a job of CoreCallExecutor.
    //   CoreText reply = CoreText::call(QXSQLQuery, handle, statement.toUtf8(), 1, 1);
    template <typename Fn, typename... Args>
    static CoreText call(Fn&& fn, const Args&... args) {
        assertOffGuiThread();
        return CoreText(std::invoke(std::forward<Fn>(fn), pass(args)...));
    }

    // The same for the core functions that answer nothing (closes, cancels, resizes) or a number.
    template <typename Fn, typename... Args>
    static auto callPlain(Fn&& fn, const Args&... args) {
        assertOffGuiThread();
        return std::invoke(std::forward<Fn>(fn), pass(args)...);
    }

    bool hasReply() const { return m_hasReply; }
    // The bytes of the reply; empty when there was none.
    const QByteArray& bytes() const { return m_bytes; }
    QString text() const { return QString::fromUtf8(m_bytes); }

    // Aborts a debug build when called on the GUI thread; nothing in a release build.
    static void assertOffGuiThread();

private:
    static const char* pass(const QByteArray& bytes) { return bytes.constData(); }
    // Room the core writes into (an output buffer, a count), as it is.
    template <typename T>
        requires(!std::is_const_v<T>)
    static T* pass(T* out) {
        return out;
    }
    template <typename T>
        requires std::is_arithmetic_v<T>
    static T pass(T value) {
        return value;
    }

    QByteArray m_bytes;
    bool m_hasReply = false;
};
