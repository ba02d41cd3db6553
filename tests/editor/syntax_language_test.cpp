/*
 * Fixes the identity of each language (raw value, title, family, menu order) and the rules that
 * pick one from a file name, an optional path and an optional text sample. Table rows run through
 * detect(), which weighs all three, while the sniff tests pass only a sample and a name and expect
 * nothing when the content gives no answer. Further tests feed in malformed text and then real
 * files from the machine, so the last one needs Python's library and C headers installed.
 */
#include "editor/syntax/SyntaxLanguage.h"
#include "editor/syntax/SyntaxTables.h"
#include "editor/SyntaxPrinting.h"

#include <QDirIterator>
#include <QFile>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace syntax_language_test {

using L = SyntaxLanguage;
using Family = SyntaxLanguage::Family;

// Rows are matched to allCases() by index, so a new language needs its row at the same place in
// the order, not just somewhere in the list.
TEST(SyntaxLanguageCases, RawValuesNamesAndFamiliesInMenuOrder) {
    struct Row {
        const char* raw;
        const char* display;
        Family family;
    };
    const Row rows[] = {
        {"plainText", "Plain Text", Family::other},
        {"markdown", "Markdown", Family::markup},
        {"html", "HTML", Family::markup},
        {"xml", "XML", Family::markup},
        {"css", "CSS", Family::markup},
        {"scss", "SCSS", Family::markup},
        {"less", "Less", Family::markup},
        {"javascript", "JavaScript", Family::programming},
        {"typescript", "TypeScript", Family::programming},
        {"json", "JSON", Family::data},
        {"json5", "JSON5", Family::data},
        {"yaml", "YAML", Family::data},
        {"toml", "TOML", Family::data},
        {"ini", "INI", Family::data},
        {"shell", "Shell", Family::scripting},
        {"python", "Python", Family::scripting},
        {"php", "PHP", Family::programming},
        {"ruby", "Ruby", Family::scripting},
        {"perl", "Perl", Family::scripting},
        {"lua", "Lua", Family::scripting},
        {"sql", "SQL", Family::programming},
        {"swift", "Swift", Family::programming},
        {"objectiveC", "Objective-C", Family::programming},
        {"c", "C", Family::programming},
        {"cpp", "C++", Family::programming},
        {"java", "Java", Family::programming},
        {"kotlin", "Kotlin", Family::programming},
        {"csharp", "C#", Family::programming},
        {"go", "Go", Family::programming},
        {"rust", "Rust", Family::programming},
        {"dockerfile", "Dockerfile", Family::data},
        {"makefile", "Makefile", Family::data},
        {"dotenv", "Env File", Family::data},
        {"apacheConfig", "Apache Config", Family::data},
        {"nginxConfig", "nginx Config", Family::data},
        {"properties", "Properties", Family::data},
        {"diff", "Diff", Family::other},
    };
    // ASSERT, because the loop indexes both lists with the same counter.
    ASSERT_EQ(std::size(rows), L::allCases().size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const SyntaxLanguage language = L::allCases()[i];
        EXPECT_EQ(language.rawValue(), QLatin1String(rows[i].raw));
        EXPECT_EQ(language.displayName(), QString::fromUtf8(rows[i].display));
        EXPECT_EQ(language.family(), rows[i].family) << rows[i].raw;
        // Stored drafts read back as the same language.
        EXPECT_EQ(L::fromRawValue(QLatin1String(rows[i].raw)), language);
        // The hash equals that of the raw string under the same seed, which ties it to the stored
        // name and not to the menu position.
        EXPECT_EQ(qHash(language, 7), qHash(language.rawValue(), 7));
    }
    // Raw values match exactly: another case, a space at either end or the display name finds
    // nothing.
    for (const char* notRaw : {"PlainText", "objectivec", "C++", "Objective-C", " json", "json ", "", "JSON"})
        EXPECT_EQ(L::fromRawValue(QString::fromUtf8(notRaw)), std::nullopt) << notRaw;

    const std::pair<Family, const char*> families[] = {{Family::markup, "Markup & Web"},
                                                       {Family::programming, "Programming"},
                                                       {Family::data, "Data & Config"},
                                                       {Family::scripting, "Scripts & Shell"},
                                                       {Family::other, "Other"}};
    for (std::size_t i = 0; i < std::size(families); ++i) {
        EXPECT_EQ(L::allFamilies()[i], families[i].first);
        EXPECT_EQ(L::familyTitle(families[i].first), QLatin1String(families[i].second));
        EXPECT_EQ(L::familyFromTitle(QLatin1String(families[i].second)), families[i].first);
    }
    // Titles are matched with their case as well.
    EXPECT_EQ(L::familyFromTitle(QStringLiteral("markup & web")), std::nullopt);
}

// An absent path or sample differs from an empty one: `none` means that the caller had nothing to
// give, "" that it gave an empty text.
struct DetectCase {
    const char* name;
    std::optional<const char*> path;
    std::optional<const char*> sample;
    SyntaxLanguage expected;
};

// Keeps nullopt as nullopt instead of turning it into an empty string, so detect() sees the
// difference.
std::optional<QString> text(std::optional<const char*> utf8) {
    if (!utf8) return std::nullopt;
    return QString::fromUtf8(*utf8);
}

// Uses EXPECT, so one wrong row does not hide the others; the message repeats all three inputs
// because rows carry no name of their own.
void expectDetections(std::initializer_list<DetectCase> cases) {
    for (const DetectCase& c : cases)
        EXPECT_EQ(L::detect(QString::fromUtf8(c.name), text(c.path), text(c.sample)), c.expected)
            << "name " << c.name << ", path " << c.path.value_or("(none)") << ", sample "
            << c.sample.value_or("(none)");
}

constexpr std::nullopt_t none = std::nullopt;

TEST(SyntaxLanguageDetect, NamesPathsAndSamples) {
    // An interpreter line settles the matter even when its program is unknown: "#!/opt/x/zz"
    // followed by "<?php" stays plain text. Brackets alone are not enough for JSON, as the whole
    // sample must parse, so "[1, 2" and "[core]" are plain text. The doctype is recognised in any
    // case shown here, but the bare tag only in lower case.
    expectDetections({
        {"Makefile", none, none, L::makefile},
        {"CMakeLists.txt", none, none, L::makefile},
        {"GNUmakefile", none, none, L::makefile},
        {"Dockerfile", none, none, L::dockerfile},
        {"Dockerfile.prod", none, none, L::dockerfile},
        {"CONTAINERFILE", none, none, L::dockerfile},
        {".env.local", none, none, L::dotenv},
        {".env.staging", none, none, L::dotenv},
        {".envrc", none, none, L::dotenv},
        {"app.env", none, none, L::dotenv},
        {"default.conf", "/etc/nginx/sites-enabled/default.conf", none, L::nginxConfig},
        {"site.conf", "/etc/nginx/sites-available/site.conf", none, L::nginxConfig},
        {"x.conf", "/etc/NGINX/x.conf", none, L::nginxConfig},
        {"ssl.conf", "/etc/httpd/conf.d/ssl.conf", none, L::nginxConfig},
        {"ports.conf", "/etc/apache2/ports.conf", none, L::apacheConfig},
        {"mod.conf", "/etc/httpd/mod.conf", none, L::apacheConfig},
        {"app.conf", "/opt/app/app.conf", none, L::ini},
        {"app.conf", none, none, L::ini},
        // Only the folder counts: a name ending like a folder does not.
        {"nginx.CONF", "/srv/x/nginx.CONF", none, L::nginxConfig},
        {"apache2.conf", "/srv/apache2.conf", none, L::apacheConfig},
        {"a.conf", "/srv/httpd", none, L::ini},
        {"x.h", none, "@interface A", L::objectiveC},
        {"x.h", none, "std::vector<int> v;", L::cpp},
        {"x.h", none, "int x;", L::c},
        {"x.h", none, none, L::c},
        {"X.H", none, "template <class T> struct A;", L::cpp},
        {"x.h", none, "#import <Foundation/Foundation.h>", L::objectiveC},
        {"run", none, "#!/usr/bin/env python3", L::python},
        {"run", none, "#!/usr/bin/env -S node", L::javascript},
        {"run", none, "#!/bin/sh", L::shell},
        {"run", none, "#!/usr/bin/python3.12", L::python},
        {"run", none, "#!/opt/x/zz", L::plainText},
        {"run", none, "#!/usr/bin/nodejs", L::javascript},
        {"run", none, "#! /usr/local/bin/deno run", L::typescript},
        {"run", none, "#!/usr/bin/env\tbash -e\necho", L::shell},
        {"run", none, "#!/opt/x/zz\n<?php echo 1;", L::plainText},
        {"run", none, "#!//", L::plainText},
        {"notes.txt", none, "#!/bin/bash", L::plainText},
        {"data", none, "  [1, 2]", L::json},
        {"data", none, "{\"a\": {\"b\": null}}\n", L::json},
        {"data", none, "[1, 2", L::plainText},
        {"data", none, "[core]\nx=1", L::plainText},
        {"data", none, "   ", L::plainText},
        {"data", none, "", L::plainText},
        {"data", none, none, L::plainText},
        {"page", none, "<!doctype html>", L::html},
        {"page", none, "<!DOCTYPE html>", L::html},
        {"page", none, "<!DocType HTML>", L::html},
        {"page", none, "<html><body>", L::html},
        {"page", none, "<HTML>", L::plainText},
        {"page", none, "<?php echo 1;", L::php},
        {"page", none, "<?xml version=\"1.0\"?>", L::xml},
        {"page", none, "--- a/x", L::diff},
        {"page", none, "diff --git a/x b/x", L::diff},
        {"page.unknownext", none, "<?php echo 1;", L::php},
        {"page.html", none, "<?php echo 1;", L::html},
        {".bashrc", none, none, L::shell},
        {"a.bashrc", none, none, L::shell},
        {"a.", none, "{}", L::json},
        {"archive.TAR.GZ", none, none, L::plainText},
        {"main.C++", none, none, L::cpp},
    });
}

// A leading dot counts like any other, so ".bashrc" has the extension "bashrc". Dots in earlier
// folders are ignored, and so is a slash at the end: "dir/a.md/" still gives "md".
TEST(SyntaxLanguageDetect, PathExtensionIsTheTextAfterTheLastDotOfTheLastComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {".bashrc", "bashrc"}, {"a.", ""},         {"a", ""},           {"a.tar.gz", "gz"},
        {"dir.d/file", ""},    {"dir/a.md", "md"}, {"dir/a.md/", "md"}, {"", ""},
    };
    for (const auto& [name, ext] : cases)
        EXPECT_EQ(L::pathExtension(QString::fromUtf8(name)), QString::fromUtf8(ext)) << name;
}

// The acute mark joins the character before it into one user-perceived character. A search by
// UTF-16 units would still find "<?php" in front of the mark; these cases require that it is not
// found, because the final p has become another character.
TEST(SyntaxLanguageSniff, MarkersCountAsWholeCharacters) {
    const QString acute = QStringLiteral("\u0301");
    // A line feed alone ends the interpreter line; CR LF is one character and does not.
    EXPECT_EQ(L::sniff(QStringLiteral("#!\r\n/usr/bin/python"), QStringLiteral("run")), L::python);
    // The line ends right after "#!", so no interpreter is left to read, and the path on the next
    // line does not count.
    EXPECT_EQ(L::sniff(QStringLiteral("#!\n/usr/bin/python"), QStringLiteral("run")), std::nullopt);
    // A mark combined onto the last letter makes another character.
    EXPECT_EQ(L::sniff(QStringLiteral("#!/usr/bin/python") + acute, QStringLiteral("run")), std::nullopt);
    // Here the mark changes the version digit and not a letter of the name, so the name still
    // matches.
    EXPECT_EQ(L::sniff(QStringLiteral("#!/usr/bin/python3") + acute, QStringLiteral("run")), L::python);
    // The same holds outside interpreter lines: a changed last letter breaks the marker.
    EXPECT_EQ(L::sniff(QStringLiteral("<?php") + acute, QStringLiteral("page")), std::nullopt);
    // The mark sits on the space after "sh", and the interpreter must still be read as sh.
    EXPECT_EQ(L::sniff(QStringLiteral("#!/bin/sh ") + acute + QStringLiteral("x"), QStringLiteral("run")), L::shell);
    // The mark alters the second colon, so "std::" is no longer present; in the next case it falls
    // on the y and leaves the marker whole.
    EXPECT_EQ(L::sniff(QStringLiteral("int x; std::") + acute + QStringLiteral("y"), QStringLiteral("x.h")),
              std::nullopt);
    EXPECT_EQ(L::sniff(QStringLiteral("int x; std::y") + acute, QStringLiteral("x.h")), L::cpp);
    // Leading and trailing Unicode white space is trimmed.
    EXPECT_EQ(L::sniff(QStringLiteral("\u3000\u00A0\t\n<?xml ?>\u2029"), QStringLiteral("x")), L::xml);
}

// The first `count` user-perceived characters of a text, as the documents pass a sample.
QString head(const QString& text, int count) {
    // Counts grapheme clusters but cuts by UTF-16 offset, so a base letter is not parted from its
    // marks nor a surrogate pair split. The result can be far longer than `count` units when marks
    // pile up.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The finder returns -1 once it is past the end, so a text shorter than `count` comes back
        // whole.
        if (next < 0) break;
        end = next;
    }
    return text.first(end);
}

TEST(SyntaxLanguageSniff, HostileSamplesAndNames) {
    // Deep nesting that never closes: the parse has to fail quietly and give no language.
    const QString brackets(2048, QLatin1Char('['));
    EXPECT_EQ(L::detect(QStringLiteral("data"), std::nullopt, brackets), L::plainText);
    EXPECT_EQ(L::sniff(brackets, QStringLiteral("data")), std::nullopt);

    // A whole JSON text longer than the sample parses; cut to the sample's length it does not.
    QString longJson = QStringLiteral("[");
    while (longJson.size() < 3000) longJson += QStringLiteral("\"value\", ");
    // The last piece added ends in a comma, so a final value is needed before the bracket for the
    // text to parse. The text is then 3009 units long.
    longJson += QStringLiteral("0]");
    EXPECT_EQ(L::detect(QStringLiteral("data"), std::nullopt, longJson), L::json);
    // The cut at 2048 characters loses the closing bracket. A caller that passes such a sample
    // therefore gets plain text for long JSON under a name that tells nothing.
    EXPECT_EQ(L::detect(QStringLiteral("data"), std::nullopt, head(longJson, 2048)), L::plainText);

    // These are built from code units because lone surrogates have no valid UTF-8 form to write in
    // a literal.
    const QString nul(QChar(0));
    const QString loneHigh(QChar(0xD800));
    const QString loneLow(QChar(0xDC00));
    const QString marks(2048, QChar(0x0301));
    const QString hostile[] = {nul,
                               QStringLiteral("[1") + nul + QStringLiteral("]"),
                               QStringLiteral("#!/bin/sh") + nul,
                               QStringLiteral("#!") + nul + QStringLiteral("/usr/bin/python"),
                               loneHigh + QStringLiteral("[1]"),
                               QStringLiteral("[\"") + loneLow + QStringLiteral("\"]"),
                               QStringLiteral("#!/usr/bin/") + loneHigh,
                               marks,
                               QStringLiteral("#!") + marks,
                               QStringLiteral("[") + marks,
                               QStringLiteral("#!/usr/bin/env ") + marks + QStringLiteral(" python3")};
    const QString names[] = {QStringLiteral("data"),
                             QStringLiteral("x.h"),
                             nul,
                             loneHigh + QStringLiteral(".h"),
                             marks,
                             QStringLiteral(".env") + loneLow,
                             QStringLiteral("a.c") + marks,
                             QStringLiteral("x.conf")};
    // All 8 names meet all 11 samples. The language chosen does not matter here, only that
    // detection returns and that its result has a raw value which reads back.
    for (const QString& name : names)
        for (const QString& sample : hostile) {
            // The nginx folder in the path makes the folder rule run for x.conf as well.
            const SyntaxLanguage language = L::detect(name, QStringLiteral("/etc/nginx/") + name, sample);
            EXPECT_TRUE(L::fromRawValue(language.rawValue()).has_value());
        }
    // The words after a word made of marks still decide.
    EXPECT_EQ(L::sniff(QStringLiteral("#!/usr/bin/env ") + marks + QStringLiteral(" python3"), QStringLiteral("run")),
              L::python);
    // JSON has no place for a NUL: one does not end the text early with the rest ignored.
    EXPECT_EQ(L::sniff(QStringLiteral("[1]") + nul + QStringLiteral("not json"), QStringLiteral("data")), std::nullopt);
    // Even a single NUL at the very end makes the text invalid, with nothing behind it to ignore.
    EXPECT_EQ(L::sniff(QStringLiteral("[1]") + nul, QStringLiteral("data")), std::nullopt);
}

// The sizes are exact, so adding or removing a key means changing the number here too.
TEST(SyntaxLanguageTables, SizesAndOneLanguagePerKey) {
    EXPECT_EQ(syntax_tables::fileNames().size(), 56);
    EXPECT_EQ(syntax_tables::extensions().size(), 109);
    EXPECT_EQ(syntax_tables::interpreters().size(), 16);
    // Detection ignores the case of names (CONTAINERFILE is a Dockerfile), which relies on keys in
    // lower case; a capital letter in a key fails here.
    for (const auto* table :
         {&syntax_tables::fileNames(), &syntax_tables::extensions(), &syntax_tables::interpreters()})
        for (auto it = table->cbegin(); it != table->cend(); ++it) EXPECT_EQ(it.key(), it.key().toLower());
}

// Every file under `root` whose name ends with `suffix`.
QStringList filesUnder(const QString& root, const QString& suffix) {
    // Links are skipped, so a file is not listed again through one. A root that does not exist
    // gives an empty list, not an error.
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(suffix)) out.append(path);
    }
    return out;
}

QString sampleOf(const QString& path) {
    // An unreadable file yields an empty sample, which leaves the decision to the name and path.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    // Reads 32768 bytes. A code point takes at most 4 bytes in UTF-8, so 2048 of them need 8192;
    // the rest leaves room for characters made of several code points.
    return head(QString::fromUtf8(file.read(4 * 2048 * 4)), 2048);
}

TEST(SyntaxLanguageDetect, TheMachinesOwnSourceFiles) {
    // Answers of the first run by path; the second run must repeat them, which would expose a
    // result that depends on earlier calls.
    std::map<QString, SyntaxLanguage> first;
    const QStringList python = filesUnder(QStringLiteral("/usr/lib/python3.11"), QStringLiteral(".py"));
    const QStringList headers = filesUnder(QStringLiteral("/usr/include"), QStringLiteral(".h"));
    const QStringList sources = filesUnder(QStringLiteral("/usr/include"), QStringLiteral(".c")) +
                                filesUnder(QStringLiteral("/usr/share/doc"), QStringLiteral(".c"));
    // Without these minimums the loops could run over empty lists and the test would pass having
    // checked nothing.
    ASSERT_GT(python.size(), 100);
    ASSERT_GT(headers.size(), 100);
    for (int run = 0; run < 2; ++run) {
        for (const QString& path : python) {
            // The section at index -1 is the part after the last slash, the bare file name.
            const SyntaxLanguage language = L::detect(path.section(u'/', -1), path, sampleOf(path));
            EXPECT_EQ(language, L::python) << path.toStdString();
            if (run == 0)
                first[path] = language;
            else
                EXPECT_EQ(first[path], language) << path.toStdString();
        }
        for (const QString& path : headers) {
            const SyntaxLanguage language = L::detect(path.section(u'/', -1), path, sampleOf(path));
            // A header's language depends on its sample, so any of the three C-family answers is
            // accepted, whereas .py files have just one right answer.
            EXPECT_TRUE(language == L::c || language == L::cpp || language == L::objectiveC)
                << path.toStdString() << " is " << language;
            // Comparing the runs matters most here, since a header that switched between two
            // accepted languages would pass the check above.
            if (run == 0)
                first[path] = language;
            else
                EXPECT_EQ(first[path], language) << path.toStdString();
        }
        // No minimum is set for these, as a machine may have no .c files in either place; the loop
        // then does nothing.
        for (const QString& path : sources)
            EXPECT_EQ(L::detect(path.section(u'/', -1), path, sampleOf(path)), L::c) << path.toStdString();
    }
}

}  // namespace syntax_language_test
