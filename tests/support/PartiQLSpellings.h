#pragma once

// PartiQL spellings of writes hidden from a careless reader (comments of both forms in both
// orders, nested and unclosed comments, markers inside strings and quoted names, semicolons,
// white space of other scripts, lower case) and of reads that must still run, for the tab and the
// automation verbs alike. "%1" stands for the table, whose item pk 7 / sk 'a' every write names.

#include <QString>

#include <vector>

namespace orveltest {

struct PartiQLSpelling {
    QString text;
    bool reads;
};

inline std::vector<PartiQLSpelling> partiQLSpellings(const QString& table) {
    const QString nbsp(QChar(0x00A0));
    const QString emSpace(QChar(0x2003));
    const QString lineSeparator(QChar(0x2028));
    const QString del = QStringLiteral("DELETE FROM \"%1\" WHERE pk = 7 AND sk = 'a'");
    const QString sel = QStringLiteral("SELECT * FROM \"%1\"");
    const std::vector<PartiQLSpelling> spellings{
        {"-- /*\n" + del + "\n-- */", false},
        {"-- /*\n" + del + "\n-- */ " + sel, false},
        {"/* -- */ " + del, false},
        {"/* /* */ " + del + " */", false},
        {"/* /* */ " + sel + " */ " + del, false},
        {"/* " + del, false},
        {"/* just a note */", false},
        {"-- " + sel, false},
        {sel + "; " + del, false},
        {";" + del, false},
        {"; " + sel, false},
        {emSpace + del.toLower(), false},
        {"-- x" + lineSeparator + sel + "\n" + del, false},
        {"-- x\r" + sel + "\n" + del, false},
        {"update \"%1\" set n = 2 where pk = 7 and sk = 'a'", false},
        {"INSERT INTO \"%1\" VALUE {'pk': 9, 'sk': '--'}", false},
        {sel, true},
        {"select * from \"%1\" where sk = '--' or sk = '/*'", true},
        {"/* c */ -- x\n" + sel + ";", true},
        {nbsp + "SELECT" + emSpace + "* FROM \"%1\" WHERE sk = ';'", true},
        {sel + " -- DELETE FROM t", true},
        {"-- */ DELETE\n" + sel, true},
    };
    std::vector<PartiQLSpelling> out;
    for (const PartiQLSpelling& s : spellings) out.push_back({s.text.arg(table), s.reads});
    return out;
}

}  // namespace orveltest
