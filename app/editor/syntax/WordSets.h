#pragma once

#include "editor/syntax/SyntaxLanguage.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QStringView>

#include <initializer_list>

// A set of words that the tokenizer asks about by view, without making a string. The words are
// views into fixed lists of the program, so a set never owns text and copies cheaply.
class WordSet {
public:
    WordSet() = default;
    WordSet(std::initializer_list<QStringView> words);

    bool contains(QStringView word) const { return m_words.contains(word); }
    qsizetype size() const { return m_words.size(); }
    bool isEmpty() const { return m_words.isEmpty(); }
    // Adds every word of `other` (both hold views into the program's fixed lists).
    void unite(const WordSet& other) { m_words.unite(other.m_words); }
    // The words in no particular order.
    QStringList words() const;
    template <typename F>
    void forEach(F&& f) const {
        for (const QStringView word : m_words) f(word);
    }

    bool operator==(const WordSet& other) const { return m_words == other.m_words; }

private:
    QSet<QStringView> m_words;
};

// The named word sets the grammars share, each built on first use and never changed.
namespace word_sets {
const WordSet& javascriptKeywords();
const WordSet& javascriptBuiltins();
const WordSet& javascriptConstants();
const WordSet& typescriptKeywords();
const WordSet& typescriptTypes();
const WordSet& shellKeywords();
const WordSet& shellBuiltins();
const WordSet& pythonKeywords();
const WordSet& pythonBuiltins();
const WordSet& pythonConstants();
const WordSet& phpKeywords();
const WordSet& phpConstants();
const WordSet& rubyKeywords();
const WordSet& rubyConstants();
const WordSet& perlKeywords();
const WordSet& luaKeywords();
const WordSet& sqlKeywords();
const WordSet& sqlTypes();
const WordSet& swiftKeywords();
const WordSet& swiftTypes();
const WordSet& swiftConstants();
const WordSet& objectiveCKeywords();
const WordSet& objectiveCTypes();
const WordSet& objectiveCConstants();
const WordSet& cKeywords();
const WordSet& cTypes();
const WordSet& cppKeywords();
const WordSet& cppTypes();
const WordSet& javaKeywords();
const WordSet& javaTypes();
const WordSet& javaConstants();
const WordSet& kotlinKeywords();
const WordSet& kotlinTypes();
const WordSet& kotlinConstants();
const WordSet& csharpKeywords();
const WordSet& csharpTypes();
const WordSet& csharpConstants();
const WordSet& goKeywords();
const WordSet& goTypes();
const WordSet& goBuiltins();
const WordSet& goConstants();
const WordSet& rustKeywords();
const WordSet& rustTypes();
const WordSet& rustConstants();
const WordSet& cssKeywords();
const WordSet& dockerfileKeywords();
const WordSet& nginxKeywords();
const WordSet& apacheKeywords();
}  // namespace word_sets

// The language of a fenced Markdown code block by its lower-case info word; a word not in it
// means plain text.
const QHash<QString, SyntaxLanguage>& markdownFenceLanguages();
