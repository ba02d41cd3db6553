// known_hosts lines: the first input line is the host asked for, the rest the file's text. Every
// entry found has a key type and a SHA-256 of 64 lower-case hex digits.
#include "FuzzInput.h"
#include "security/KnownHosts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const std::uint8_t c = in.choice();
    const QString all = in.text(false);
    const qsizetype cut = all.indexOf(u'\n');
    const QString host = cut < 0 ? QStringLiteral("example.com") : all.left(cut);
    const QString text = cut < 0 ? all : all.mid(cut + 1);
    const int port = c < 128 ? 22 : c * 17;
    for (const auto& e : KnownHosts::entries(text, host, port)) {
        FUZZ_CHECK(!e.keyType.isEmpty());
        FUZZ_CHECK(e.sha256Hex.size() == 64);
        for (const QChar ch : e.sha256Hex) FUZZ_CHECK((ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f'));
    }
    return 0;
}
