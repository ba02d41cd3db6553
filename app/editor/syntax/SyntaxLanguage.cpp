/*
 * Decides which language a file is in from its name, directory, extension and content, and
 * supplies each language's key, title and family from one constant table. `detect` drives the
 * work: exact file names come first, then name and directory patterns, then the extension table,
 * with `sniff` reading the sample where the name says too little. The lookup tables are built on
 * first use and have lower-case keys, which is why `detect` lower-cases the file name before
 * anything else. Content tests compare whole user-perceived characters through `GraphemeText`.
 */
#include "editor/syntax/SyntaxLanguage.h"

#include "editor/syntax/SyntaxTables.h"

#include <QStringView>
#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>

namespace {

// The views point at string literals, so a row owns nothing and can be a compile-time constant.
struct LanguageFacts {
    QStringView rawValue;
    QStringView displayName;
    SyntaxLanguage::Family family;
};

using F = SyntaxLanguage::Family;

// Indexed by SyntaxLanguage::Value.
constexpr std::array<LanguageFacts, SyntaxLanguage::count> languageFacts = {{
    {u"plainText", u"Plain Text", F::other},
    {u"markdown", u"Markdown", F::markup},
    {u"html", u"HTML", F::markup},
    {u"xml", u"XML", F::markup},
    {u"css", u"CSS", F::markup},
    {u"scss", u"SCSS", F::markup},
    {u"less", u"Less", F::markup},
    {u"javascript", u"JavaScript", F::programming},
    {u"typescript", u"TypeScript", F::programming},
    {u"json", u"JSON", F::data},
    {u"json5", u"JSON5", F::data},
    {u"yaml", u"YAML", F::data},
    {u"toml", u"TOML", F::data},
    {u"ini", u"INI", F::data},
    {u"shell", u"Shell", F::scripting},
    {u"python", u"Python", F::scripting},
    {u"php", u"PHP", F::programming},
    {u"ruby", u"Ruby", F::scripting},
    {u"perl", u"Perl", F::scripting},
    {u"lua", u"Lua", F::scripting},
    {u"sql", u"SQL", F::programming},
    {u"swift", u"Swift", F::programming},
    {u"objectiveC", u"Objective-C", F::programming},
    {u"c", u"C", F::programming},
    {u"cpp", u"C++", F::programming},
    {u"java", u"Java", F::programming},
    {u"kotlin", u"Kotlin", F::programming},
    {u"csharp", u"C#", F::programming},
    {u"go", u"Go", F::programming},
    {u"rust", u"Rust", F::programming},
    {u"dockerfile", u"Dockerfile", F::data},
    {u"makefile", u"Makefile", F::data},
    {u"dotenv", u"Env File", F::data},
    {u"apacheConfig", u"Apache Config", F::data},
    {u"nginxConfig", u"nginx Config", F::data},
    {u"properties", u"Properties", F::data},
    {u"diff", u"Diff", F::other},
}};

// The index is not checked, so the rows must stay in the order of the enum's values.
const LanguageFacts& factsOf(SyntaxLanguage language) { return languageFacts[std::size_t(language.value())]; }

using Table = QHash<QString, SyntaxLanguage>;

// Adds each key once; a key listed twice would be a slip in the lists below.
void addKeys(Table& table, SyntaxLanguage language, std::initializer_list<const char16_t*> keys) {
    for (const char16_t* key : keys) {
        // The list holds bare pointers, so the length comes from each literal's terminating zero.
        const QString text = QString::fromUtf16(key);
        // Active only in builds with assertions; elsewhere the later language would replace the
        // earlier one for a repeated key.
        Q_ASSERT(!table.contains(text));
        table.insert(text, language);
    }
}

// A text seen as user-perceived characters, so that a mark combined onto a character of a
// marker keeps the marker from matching.
class GraphemeText {
public:
    explicit GraphemeText(const QString& text) : text_(text), finder_(QTextBoundaryFinder::Grapheme, text) {}

    const QString& text() const { return text_; }

    // Moves the shared finder, so no caller may rely on its position afterwards. For "#!" followed
    // by a combining accent, position 2 lies inside the second character and the answer is false.
    // Both ends of the text count as boundaries.
    bool isBoundary(qsizetype at) {
        if (at <= 0 || at >= text_.size()) return true;
        finder_.setPosition(at);
        return finder_.isAtBoundary();
    }

    // The text begins with `prefix`, character for character.
    bool startsWith(QStringView prefix) { return text_.startsWith(prefix) && isBoundary(prefix.size()); }

    bool contains(QStringView needle) {
        // A hit that cuts through a character is passed over, and the search resumes one unit
        // later, so a clean occurrence further on still counts.
        for (qsizetype at = text_.indexOf(needle); at >= 0; at = text_.indexOf(needle, at + 1))
            if (isBoundary(at) && isBoundary(at + needle.size())) return true;
        return false;
    }

    // The characters from `from` up to the end of its line, each as a view into the text. A line
    // feed on its own ends the line; CR LF is one character and does not.
    QList<QStringView> lineCharacters(qsizetype from) {
        QList<QStringView> out;
        // `from` should be a character boundary; `interpreterLanguage` passes 2 only after
        // `startsWith` has confirmed the boundary behind "#!".
        finder_.setPosition(from);
        for (qsizetype start = from; start < text_.size();) {
            qsizetype next = finder_.toNextBoundary();
            // The finder returns -1 when it has no further boundary; taking the text's end instead
            // lets the loop finish.
            if (next < 0 || next > text_.size()) next = text_.size();
            const QStringView character = QStringView(text_).sliced(start, next - start);
            if (character == u"\n") break;
            out.append(character);
            start = next;
        }
        return out;
    }

private:
    // Keeps the text alive for the views from `lineCharacters`, and for a wrapper made from a
    // temporary, such as the lower-cased copy in `sniff`.
    QString text_;
    QTextBoundaryFinder finder_;
};

// Compares whole characters, so a space carrying a combining mark does not equal a plain space and
// does not separate words.
bool isOneOf(QStringView character, std::initializer_list<QStringView> set) {
    for (QStringView s : set)
        if (character == s) return true;
    return false;
}

// Splits characters at any of `separators`, dropping empty parts; each part keeps its characters.
QList<QList<QStringView>> splitCharacters(const QList<QStringView>& characters,
                                          std::initializer_list<QStringView> separators) {
    QList<QList<QStringView>> parts;
    QList<QStringView> current;
    for (QStringView ch : characters) {
        if (!isOneOf(ch, separators)) {
            current.append(ch);
            continue;
        }
        // Skipping empty parts means that "/usr/bin/env" split at "/" gives "usr", "bin" and
        // "env", with nothing before the first slash.
        if (!current.isEmpty()) parts.append(current);
        current.clear();
    }
    // The last part has no separator after it, so it is added here.
    if (!current.isEmpty()) parts.append(current);
    return parts;
}

// The characters as one view (they are adjacent in their text).
QStringView joined(const QList<QStringView>& characters) {
    // `first()` and `last()` need a non-empty list. The pointer arithmetic below also needs the
    // characters to be one unbroken run, as each part from `splitCharacters` is.
    if (characters.isEmpty()) return {};
    const QChar* start = characters.first().data();
    return QStringView(start, characters.last().data() + characters.last().size() - start);
}

// The language of the first decisive word of an interpreter line; `t` begins with "#!".
std::optional<SyntaxLanguage> interpreterLanguage(GraphemeText& t) {
    const QList<QStringView> line = t.lineCharacters(2);
    const Table& table = syntax_tables::interpreters();
    for (const QList<QStringView>& word : splitCharacters(line, {u" ", u"\t"})) {
        const QList<QList<QStringView>> components = splitCharacters(word, {u"/"});
        // A word made only of slashes has no components and is then used whole.
        const QList<QStringView>& last = components.isEmpty() ? word : components.last();
        const QStringView name = joined(last);
        // For "#!/usr/bin/env python3" the first word ends in "env" and is skipped, and the second
        // gives Python. An option in between, such as "-S", matches no key, so the loop moves on
        // to the next word.
        if (name == u"env") continue;
        if (const auto it = table.constFind(name.toString()); it != table.cend()) return *it;
        // A key that ends on a character boundary of the word: "python3.12", "nodejs".
        static const qsizetype longestKey = [&table] {
            // Computed once, which is enough because the table does not change after it is built.
            qsizetype n = 0;
            for (const QString& key : table.keys()) n = qMax(n, key.size());
            return n;
        }();
        qsizetype length = 0;
        // Grows the prefix one character at a time, so the shortest matching key wins:
        // "python3.12" stops at "python" and "nodejs" at "node". It also copes with CR LF, which
        // does not end the line: "sh\r\necho" still matches at "sh".
        for (QStringView ch : last) {
            length += ch.size();
            if (length > longestKey) break;
            if (const auto it = table.constFind(name.first(length).toString()); it != table.cend()) return *it;
        }
    }
    return std::nullopt;
}

}  // namespace

namespace syntax_tables {

// Whole file names, which `detect` tries before any extension. That is how "cmakelists.txt"
// becomes a makefile although "txt" alone means plain text.
const Table& fileNames() {
    static const Table table = [] {
        Table t;
        using L = SyntaxLanguage;
        addKeys(t, L::dockerfile, {u"dockerfile", u"containerfile"});
        addKeys(t, L::makefile, {u"makefile", u"gnumakefile", u"cmakelists.txt"});
        addKeys(t, L::ruby, {u"gemfile", u"rakefile", u"podfile", u"fastfile", u"brewfile", u"vagrantfile"});
        addKeys(t, L::json,
                {u"package.json", u"composer.json", u"tsconfig.json", u".babelrc", u".eslintrc", u".prettierrc"});
        addKeys(t, L::toml, {u"cargo.toml", u"pyproject.toml", u"poetry.lock"});
        addKeys(t, L::dotenv,
                {u".env", u".env.local", u".env.production", u".env.development", u".env.test", u".env.example"});
        addKeys(t, L::shell,
                {u".bashrc", u".bash_profile", u".zshrc", u".zprofile", u".profile", u".bash_aliases", u".cshrc",
                 u".kshrc", u".tcshrc", u".login", u".zshenv", u".zlogin", u".bash_logout", u"crontab"});
        // Without an entry here, ".gitignore" would have the unknown extension "gitignore" and its
        // content would be sniffed.
        addKeys(t, L::plainText, {u".gitignore", u".dockerignore", u".npmignore", u"hosts"});
        addKeys(t, L::ini, {u".gitconfig", u".gitmodules", u".editorconfig", u"my.cnf", u"php.ini", u"smb.conf"});
        addKeys(t, L::nginxConfig, {u"nginx.conf", u"mime.types"});
        addKeys(t, L::apacheConfig, {u"httpd.conf", u"apache2.conf", u".htaccess", u".htpasswd"});
        return t;
    }();
    return table;
}

// Keys are written without the dot, as `pathExtension` returns them. Some are fallbacks: "h"
// applies when sniffing a header finds nothing, and "conf" when the directory does not point to a
// server.
const Table& extensions() {
    static const Table table = [] {
        Table t;
        using L = SyntaxLanguage;
        addKeys(t, L::plainText, {u"txt", u"text", u"log", u"readme"});
        addKeys(t, L::markdown, {u"md", u"markdown", u"mdown", u"mkd", u"mdx"});
        addKeys(t, L::html,
                {u"html", u"htm", u"xhtml", u"vue", u"svelte", u"twig", u"hbs", u"handlebars", u"ejs", u"erb"});
        addKeys(t, L::xml,
                {u"xml", u"xsd", u"xsl", u"xslt", u"svg", u"rss", u"atom", u"plist", u"storyboard", u"xib", u"pom",
                 u"csproj", u"wsdl"});
        addKeys(t, L::css, {u"css"});
        addKeys(t, L::scss, {u"scss", u"sass"});
        addKeys(t, L::less, {u"less"});
        addKeys(t, L::javascript, {u"js", u"mjs", u"cjs", u"jsx"});
        addKeys(t, L::typescript, {u"ts", u"tsx", u"mts", u"cts"});
        addKeys(t, L::json, {u"json", u"jsonc", u"webmanifest", u"ipynb"});
        addKeys(t, L::json5, {u"json5"});
        addKeys(t, L::yaml, {u"yaml", u"yml"});
        addKeys(t, L::toml, {u"toml"});
        addKeys(t, L::ini, {u"ini", u"cfg", u"conf", u"editorconfig"});
        addKeys(t, L::properties, {u"properties"});
        addKeys(t, L::dotenv, {u"env"});
        addKeys(t, L::shell, {u"sh", u"bash", u"zsh", u"ksh", u"fish", u"command", u"bashrc", u"zshrc", u"profile"});
        addKeys(t, L::python, {u"py", u"pyw", u"pyi"});
        addKeys(t, L::php, {u"php", u"php3", u"php4", u"php5", u"phtml"});
        addKeys(t, L::ruby, {u"rb", u"rake", u"gemspec", u"ru"});
        addKeys(t, L::perl, {u"pl", u"pm"});
        addKeys(t, L::lua, {u"lua"});
        addKeys(t, L::sql, {u"sql", u"ddl", u"psql", u"mysql"});
        addKeys(t, L::swift, {u"swift"});
        addKeys(t, L::objectiveC, {u"m", u"mm"});
        addKeys(t, L::c, {u"c", u"h"});
        addKeys(t, L::cpp, {u"cpp", u"cc", u"cxx", u"c++", u"hpp", u"hh", u"hxx"});
        addKeys(t, L::java, {u"java"});
        addKeys(t, L::kotlin, {u"kt", u"kts"});
        addKeys(t, L::csharp, {u"cs"});
        addKeys(t, L::go, {u"go"});
        addKeys(t, L::rust, {u"rs"});
        addKeys(t, L::dockerfile, {u"dockerfile"});
        addKeys(t, L::makefile, {u"mk", u"make"});
        addKeys(t, L::diff, {u"diff", u"patch"});
        return t;
    }();
    return table;
}

// Keys serve both an exact lookup and the prefix search in `interpreterLanguage`. A short new key
// therefore also claims longer names that start with it, unless those are listed themselves. Names
// from the interpreter line are not lower-cased, so case matters.
const Table& interpreters() {
    static const Table table = [] {
        Table t;
        using L = SyntaxLanguage;
        addKeys(t, L::shell, {u"sh", u"bash", u"zsh", u"ksh", u"dash", u"fish"});
        addKeys(t, L::python, {u"python", u"python2", u"python3"});
        addKeys(t, L::ruby, {u"ruby"});
        addKeys(t, L::perl, {u"perl"});
        addKeys(t, L::php, {u"php"});
        addKeys(t, L::javascript, {u"node"});
        addKeys(t, L::typescript, {u"deno"});
        addKeys(t, L::lua, {u"lua"});
        addKeys(t, L::swift, {u"swift"});
        return t;
    }();
    return table;
}

}  // namespace syntax_tables

QString SyntaxLanguage::rawValue() const { return factsOf(*this).rawValue.toString(); }

QString SyntaxLanguage::displayName() const { return factsOf(*this).displayName.toString(); }

SyntaxLanguage::Family SyntaxLanguage::family() const { return factsOf(*this).family; }

// The reverse of `rawValue`. The match is exact, so "json" is found and "JSON" is not.
std::optional<SyntaxLanguage> SyntaxLanguage::fromRawValue(const QString& text) {
    for (SyntaxLanguage language : allCases())
        if (factsOf(language).rawValue == text) return language;
    return std::nullopt;
}

const std::array<SyntaxLanguage, SyntaxLanguage::count>& SyntaxLanguage::allCases() {
    static const std::array<SyntaxLanguage, count> all = [] {
        std::array<SyntaxLanguage, count> a{};
        // Relies on the enum's values running from 0 to `count` - 1 without gaps.
        for (int i = 0; i < count; ++i) a[std::size_t(i)] = SyntaxLanguage(Value(i));
        return a;
    }();
    return all;
}

// `familyFromTitle` searches this list, so a new family must be added here, with the array size,
// as well as in `familyTitle`.
const std::array<SyntaxLanguage::Family, 5>& SyntaxLanguage::allFamilies() {
    static const std::array<Family, 5> all = {Family::markup, Family::programming, Family::data, Family::scripting,
                                              Family::other};
    return all;
}

QString SyntaxLanguage::familyTitle(Family family) {
    switch (family) {
    case Family::markup:
        return QStringLiteral("Markup & Web");
    case Family::programming:
        return QStringLiteral("Programming");
    case Family::data:
        return QStringLiteral("Data & Config");
    case Family::scripting:
        return QStringLiteral("Scripts & Shell");
    case Family::other:
        return QStringLiteral("Other");
    }
    // Reached only by a value outside the listed families; leaving out a default case lets
    // compilers warn about a family without a title.
    return QString();
}

std::optional<SyntaxLanguage::Family> SyntaxLanguage::familyFromTitle(const QString& title) {
    for (Family family : allFamilies())
        if (familyTitle(family) == title) return family;
    return std::nullopt;
}

// Hashes the raw key rather than the enum's number. Equal languages share one row, so they hash
// alike for the same seed.
size_t qHash(SyntaxLanguage language, size_t seed) noexcept { return qHash(factsOf(language).rawValue, seed); }

// The text after the last dot of the last path component: "src/app.tar.gz/" gives "gz", and ".env"
// gives "env". A name without a dot and one ending in a dot both give an empty string. Case is
// kept, so the caller passes a lower-cased name.
QString SyntaxLanguage::pathExtension(const QString& lowerName) {
    QStringView name(lowerName);
    while (name.endsWith(u'/')) name.chop(1);
    // Without a slash `lastIndexOf` gives -1, and adding 1 takes the name from its start.
    const QStringView last = name.sliced(name.lastIndexOf(u'/') + 1);
    const qsizetype dot = last.lastIndexOf(u'.');
    return dot < 0 ? QString() : last.sliced(dot + 1).toString();
}

std::optional<SyntaxLanguage> SyntaxLanguage::sniff(const QString& sample, const QString& lowerName) {
    // Trimming lets the markers match after leading blank lines or spaces.
    GraphemeText t(sample.trimmed());
    if (t.text().isEmpty()) return std::nullopt;
    // An unknown interpreter does not end the search; the tests below still run.
    if (t.startsWith(u"#!"))
        if (const std::optional<SyntaxLanguage> language = interpreterLanguage(t)) return language;
    if (t.startsWith(u"<?php")) return php;
    if (t.startsWith(u"<?xml")) return xml;
    if (t.startsWith(u"<!DOCTYPE html") || t.startsWith(u"<html")) return html;
    // Accepts the doctype in any letter case, such as "<!DocType HTML". The lower-cased copy is
    // made only after the cheaper tests have failed.
    if (GraphemeText(t.text().toLower()).startsWith(u"<!doctype html")) return html;
    if (t.startsWith(u"diff --git") || t.startsWith(u"--- a/")) return diff;
    // The first character limits parsing to texts that could be a JSON object or array. An INI
    // file starting with "[section]" gets this far, does not parse and falls through.
    if (t.startsWith(u"{") || t.startsWith(u"[")) {
        // Only a whole value counts: a text cut short by the sample's length does not parse. The
        // parser takes a NUL for the end of its input, so a text holding one (never JSON) is refused
        // before it could pass on what precedes the NUL.
        const QByteArray utf8 = sample.toUtf8();
        if (!utf8.contains('\0') &&
            nlohmann::json::accept(std::string_view(utf8.constData(), std::size_t(utf8.size()))))
            return json;
    }
    if (lowerName.endsWith(u".h")) {
        // These markers go first because an Objective-C header may also contain "class ", even in
        // a comment. A header with "@protocol" and "class " is therefore Objective-C.
        for (QStringView marker : {u"@interface", u"@protocol", u"#import <Foundation", u"NS_ASSUME_NONNULL"})
            if (t.contains(marker)) return objectiveC;
        for (QStringView marker : {u"namespace ", u"template<", u"template <", u"class ", u"std::"})
            if (t.contains(marker)) return cpp;
    }
    // For a ".h" file without any marker, this leaves `detect` to take C from the extension table.
    return std::nullopt;
}

// Each step returns as soon as it decides, so the order sets the priority. A result always comes
// back, with plain text as the last resort.
SyntaxLanguage SyntaxLanguage::detect(const QString& fileName, const std::optional<QString>& path,
                                      const std::optional<QString>& sample) {
    const QString name = fileName.toLower();
    if (const auto it = syntax_tables::fileNames().constFind(name); it != syntax_tables::fileNames().cend()) return *it;
    // Catches variants that the name table does not list, such as ".env.staging", whose extension
    // would be "staging".
    if (name.startsWith(u".env")) return dotenv;
    const QString ext = pathExtension(name);
    // Shared by names without an extension and names with an unknown one; without a sample there
    // is nothing to inspect.
    const auto sniffOrPlain = [&]() -> SyntaxLanguage {
        if (!sample) return plainText;
        return sniff(*sample, name).value_or(plainText);
    };
    if (ext.isEmpty()) return sniffOrPlain();
    // The extension alone cannot tell server configurations apart, so the parent directory
    // decides. If no directory matches, or there is no path, "conf" is looked up below and gives
    // INI.
    if (ext == u"conf" && path) {
        QStringView full(*path);
        while (full.endsWith(u'/')) full.chop(1);
        const qsizetype slash = full.lastIndexOf(u'/');
        // For "/etc/nginx/conf.d/site.conf" this is "/etc/nginx/conf.d", which ends in "/conf.d"
        // and gives nginx. The slash in each suffix demands a whole directory name, so
        // "/opt/mynginx" does not match "/nginx".
        const QString dir = slash < 0 ? QString() : full.first(slash).toString().toLower();
        for (QStringView suffix : {u"/sites-available", u"/sites-enabled", u"/conf.d", u"/nginx"})
            if (dir.endsWith(suffix)) return nginxConfig;
        for (QStringView suffix : {u"/apache2", u"/httpd"})
            if (dir.endsWith(suffix)) return apacheConfig;
    }
    // Must come before the extension lookup, or "dockerfile.js" would be taken for JavaScript.
    if (name.startsWith(u"dockerfile.")) return dockerfile;
    // Sniffing goes first here because the table maps "h" straight to C, which would hide C++ and
    // Objective-C headers.
    if (ext == u"h" && sample)
        if (const std::optional<SyntaxLanguage> language = sniff(*sample, name)) return *language;
    if (const auto it = syntax_tables::extensions().constFind(ext); it != syntax_tables::extensions().cend())
        return *it;
    return sniffOrPlain();
}
