/*
 * Lays a schema out as SQLite tables and moves values between QVariants and statements. hasColumn
 * decides which side of a relationship keeps a column, and joinTables takes the many-to-many ones
 * that get none; readRows builds its queries from both. Values written by bindValue come back
 * through readValue, so the two and columnType have to agree on each type's stored form. Text
 * takes a shortcut through RecurringTexts, and UUIDs through storedSpelling.
 */
#include "library/store/StoreLayout.h"

#include "common/text/UuidText.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

#include <array>
#include <cstring>

namespace storelayout {

// Inner quotes are doubled, as SQL asks of a quoted identifier: a"b becomes "a""b".
QString quoted(const QString& identifier) {
    QString out = identifier;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString columnType(AttributeType type) {
    switch (type) {
    case AttributeType::uuid:
    case AttributeType::text:
    case AttributeType::optionalText:
        return QStringLiteral("TEXT");
    case AttributeType::boolean:
    case AttributeType::integer:
    case AttributeType::date:
        return QStringLiteral("INTEGER");
    case AttributeType::optionalBytes:
        return QStringLiteral("BLOB");
    }
    return QStringLiteral("BLOB");
}

// The name both hasColumn and joinTables compare to choose one side of a relationship. Changing
// its form can move columns and rename join tables, and existing files would no longer match.
static QString relationshipKey(const QString& entity, const QString& property) {
    return entity + QLatin1Char('.') + property;
}

bool hasColumn(const Schema& schema, const EntityDescription& entity, int index) {
    const PropertyDescription& p = entity.property(index);
    if (p.isAttribute()) return true;
    if (p.isToMany()) return false;
    // A relationship whose destination or inverse is not in the schema gets no column, rather than
    // one that nothing could resolve.
    const EntityDescription* destination = schema.entity(p.destination);
    if (!destination) return false;
    const int back = destination->indexOf(p.inverse);
    if (back < 0) return false;
    // Many to one: the to-one side holds the other row's key, since the to-many side would need
    // several.
    if (destination->property(back).isToMany()) return true;
    // One to one: the side whose name sorts first keeps the column.
    return relationshipKey(entity.name(), p.name) < relationshipKey(p.destination, p.inverse);
}

QList<int> columns(const Schema& schema, const EntityDescription& entity) {
    QList<int> out;
    for (int i = 0; i < entity.properties().size(); ++i)
        if (hasColumn(schema, entity, i)) out.append(i);
    return out;
}

// A many-to-many relationship is met twice, once from each end. The strict name comparison lets
// only the first-sorting end through, so A.bs with B.as yields one table, J_A_bs, with A as
// source.
QList<JoinTable> joinTables(const Schema& schema) {
    QList<JoinTable> out;
    for (const EntityDescription* e : schema.entities()) {
        for (int i = 0; i < e->properties().size(); ++i) {
            const PropertyDescription& p = e->property(i);
            if (!p.isToMany()) continue;
            const EntityDescription* destination = schema.entity(p.destination);
            if (!destination) continue;
            const int back = destination->indexOf(p.inverse);
            if (back < 0 || !destination->property(back).isToMany()) continue;
            if (!(relationshipKey(e->name(), p.name) < relationshipKey(p.destination, p.inverse))) continue;
            out.append(
                JoinTable{QStringLiteral("J_") + e->name() + QLatin1Char('_') + p.name, e, i, destination, back});
        }
    }
    return out;
}

// Positions count from 1, as SQLite's bind calls do, while the column numbers in the read
// functions count from 0.
int bindValue(sqlite3_stmt* statement, int position, AttributeType type, const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        // Non-optional values always have one; a null here stands for the empty text.
        if (type == AttributeType::text) return sqlite3_bind_text(statement, position, "", 0, SQLITE_STATIC);
        return sqlite3_bind_null(statement, position);
    }
    switch (type) {
    case AttributeType::uuid: {
        const QByteArray text = uuidText(value.toUuid()).toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once; the local array is gone before the
        // statement is stepped.
        return sqlite3_bind_text(statement, position, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    case AttributeType::text:
    case AttributeType::optionalText: {
        const QByteArray text = value.toString().toUtf8();
        return sqlite3_bind_text(statement, position, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    case AttributeType::boolean:
        return sqlite3_bind_int64(statement, position, value.toBool() ? 1 : 0);
    case AttributeType::integer:
        return sqlite3_bind_int64(statement, position, value.toLongLong());
    case AttributeType::date: {
        const QDateTime when = value.toDateTime();
        // An invalid date is stored as NULL, not as some moment; a valid one becomes milliseconds
        // since the epoch, free of any time zone.
        if (!when.isValid()) return sqlite3_bind_null(statement, position);
        return sqlite3_bind_int64(statement, position, when.toMSecsSinceEpoch());
    }
    case AttributeType::optionalBytes: {
        const QByteArray bytes = value.toByteArray();
        return sqlite3_bind_blob64(statement, position, bytes.constData(), sqlite3_uint64(bytes.size()),
                                   SQLITE_TRANSIENT);
    }
    }
    return sqlite3_bind_null(statement, position);
}

static QString columnText(sqlite3_stmt* statement, int column) {
    // The text is asked for before its size: sqlite3_column_text may convert the value, and the
    // byte count has to be that of the UTF-8 form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return QString::fromUtf8(text ? text : "", sqlite3_column_bytes(statement, column));
}

// Looks the bytes up among the last few distinct texts and returns the shared string on a match,
// before any decoding. QString shares its data, so a repeated value costs a comparison instead of
// an allocation.
QString RecurringTexts::text(sqlite3_stmt* statement, int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    const int size = sqlite3_column_bytes(statement, column);
    // Empty texts and those over 32 bytes go past the cache; the size limit also keeps the copy
    // below within a slot's buffer. After 64 lookups without one hit the search stops for good,
    // while a single hit within them keeps it going for the rest of the column.
    if (!bytes || size == 0 || size > longest || (reads_ >= trial && hits_ == 0))
        return QString::fromUtf8(bytes ? bytes : "", size);
    ++reads_;
    for (const Seen& s : seen_)
        if (s.size == size && std::memcmp(s.bytes, bytes, size_t(size)) == 0) {
            ++hits_;
            return s.text;
        }
    // Slots are refilled in a ring, 0 to 7 and back to 0, whether or not they were hit lately. An
    // unused slot has size -1, which no looked-up text can match.
    Seen& slot = seen_[next_];
    next_ = (next_ + 1) % kept;
    std::memcpy(slot.bytes, bytes, size_t(size));
    slot.size = size;
    slot.text = QString::fromUtf8(bytes, size);
    return slot.text;
}

void readValue(sqlite3_stmt* statement, int column, AttributeType type, QVariant& out, RecurringTexts* texts) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return;
    switch (type) {
    case AttributeType::uuid:
        // Text that is no UUID leaves out untouched, just as a NULL column does.
        if (const auto id = readUuid(statement, column)) out = QVariant::fromValue(*id);
        return;
    case AttributeType::text:
    case AttributeType::optionalText:
        out = texts ? texts->text(statement, column) : columnText(statement, column);
        return;
    case AttributeType::boolean:
        out = sqlite3_column_int64(statement, column) != 0;
        return;
    case AttributeType::integer:
        out = qint64(sqlite3_column_int64(statement, column));
        return;
    case AttributeType::date:
        out = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(statement, column), Qt::UTC);
        return;
    case AttributeType::optionalBytes: {
        const void* data = sqlite3_column_blob(statement, column);
        const int size = sqlite3_column_bytes(statement, column);
        // SQLite gives a null pointer for a zero-length blob. NULL columns have returned already,
        // so this one is stored as empty bytes and stays distinct from no value.
        out = data ? QByteArray(static_cast<const char*>(data), size) : QByteArray("");
        return;
    }
    }
}

// The spelling the store writes (36 characters, hex digits in either case) read straight from
// the column's bytes: every record's id is read at each open, and the general path makes a
// string and trims it first. None for any other spelling.
static std::optional<QUuid> storedSpelling(const char* text, int size) {
    // The size is tested first, so the dash positions are read only when all 36 characters are
    // there.
    if (!text || size != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    // Where each byte's two hex digits stand.
    static constexpr int pairs[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    // Worked out at compile time: each byte value maps to its hex digit, or to -1 when it is none.
    static constexpr auto values = [] {
        std::array<qint8, 256> v{};
        v.fill(-1);
        for (int c = '0'; c <= '9'; ++c) v[c] = qint8(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) v[c] = qint8(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c) v[c] = qint8(c - 'A' + 10);
        return v;
    }();
    quint8 bytes[16];
    int bad = 0;
    for (int i = 0; i < 16; ++i) {
        // The cast to quint8 keeps a byte above 0x7f from becoming a negative index where char is
        // signed.
        const int high = values[quint8(text[pairs[i]])];
        const int low = values[quint8(text[pairs[i] + 1])];
        bad |= high | low;  // negative when either is no hex digit
        // For "7f", high is 7 and low is 15, which gives 7 * 16 + 15 = 127. A wrong digit leaves
        // the sign bit set in bad, and later digits cannot clear it, so one test after the loop is
        // enough.
        bytes[i] = quint8(high << 4 | low);
    }
    if (bad < 0) return std::nullopt;
    return QUuid::fromRfc4122(QByteArrayView(bytes, 16));
}

std::optional<QUuid> readUuid(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    std::optional<QUuid> id = storedSpelling(text, sqlite3_column_bytes(statement, column));
    // Other spellings, such as one in braces or with spaces around it, take the general path.
    // fromString gives the nil UUID for what it cannot read, so the test below turns both cases
    // into none.
    if (!id) id = QUuid::fromString(columnText(statement, column).trimmed());
    if (id->isNull()) return std::nullopt;
    return id;
}

// Appends to out without clearing it, so it expects an empty one. On an error, out keeps what was
// read up to then and the caller has to discard it.
std::optional<StoreError> readRows(sqlite3* db, const Schema& schema, StoredRows* out) {
    for (const EntityDescription* entity : schema.entities()) {
        const QList<int> cols = columns(schema, *entity);
        // The row key comes first in the SELECT, so the property at cols[c] is result column c +
        // 1.
        QStringList names{quoted(QString::fromLatin1(rowKeyColumn))};
        for (int index : cols) names.append(quoted(entity->property(index).name));
        Statement select(db, QStringLiteral("SELECT ") + names.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") +
                                 quoted(entity->name()) + QStringLiteral(" ORDER BY ") +
                                 quoted(QString::fromLatin1(rowKeyColumn)));
        if (select.prepareCode() != SQLITE_OK) return errorOf(db, select.prepareCode());
        StoredEntity& stored = out->entities.emplace_back();
        stored.entity = entity;
        const qsizetype properties = entity->properties().size();
        // One cache per column, because values recur down a column and the trial is counted for
        // each by itself.
        std::vector<RecurringTexts> texts(size_t(cols.size()));
        for (;;) {
            const int rc = sqlite3_step(select.get());
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return errorOf(db, rc);
            StoredRow& row = stored.rows.emplace_back();
            row.rowKey = sqlite3_column_int64(select.get(), 0);
            // Sized by all properties, not by columns, so that values are found by property index;
            // whatever has no column stays invalid.
            row.values.resize(properties);
            for (int c = 0; c < cols.size(); ++c) {
                const int index = cols[c];
                const PropertyDescription& p = entity->property(index);
                if (p.isAttribute())
                    readValue(select.get(), c + 1, p.type, row.values[index], &texts[size_t(c)]);
                else if (sqlite3_column_type(select.get(), c + 1) != SQLITE_NULL)
                    stored.links.push_back(
                        {int(stored.rows.size() - 1), index, sqlite3_column_int64(select.get(), c + 1)});
            }
        }
    }
    // One list of pairs per join table, in the order joinTables gives, which is the only thing
    // that ties a list to its table. Rows (3, 7) and (3, 9) are stored as 3, 7, 3, 9.
    for (const JoinTable& join : joinTables(schema)) {
        Statement select(db, QStringLiteral("SELECT source, target FROM ") + quoted(join.table) +
                                 QStringLiteral(" ORDER BY ") + quoted(QString::fromLatin1(rowKeyColumn)));
        if (select.prepareCode() != SQLITE_OK) return errorOf(db, select.prepareCode());
        std::vector<qint64>& pairs = out->joinPairs.emplace_back();
        for (;;) {
            const int rc = sqlite3_step(select.get());
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return errorOf(db, rc);
            pairs.push_back(sqlite3_column_int64(select.get(), 0));
            pairs.push_back(sqlite3_column_int64(select.get(), 1));
        }
    }
    return std::nullopt;
}

// Only texts, booleans and integers have a literal; the other types give NULL whatever their
// value. A quote in a text is doubled: it's becomes 'it''s'.
QString literal(AttributeType type, const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QStringLiteral("NULL");
    switch (type) {
    case AttributeType::text:
    case AttributeType::optionalText: {
        QString text = value.toString();
        text.replace(QLatin1Char('\''), QStringLiteral("''"));
        return QLatin1Char('\'') + text + QLatin1Char('\'');
    }
    case AttributeType::boolean:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case AttributeType::integer:
        return QString::number(value.toLongLong());
    default:
        return QStringLiteral("NULL");
    }
}

// When preparing fails, the statement stays null and prepareCode tells why, so callers check the
// code before stepping. Finalizing a null statement does nothing.
Statement::Statement(sqlite3* db, const QString& sql) {
    const QByteArray text = sql.toUtf8();
    prepareCode_ = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &statement_, nullptr);
}

Statement::~Statement() { sqlite3_finalize(statement_); }

// The engine's message belongs to the latest call on the connection, so this has to run before
// another call replaces it.
StoreError errorOf(sqlite3* db, int code) {
    return StoreError::fromSqlite(code, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString());
}

// Runs each statement in the text in turn and stops at the first that fails; rows are dropped, and
// the code is all the caller gets.
int exec(sqlite3* db, const QString& sql) {
    return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
}

}  // namespace storelayout
