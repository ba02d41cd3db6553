/*
 * Checks how raw bytes are judged to be text or binary, decoded with a detected encoding and line
 * ending, and encoded back. Small helpers build byte arrays and unpack the decoder's result, which
 * holds either text or a verdict. The edge cases are pinned by hand, while the single-byte
 * encodings are compared byte by byte with outside oracles, iconv and a Python process. Those
 * oracles must be present on the machine for the last test to pass.
 */
#include "common/text/BinaryVerdict.h"
#include "common/text/TextCodec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iconv.h>

namespace text_codec_test {

// Takes ints so that values above 0x7F can be listed in braces without a narrowing error; each is
// then cut to one byte with its bit pattern kept.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

std::variant<DecodedText, BinaryVerdict> decoded(const QByteArray& data, TextEncoding preferred = TextEncoding::utf8) {
    return decodeText(data, preferred);
}

// Records a failure when the result is a verdict and returns empty text, so the calling test goes
// on. A fatal assertion can't be used here because the function returns a value.
DecodedText text(const std::variant<DecodedText, BinaryVerdict>& result) {
    EXPECT_TRUE(std::holds_alternative<DecodedText>(result));
    return std::holds_alternative<DecodedText>(result) ? std::get<DecodedText>(result) : DecodedText{};
}

// Gives no value for text, so comparing it with an expected verdict fails plainly instead of
// throwing.
std::optional<BinaryVerdict> verdict(const std::variant<DecodedText, BinaryVerdict>& result) {
    if (std::holds_alternative<BinaryVerdict>(result)) return std::get<BinaryVerdict>(result);
    return std::nullopt;
}

TEST(TextCodec, RawValuesAndNames) {
    // The order matters: the loop pairs these with allTextEncodings() by position, and the size
    // check before it keeps the index in range.
    const QStringList raws = {"utf8", "utf8BOM", "utf16LE", "utf16BE", "windows1252", "isoLatin1", "macRoman", "ascii"};
    ASSERT_EQ(allTextEncodings().size(), raws.size());
    for (qsizetype i = 0; i < raws.size(); ++i) {
        EXPECT_EQ(rawValue(allTextEncodings()[i]), raws[i]);
        EXPECT_EQ(textEncodingFromRaw(raws[i]), allTextEncodings()[i]);
    }
    // Names are matched exactly, with no other letter case and no aliases.
    for (const char* bad : {"UTF8", "utf-8", "utf8bom", "", "latin1"}) EXPECT_FALSE(textEncodingFromRaw(bad)) << bad;
    EXPECT_EQ(displayName(TextEncoding::macRoman), "Mac OS Roman");
    EXPECT_EQ(displayName(TextEncoding::utf8BOM), "UTF-8 with BOM");
    EXPECT_EQ(lineEndingStyleFromRaw("crlf"), LineEndingStyle::crlf);
    EXPECT_FALSE(lineEndingStyleFromRaw("CRLF"));
    EXPECT_EQ(shortName(LineEndingStyle::cr), "CR");
    EXPECT_EQ(displayName(LineEndingStyle::crlf), "CRLF (Windows)");
    EXPECT_EQ(explanation(BinaryVerdict::undecodable),
              "Its bytes don't decode as text in any encoding Orvel can save back safely.");
}

TEST(TextCodec, DecodingEdgeCases) {
    // Empty data: the preferred encoding, lf, not mixed.
    EXPECT_EQ(text(decoded({}, TextEncoding::macRoman)),
              (DecodedText{"", TextEncoding::macRoman, LineEndingStyle::lf, false}));

    // A UTF-8 mark is left out and written again.
    const QByteArray marked = QByteArray("\xEF\xBB\xBF", 3) + "caf\xC3\xA9";
    const DecodedText withMark = text(decoded(marked));
    EXPECT_EQ(withMark.encoding, TextEncoding::utf8BOM);
    EXPECT_EQ(withMark.text, QString::fromUtf8("café"));
    // The text itself no longer holds the mark, so it is the encoding value alone that brings the
    // three bytes back.
    EXPECT_EQ(encodeText(withMark.text, TextEncoding::utf8BOM, LineEndingStyle::lf), marked);
    // Mark + invalid UTF-8: nothing else is tried.
    EXPECT_EQ(verdict(decoded(QByteArray("\xEF\xBB\xBF\xC3\x28", 5))), BinaryVerdict::undecodable);
    // Mark + overlong, surrogate and above-range forms.
    for (const QByteArray& bad : {QByteArray("\xC0\xAF"), QByteArray("\xE0\x80\xAF"), QByteArray("\xED\xA0\x80"),
                                  QByteArray("\xF4\x90\x80\x80"), QByteArray("\xE2\x82")})
        EXPECT_EQ(verdict(decoded(QByteArray("\xEF\xBB\xBF", 3) + bad)), BinaryVerdict::undecodable)
            << bad.toHex().constData();

    // FF FE 00 00 is no mark: NUL bytes on both sides of a pair make it binary.
    EXPECT_EQ(verdict(decoded(bytes({0xFF, 0xFE, 0, 0, 'a', 0, 'b', 0}))), BinaryVerdict::containsNullBytes);
    // These four bytes are also the UTF-32LE mark, so they aren't taken for UTF-16LE. With a
    // single zero after FF FE, as in the next check, the UTF-16LE mark stands.
    EXPECT_FALSE(detectByteOrderMark(bytes({0xFF, 0xFE, 0, 0})));
    EXPECT_EQ(detectByteOrderMark(bytes({0xFF, 0xFE, 0})), TextEncoding::utf16LE);
    // UTF-16 with a mark is text although it holds NULs; an unpaired surrogate is undecodable.
    const DecodedText utf16 = text(decoded(bytes({0xFE, 0xFF, 0, 'h', 0, 'i', 0, '\r', 0, '\n'})));
    EXPECT_EQ(utf16.encoding, TextEncoding::utf16BE);
    EXPECT_EQ(utf16.text, "hi\n");
    // The text holds a plain \n by now; the original style survives only in this field, for use
    // when saving.
    EXPECT_EQ(utf16.lineEnding, LineEndingStyle::crlf);
    EXPECT_EQ(verdict(decoded(bytes({0xFF, 0xFE, 0x00, 0xD8, 'a', 0}))), BinaryVerdict::undecodable);

    // 16 bytes of mark-less UTF-16 ASCII are text and read as UTF-8 with NUL characters; 15 are not.
    const QByteArray sixteen = QByteArray::fromHex("61006200630064006500660067006800");
    ASSERT_EQ(sixteen.size(), 16);
    const DecodedText nuls = text(decoded(sixteen));
    EXPECT_EQ(nuls.encoding, TextEncoding::utf8);
    EXPECT_EQ(nuls.text.count(QChar(0)), 8);
    // Dropping the last byte leaves seven NULs in 15 bytes, too short a sample to pass as UTF-16.
    EXPECT_EQ(verdict(decoded(sixteen.left(15))), BinaryVerdict::containsNullBytes);
    // A NUL after the first 8192 bytes is text.
    EXPECT_TRUE(std::holds_alternative<DecodedText>(decoded(QByteArray(8192, 'a') + QByteArray(1, '\0'))));
    // Here the NUL is at index 8191, the last one inside the checked range; in the line above it
    // was at 8192.
    EXPECT_EQ(verdict(decoded(QByteArray(8191, 'a') + QByteArray(1, '\0'))), BinaryVerdict::containsNullBytes);

    // Control bytes: a tenth is text, more is binary; form feeds never count, vertical tabs do.
    const auto withControls = [](int count, char control) -> QByteArray {
        // The total is always 1000 bytes, so 100 control bytes are exactly a tenth and 101 are
        // just over it.
        return QByteArray(count, control) + QByteArray(1000 - count, 'x');
    };
    EXPECT_FALSE(binaryVerdict(withControls(100, '\x1B')));
    EXPECT_EQ(binaryVerdict(withControls(101, '\x1B')), BinaryVerdict::controlCharacterDensity);
    EXPECT_FALSE(binaryVerdict(withControls(900, '\x0C')));
    EXPECT_EQ(binaryVerdict(withControls(101, '\x0B')), BinaryVerdict::controlCharacterDensity);
    EXPECT_FALSE(binaryVerdict(withControls(900, '\x7F')));
    // A mark first makes data text before any other test.
    EXPECT_FALSE(binaryVerdict(QByteArray("\xEF\xBB\xBF", 3) + QByteArray(500, '\x01')));

    // Candidates: invalid UTF-8 reads as windows1252 when it accepts, else isoLatin1; a preferred
    // macRoman comes right after utf8; bytes below 0x80 are utf8, never ascii.
    EXPECT_EQ(text(decoded("caf\xE9")).encoding, TextEncoding::windows1252);
    EXPECT_EQ(text(decoded("caf\xE9")).text, QString::fromUtf8("café"));
    // Windows-1252 leaves 0x81 undefined, which is what moves this on to isoLatin1.
    EXPECT_EQ(text(decoded("x\x81y")).encoding, TextEncoding::isoLatin1);
    // Windows-1252 defines 0x8E too, as another letter, so only the preference makes this
    // macRoman.
    EXPECT_EQ(text(decoded("caf\x8E", TextEncoding::macRoman)).encoding, TextEncoding::macRoman);
    EXPECT_EQ(text(decoded("caf\x8E", TextEncoding::macRoman)).text, QString::fromUtf8("café"));
    EXPECT_EQ(text(decoded("plain", TextEncoding::ascii)).encoding, TextEncoding::utf8);
    // Windows-1252 would accept both bytes, yet valid UTF-8 wins over the preferred encoding.
    EXPECT_EQ(text(decoded("caf\xC3\xA9", TextEncoding::windows1252)).encoding, TextEncoding::utf8);
}

TEST(TextCodec, LineEndings) {
    const struct {
        const char* text;
        const char* normalized;
        // The most frequent break wins, with \r\n counted as one break. In the tied cases here,
        // such as one \n against one \r\n, crlf is chosen; text without breaks gives lf.
        LineEndingStyle style;
        bool mixed;
    } cases[] = {
        {"a\r\nb\nc\r\n", "a\nb\nc\n", LineEndingStyle::crlf, true},
        {"a\nb\r\n", "a\nb\n", LineEndingStyle::crlf, true},
        {"a\r", "a\n", LineEndingStyle::cr, false},
        {"no breaks", "no breaks", LineEndingStyle::lf, false},
        {"a\r\r\n", "a\n\n", LineEndingStyle::crlf, true},
        {"a\nb\nc\r", "a\nb\nc\n", LineEndingStyle::lf, true},
        {"a\rb\rc\n", "a\nb\nc\n", LineEndingStyle::cr, true},
    };
    for (const auto& c : cases) {
        const auto r = normalizeLineEndings(QString::fromUtf8(c.text));
        EXPECT_EQ(r.text, QString::fromUtf8(c.normalized)) << c.text;
        EXPECT_EQ(r.style, c.style) << c.text;
        EXPECT_EQ(r.mixed, c.mixed) << c.text;
    }
    const DecodedText crlf = text(decoded("one\r\ntwo\nthree\r\n"));
    EXPECT_EQ(crlf.text, "one\ntwo\nthree\n");
    EXPECT_TRUE(crlf.mixedLineEndings);
}

TEST(TextCodec, EncodingIsStrict) {
    // The break is expanded before encoding, so \r and \n each become a two-byte unit after the
    // mark.
    EXPECT_EQ(encodeText("a\nb", TextEncoding::utf16BE, LineEndingStyle::crlf),
              bytes({0xFE, 0xFF, 0x00, 0x61, 0x00, 0x0D, 0x00, 0x0A, 0x00, 0x62}));
    EXPECT_EQ(encodeText("a\nb", TextEncoding::utf16LE, LineEndingStyle::cr),
              bytes({0xFF, 0xFE, 'a', 0, '\r', 0, 'b', 0}));
    // A character the encoding lacks makes the whole call give no value; nothing is replaced by a
    // question mark.
    EXPECT_FALSE(encodeText(QString::fromUtf8("é"), TextEncoding::ascii, LineEndingStyle::lf));
    EXPECT_EQ(encodeText(QString::fromUtf8("é"), TextEncoding::isoLatin1, LineEndingStyle::lf), bytes({0xE9}));
    EXPECT_FALSE(encodeText(QString::fromUtf8("€"), TextEncoding::isoLatin1, LineEndingStyle::lf));
    EXPECT_EQ(encodeText(QString::fromUtf8("€"), TextEncoding::windows1252, LineEndingStyle::lf), bytes({0x80}));
    EXPECT_FALSE(encodeText(QString::fromUtf8("漢"), TextEncoding::macRoman, LineEndingStyle::lf));
    // A lone surrogate has no scalar value: no UTF form writes it.
    const QString lone(QChar(0xD800));
    for (auto e : {TextEncoding::utf8, TextEncoding::utf8BOM, TextEncoding::utf16LE, TextEncoding::utf16BE})
        EXPECT_FALSE(encodeText(lone, e, LineEndingStyle::lf)) << rawValue(e).toStdString();
    // U+1F600 lies above 0xFFFF and becomes the pair D83D DE00, each unit written low byte first.
    EXPECT_EQ(encodeText(QString::fromUtf8("😀"), TextEncoding::utf16LE, LineEndingStyle::lf),
              bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(encodeText("x", TextEncoding::utf8, LineEndingStyle::crlf), "x");
}

// Windows-1252 against glibc's iconv.
std::optional<char32_t> iconvByte(unsigned char b) {
    // The byte order is named in the target so that iconv writes no mark of its own; a mark would
    // take four more bytes and break the length check below.
    iconv_t cd = iconv_open("UTF-32LE", "WINDOWS-1252");
    EXPECT_NE(cd, iconv_t(-1));
    char in[1] = {char(b)};
    char out[8] = {};
    char* inp = in;
    char* outp = out;
    size_t inLeft = 1, outLeft = sizeof out;
    const size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    // One character is exactly four of the eight bytes, so four must be left. An undefined byte
    // makes iconv return -1 and gives no value.
    if (rc == size_t(-1) || outLeft != 4) return std::nullopt;
    // Each byte passes through uint8_t, as a signed char above 0x7F would otherwise spread its
    // sign bit. For byte 0x80 the output AC 20 00 00 joins to 0x20AC, the euro sign.
    return char32_t(uint8_t(out[0]) | uint8_t(out[1]) << 8 | uint8_t(out[2]) << 16 | uint32_t(uint8_t(out[3])) << 24);
}

// Mac OS Roman against Python's codec (glibc's MACINTOSH differs at 0xF0).
QList<int> pythonMacRoman() {
    QList<int> points;
    FILE* p =
        popen("python3 -c \"print(' '.join(str(ord(bytes([b]).decode('mac_roman'))) for b in range(256)))\"", "r");
    // This covers only a failure to start the shell. If python3 itself is absent, the output is
    // empty and splits into one empty word, so the list has one entry and the caller's size check
    // catches it.
    if (!p) return points;
    char buffer[4096];
    QByteArray all;
    while (size_t n = fread(buffer, 1, sizeof buffer, p)) all.append(buffer, qsizetype(n));
    pclose(p);
    for (const QByteArray& word : all.trimmed().split(' ')) points.append(word.toInt());
    return points;
}

TEST(TextCodec, SingleByteTablesMatchTheOracles) {
    // Every byte iconv defines is written back from the character iconv reads; five are undefined.
    int undefined = 0;
    // The counter is an int because an unsigned char would wrap to 0 and never reach 256.
    for (int b = 0; b < 256; ++b) {
        const auto oracle = iconvByte(uchar(b));
        if (!oracle) {
            ++undefined;
            EXPECT_GE(b, 0x80);
            continue;
        }
        // The lf style matters for byte 10, which crlf would write as two bytes.
        EXPECT_EQ(encodeText(QString::fromUcs4(&*oracle, 1), TextEncoding::windows1252, LineEndingStyle::lf),
                  QByteArray(1, char(b)))
            << "windows1252 byte " << b;
    }
    EXPECT_EQ(undefined, 5);
    // Decoding of each high byte, framed by letters so the binary check passes.
    for (int b = 0x80; b < 0x100; ++b) {
        const auto oracle = iconvByte(uchar(b));
        // Framed by letters, so the binary check passes and UTF-8 fails (a lone high byte never reads).
        const auto result = decodeText("ab" + QByteArray(1, char(b)) + "cd", TextEncoding::windows1252);
        // Fatal, because std::get would throw on a verdict.
        ASSERT_TRUE(std::holds_alternative<DecodedText>(result));
        const DecodedText d = std::get<DecodedText>(result);
        if (oracle) {
            EXPECT_EQ(d.encoding, TextEncoding::windows1252) << b;
            EXPECT_EQ(d.text, "ab" + QString::fromUcs4(&*oracle, 1) + "cd") << b;
        } else {
            // The undefined bytes aren't an error when decoding: windows1252 refuses them and
            // isoLatin1, which maps every byte, takes over.
            EXPECT_EQ(d.encoding, TextEncoding::isoLatin1) << b;
        }
    }

    const QList<int> mac = pythonMacRoman();
    // Must stop the test here, since the loop below indexes the list up to 255.
    ASSERT_EQ(mac.size(), 256) << "python3 is needed as the Mac OS Roman oracle";
    // A private-use code point; checking it first shows that the oracle uses the table expected
    // for this byte.
    EXPECT_EQ(mac[0xF0], 0xF8FF);
    for (int b = 0x80; b < 0x100; ++b) {
        const auto result = decodeText("ab" + QByteArray(1, char(b)) + "cd", TextEncoding::macRoman);
        ASSERT_TRUE(std::holds_alternative<DecodedText>(result));
        const DecodedText d = std::get<DecodedText>(result);
        // No fallback branch is needed as above: Mac OS Roman defines all the high bytes.
        EXPECT_EQ(d.encoding, TextEncoding::macRoman) << b;
        const char32_t point = char32_t(mac[b]);
        EXPECT_EQ(d.text, "ab" + QString::fromUcs4(&point, 1) + "cd") << b;
        // Encodes the oracle's character rather than the decoded text, so an error made the same
        // way in both directions would still show.
        EXPECT_EQ(encodeText(QString::fromUcs4(&point, 1), TextEncoding::macRoman, LineEndingStyle::lf),
                  QByteArray(1, char(b)))
            << b;
    }
}

}  // namespace text_codec_test
