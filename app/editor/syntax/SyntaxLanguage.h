#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>

// The languages the editor highlights. The raw value (the case name) is what drafts store, so
// it never changes spelling. Pure value code, any thread.
class SyntaxLanguage {
public:
    enum Value {
        plainText,
        markdown,
        html,
        xml,
        css,
        scss,
        less,
        javascript,
        typescript,
        json,
        json5,
        yaml,
        toml,
        ini,
        shell,
        python,
        php,
        ruby,
        perl,
        lua,
        sql,
        swift,
        objectiveC,
        c,
        cpp,
        java,
        kotlin,
        csharp,
        go,
        rust,
        dockerfile,
        makefile,
        dotenv,
        apacheConfig,
        nginxConfig,
        properties,
        diff,
    };
    static constexpr int count = diff + 1;

    // Menus group languages by family, in this order.
    enum class Family { markup, programming, data, scripting, other };

    constexpr SyntaxLanguage(Value value = plainText) : m_value(value) {}
    constexpr Value value() const { return m_value; }

    QString rawValue() const;
    QString displayName() const;
    Family family() const;

    // Exactly one of the raw values, letter case included; none for any other text.
    static std::optional<SyntaxLanguage> fromRawValue(const QString& text);

    static const std::array<SyntaxLanguage, count>& allCases();
    static const std::array<Family, 5>& allFamilies();
    // "Markup & Web", "Programming", "Data & Config", "Scripts & Shell", "Other".
    static QString familyTitle(Family family);
    static std::optional<Family> familyFromTitle(const QString& title);

    // The language of a file from its name, its full path (read only for ".conf" files) and the
    // head of its text; plainText when nothing decides.
    static SyntaxLanguage detect(const QString& fileName, const std::optional<QString>& path = std::nullopt,
                                 const std::optional<QString>& sample = std::nullopt);
    // The content test of `detect`: `lowerName` is the file name already lower-cased.
    static std::optional<SyntaxLanguage> sniff(const QString& sample, const QString& lowerName);

    // The text after the last "." of the name's last component, lower-cased; "" without one.
    static QString pathExtension(const QString& lowerName);

    constexpr bool operator==(const SyntaxLanguage&) const = default;

private:
    Value m_value;
};

// Hashes the raw value, as equal languages must hash alike wherever they are keys.
size_t qHash(SyntaxLanguage language, size_t seed = 0) noexcept;
