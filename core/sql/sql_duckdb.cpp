// DuckDB files and in-memory databases. One database instance per file in the process (one per
// handle in memory), one connection on it per pool slot, so an in-memory database is shared by
// the whole pool. Extensions are never installed or loaded behind the person's back; a new
// database file is never created here.
#include "sql/sql_driver.h"
#include "sql/sql_duckdb_library.h"
#include "library_loader.h"
#include "text.h"

#include <duckdb.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <type_traits>

namespace qx::sql {

namespace {

// DuckDB (tens of megabytes and twenty thousand symbols) loads with the first DuckDB connection,
// not with the app: its calls are resolved from the loaded library into this table.
struct DuckDbApi {
    // Each member takes its type from the declaration in duckdb.h, so a wrong argument at a call
    // still fails to compile. The operand of decltype is not evaluated, so naming the functions
    // here creates no link-time need for the library. A new call needs a member here and a line in
    // resolveDuckDb; without that line the pointer stays null.
    decltype(&::duckdb_array_type_array_size) array_type_array_size = nullptr;
    decltype(&::duckdb_array_type_child_type) array_type_child_type = nullptr;
    decltype(&::duckdb_array_vector_get_child) array_vector_get_child = nullptr;
    decltype(&::duckdb_bind_null) bind_null = nullptr;
    decltype(&::duckdb_bind_varchar_length) bind_varchar_length = nullptr;
    decltype(&::duckdb_close) close = nullptr;
    decltype(&::duckdb_column_count) column_count = nullptr;
    decltype(&::duckdb_column_logical_type) column_logical_type = nullptr;
    decltype(&::duckdb_column_name) column_name = nullptr;
    decltype(&::duckdb_connect) connect = nullptr;
    decltype(&::duckdb_create_config) create_config = nullptr;
    decltype(&::duckdb_create_instance_cache) create_instance_cache = nullptr;
    decltype(&::duckdb_data_chunk_get_column_count) data_chunk_get_column_count = nullptr;
    decltype(&::duckdb_data_chunk_get_size) data_chunk_get_size = nullptr;
    decltype(&::duckdb_data_chunk_get_vector) data_chunk_get_vector = nullptr;
    decltype(&::duckdb_decimal_internal_type) decimal_internal_type = nullptr;
    decltype(&::duckdb_decimal_scale) decimal_scale = nullptr;
    decltype(&::duckdb_decimal_width) decimal_width = nullptr;
    decltype(&::duckdb_destroy_config) destroy_config = nullptr;
    decltype(&::duckdb_destroy_data_chunk) destroy_data_chunk = nullptr;
    decltype(&::duckdb_destroy_extracted) destroy_extracted = nullptr;
    decltype(&::duckdb_destroy_logical_type) destroy_logical_type = nullptr;
    decltype(&::duckdb_destroy_pending) destroy_pending = nullptr;
    decltype(&::duckdb_destroy_prepare) destroy_prepare = nullptr;
    decltype(&::duckdb_destroy_result) destroy_result = nullptr;
    decltype(&::duckdb_disconnect) disconnect = nullptr;
    decltype(&::duckdb_enum_dictionary_size) enum_dictionary_size = nullptr;
    decltype(&::duckdb_enum_dictionary_value) enum_dictionary_value = nullptr;
    decltype(&::duckdb_enum_internal_type) enum_internal_type = nullptr;
    decltype(&::duckdb_execute_pending) execute_pending = nullptr;
    decltype(&::duckdb_extract_statements) extract_statements = nullptr;
    decltype(&::duckdb_extract_statements_error) extract_statements_error = nullptr;
    decltype(&::duckdb_fetch_chunk) fetch_chunk = nullptr;
    decltype(&::duckdb_free) free = nullptr;
    decltype(&::duckdb_from_time_tz) from_time_tz = nullptr;
    decltype(&::duckdb_get_or_create_from_cache) get_or_create_from_cache = nullptr;
    decltype(&::duckdb_get_type_id) get_type_id = nullptr;
    decltype(&::duckdb_interrupt) interrupt = nullptr;
    decltype(&::duckdb_list_type_child_type) list_type_child_type = nullptr;
    decltype(&::duckdb_list_vector_get_child) list_vector_get_child = nullptr;
    decltype(&::duckdb_logical_type_get_alias) logical_type_get_alias = nullptr;
    decltype(&::duckdb_map_type_key_type) map_type_key_type = nullptr;
    decltype(&::duckdb_map_type_value_type) map_type_value_type = nullptr;
    decltype(&::duckdb_nparams) nparams = nullptr;
    decltype(&::duckdb_open_ext) open_ext = nullptr;
    decltype(&::duckdb_pending_error) pending_error = nullptr;
    decltype(&::duckdb_pending_prepared) pending_prepared = nullptr;
    decltype(&::duckdb_pending_prepared_streaming) pending_prepared_streaming = nullptr;
    decltype(&::duckdb_prepare_error) prepare_error = nullptr;
    decltype(&::duckdb_prepare_extracted_statement) prepare_extracted_statement = nullptr;
    decltype(&::duckdb_prepared_statement_type) prepared_statement_type = nullptr;
    decltype(&::duckdb_result_error) result_error = nullptr;
    decltype(&::duckdb_result_return_type) result_return_type = nullptr;
    decltype(&::duckdb_rows_changed) rows_changed = nullptr;
    decltype(&::duckdb_set_config) set_config = nullptr;
    decltype(&::duckdb_string_t_data) string_t_data = nullptr;
    decltype(&::duckdb_string_t_length) string_t_length = nullptr;
    decltype(&::duckdb_struct_type_child_count) struct_type_child_count = nullptr;
    decltype(&::duckdb_struct_type_child_name) struct_type_child_name = nullptr;
    decltype(&::duckdb_struct_type_child_type) struct_type_child_type = nullptr;
    decltype(&::duckdb_struct_vector_get_child) struct_vector_get_child = nullptr;
    decltype(&::duckdb_union_type_member_count) union_type_member_count = nullptr;
    decltype(&::duckdb_union_type_member_name) union_type_member_name = nullptr;
    decltype(&::duckdb_union_type_member_type) union_type_member_type = nullptr;
    decltype(&::duckdb_validity_row_is_valid) validity_row_is_valid = nullptr;
    decltype(&::duckdb_vector_get_data) vector_get_data = nullptr;
    decltype(&::duckdb_vector_get_validity) vector_get_validity = nullptr;
};

// One name for the process, returned by reference so that setDuckDbLibraryForTesting can replace
// it. It is read when the library path is worked out, so a replacement has to come before the
// first load.
LibraryName& libraryName() {
    static LibraryName name("libduckdb.so");
    return name;
}

// Pairs each pointer with its exported symbol by a plain string. The compiler cannot check that
// the two match: a wrong name that happens to exist would be called through the wrong signature.
// Keeping the order of the struct makes a gap easy to spot.
void resolveDuckDb(LibraryLoader& library, DuckDbApi& a) {
    library.resolve(a.array_type_array_size, "duckdb_array_type_array_size");
    library.resolve(a.array_type_child_type, "duckdb_array_type_child_type");
    library.resolve(a.array_vector_get_child, "duckdb_array_vector_get_child");
    library.resolve(a.bind_null, "duckdb_bind_null");
    library.resolve(a.bind_varchar_length, "duckdb_bind_varchar_length");
    library.resolve(a.close, "duckdb_close");
    library.resolve(a.column_count, "duckdb_column_count");
    library.resolve(a.column_logical_type, "duckdb_column_logical_type");
    library.resolve(a.column_name, "duckdb_column_name");
    library.resolve(a.connect, "duckdb_connect");
    library.resolve(a.create_config, "duckdb_create_config");
    library.resolve(a.create_instance_cache, "duckdb_create_instance_cache");
    library.resolve(a.data_chunk_get_column_count, "duckdb_data_chunk_get_column_count");
    library.resolve(a.data_chunk_get_size, "duckdb_data_chunk_get_size");
    library.resolve(a.data_chunk_get_vector, "duckdb_data_chunk_get_vector");
    library.resolve(a.decimal_internal_type, "duckdb_decimal_internal_type");
    library.resolve(a.decimal_scale, "duckdb_decimal_scale");
    library.resolve(a.decimal_width, "duckdb_decimal_width");
    library.resolve(a.destroy_config, "duckdb_destroy_config");
    library.resolve(a.destroy_data_chunk, "duckdb_destroy_data_chunk");
    library.resolve(a.destroy_extracted, "duckdb_destroy_extracted");
    library.resolve(a.destroy_logical_type, "duckdb_destroy_logical_type");
    library.resolve(a.destroy_pending, "duckdb_destroy_pending");
    library.resolve(a.destroy_prepare, "duckdb_destroy_prepare");
    library.resolve(a.destroy_result, "duckdb_destroy_result");
    library.resolve(a.disconnect, "duckdb_disconnect");
    library.resolve(a.enum_dictionary_size, "duckdb_enum_dictionary_size");
    library.resolve(a.enum_dictionary_value, "duckdb_enum_dictionary_value");
    library.resolve(a.enum_internal_type, "duckdb_enum_internal_type");
    library.resolve(a.execute_pending, "duckdb_execute_pending");
    library.resolve(a.extract_statements, "duckdb_extract_statements");
    library.resolve(a.extract_statements_error, "duckdb_extract_statements_error");
    library.resolve(a.fetch_chunk, "duckdb_fetch_chunk");
    library.resolve(a.free, "duckdb_free");
    library.resolve(a.from_time_tz, "duckdb_from_time_tz");
    library.resolve(a.get_or_create_from_cache, "duckdb_get_or_create_from_cache");
    library.resolve(a.get_type_id, "duckdb_get_type_id");
    library.resolve(a.interrupt, "duckdb_interrupt");
    library.resolve(a.list_type_child_type, "duckdb_list_type_child_type");
    library.resolve(a.list_vector_get_child, "duckdb_list_vector_get_child");
    library.resolve(a.logical_type_get_alias, "duckdb_logical_type_get_alias");
    library.resolve(a.map_type_key_type, "duckdb_map_type_key_type");
    library.resolve(a.map_type_value_type, "duckdb_map_type_value_type");
    library.resolve(a.nparams, "duckdb_nparams");
    library.resolve(a.open_ext, "duckdb_open_ext");
    library.resolve(a.pending_error, "duckdb_pending_error");
    library.resolve(a.pending_prepared, "duckdb_pending_prepared");
    library.resolve(a.pending_prepared_streaming, "duckdb_pending_prepared_streaming");
    library.resolve(a.prepare_error, "duckdb_prepare_error");
    library.resolve(a.prepare_extracted_statement, "duckdb_prepare_extracted_statement");
    library.resolve(a.prepared_statement_type, "duckdb_prepared_statement_type");
    library.resolve(a.result_error, "duckdb_result_error");
    library.resolve(a.result_return_type, "duckdb_result_return_type");
    library.resolve(a.rows_changed, "duckdb_rows_changed");
    library.resolve(a.set_config, "duckdb_set_config");
    library.resolve(a.string_t_data, "duckdb_string_t_data");
    library.resolve(a.string_t_length, "duckdb_string_t_length");
    library.resolve(a.struct_type_child_count, "duckdb_struct_type_child_count");
    library.resolve(a.struct_type_child_name, "duckdb_struct_type_child_name");
    library.resolve(a.struct_type_child_type, "duckdb_struct_type_child_type");
    library.resolve(a.struct_vector_get_child, "duckdb_struct_vector_get_child");
    library.resolve(a.union_type_member_count, "duckdb_union_type_member_count");
    library.resolve(a.union_type_member_name, "duckdb_union_type_member_name");
    library.resolve(a.union_type_member_type, "duckdb_union_type_member_type");
    library.resolve(a.validity_row_is_valid, "duckdb_validity_row_is_valid");
    library.resolve(a.vector_get_data, "duckdb_vector_get_data");
    library.resolve(a.vector_get_validity, "duckdb_vector_get_validity");
}

// The loaded library, or why it could not be loaded.
const Result<const DuckDbApi*>& duckDb() {
    return loadLibraryOnce<DuckDbApi>([] { return libraryFile("DuckDB", libraryName().get()); }, resolveDuckDb);
}

// A call of the loaded library; only reached once a driver has prepared, so after a load that
// worked.
const DuckDbApi& duck() { return *duckDb().value(); }

// HUGEINT, UHUGEINT and wide DECIMAL values need 128 bits. The type is a compiler extension, hence
// the __extension__ mark that keeps pedantic warnings quiet, and std::to_string has no overload
// for it, hence the digit loops below.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

using text::upper;

// Texts the C API hands over for the caller to free.
std::string takeText(char* text) {
    // The copy is made before the release, and the release goes through the library's own free
    // because the library allocated the text. A null pointer gives an empty string.
    std::string out = text ? text : "";
    if (text) duck().free(text);
    return out;
}

// Owns one logical type handle and destroys it at the end of the scope. Copying is deleted because
// two owners would destroy the same handle twice. A null handle is allowed and skipped.
struct LogicalType {
    duckdb_logical_type t = nullptr;
    explicit LogicalType(duckdb_logical_type type) : t(type) {}
    LogicalType(const LogicalType&) = delete;
    LogicalType& operator=(const LogicalType&) = delete;
    ~LogicalType() {
        if (t) duck().destroy_logical_type(&t);
    }
};

// ---------------------------------------------------------------------------------------------
// Type names, as DESCRIBE writes them.

std::string typeName(duckdb_logical_type t) {
    // The alias has to be asked for first: a type such as JSON is stored as VARCHAR, and the type
    // id below would report only that underlying type.
    if (const std::string alias = takeText(duck().logical_type_get_alias(t)); !alias.empty()) return upper(alias);
    switch (duck().get_type_id(t)) {
    case DUCKDB_TYPE_BOOLEAN:
        return "BOOLEAN";
    case DUCKDB_TYPE_TINYINT:
        return "TINYINT";
    case DUCKDB_TYPE_SMALLINT:
        return "SMALLINT";
    case DUCKDB_TYPE_INTEGER:
        return "INTEGER";
    case DUCKDB_TYPE_BIGINT:
        return "BIGINT";
    case DUCKDB_TYPE_UTINYINT:
        return "UTINYINT";
    case DUCKDB_TYPE_USMALLINT:
        return "USMALLINT";
    case DUCKDB_TYPE_UINTEGER:
        return "UINTEGER";
    case DUCKDB_TYPE_UBIGINT:
        return "UBIGINT";
    case DUCKDB_TYPE_FLOAT:
        return "FLOAT";
    case DUCKDB_TYPE_DOUBLE:
        return "DOUBLE";
    case DUCKDB_TYPE_TIMESTAMP:
        return "TIMESTAMP";
    case DUCKDB_TYPE_DATE:
        return "DATE";
    case DUCKDB_TYPE_TIME:
        return "TIME";
    case DUCKDB_TYPE_INTERVAL:
        return "INTERVAL";
    case DUCKDB_TYPE_HUGEINT:
        return "HUGEINT";
    case DUCKDB_TYPE_UHUGEINT:
        return "UHUGEINT";
    case DUCKDB_TYPE_VARCHAR:
        return "VARCHAR";
    case DUCKDB_TYPE_BLOB:
        return "BLOB";
    case DUCKDB_TYPE_DECIMAL:
        // Width comes before scale, so a column with 18 digits of which 3 are decimals reads
        // DECIMAL(18,3).
        return "DECIMAL(" + std::to_string(duck().decimal_width(t)) + "," + std::to_string(duck().decimal_scale(t)) +
               ")";
    case DUCKDB_TYPE_TIMESTAMP_S:
        return "TIMESTAMP_S";
    case DUCKDB_TYPE_TIMESTAMP_MS:
        return "TIMESTAMP_MS";
    case DUCKDB_TYPE_TIMESTAMP_NS:
        return "TIMESTAMP_NS";
    case DUCKDB_TYPE_ENUM: {
        // Labels are listed in dictionary order, which is also the order of the indexes that
        // cellValue looks up. An enum of small and large reads ENUM('small', 'large').
        std::string out = "ENUM(";
        const uint32_t n = duck().enum_dictionary_size(t);
        for (uint32_t k = 0; k < n; ++k) {
            if (k) out += ", ";
            out += "'" + takeText(duck().enum_dictionary_value(t, k)) + "'";
        }
        return out + ")";
    }
    case DUCKDB_TYPE_LIST: {
        // The name is built from the inside out: a list of lists of integers first yields INTEGER,
        // then INTEGER[], then INTEGER[][]. The child handle stays owned here until the recursive
        // call has returned.
        LogicalType child(duck().list_type_child_type(t));
        return typeName(child.t) + "[]";
    }
    case DUCKDB_TYPE_ARRAY: {
        // Unlike a list, an array has its length in the type, so three integers per row read
        // INTEGER[3].
        LogicalType child(duck().array_type_child_type(t));
        return typeName(child.t) + "[" + std::to_string(duck().array_type_array_size(t)) + "]";
    }
    case DUCKDB_TYPE_STRUCT: {
        std::string out = "STRUCT(";
        const idx_t n = duck().struct_type_child_count(t);
        for (idx_t k = 0; k < n; ++k) {
            if (k) out += ", ";
            // Each pass asks for a new child handle and releases it before the next one. Field
            // names are put in upper case here, giving for example STRUCT(A INTEGER, B VARCHAR),
            // while cellValue passes them on as declared.
            LogicalType child(duck().struct_type_child_type(t, k));
            out += upper(takeText(duck().struct_type_child_name(t, k))) + " " + typeName(child.t);
        }
        return out + ")";
    }
    case DUCKDB_TYPE_MAP: {
        LogicalType key(duck().map_type_key_type(t));
        LogicalType value(duck().map_type_value_type(t));
        return "MAP(" + typeName(key.t) + ", " + typeName(value.t) + ")";
    }
    case DUCKDB_TYPE_UNION: {
        std::string out = "UNION(";
        // Only the members are counted and named here. The tag that says which member a row holds
        // is part of the vector layout, not of this list.
        const idx_t n = duck().union_type_member_count(t);
        for (idx_t k = 0; k < n; ++k) {
            if (k) out += ", ";
            LogicalType member(duck().union_type_member_type(t, k));
            out += upper(takeText(duck().union_type_member_name(t, k))) + " " + typeName(member.t);
        }
        return out + ")";
    }
    case DUCKDB_TYPE_UUID:
        return "UUID";
    case DUCKDB_TYPE_BIT:
        return "BIT";
    case DUCKDB_TYPE_TIME_TZ:
        return "TIME WITH TIME ZONE";
    case DUCKDB_TYPE_TIMESTAMP_TZ:
        return "TIMESTAMP WITH TIME ZONE";
    case DUCKDB_TYPE_BIGNUM:
        return "BIGNUM";
    case DUCKDB_TYPE_SQLNULL:
        return "NULL";
    case DUCKDB_TYPE_TIME_NS:
        return "TIME_NS";
    // A type id not handled above has an empty name; the default case of cellValue likewise turns
    // its values into NULL.
    default:
        return "";
    }
}

// ---------------------------------------------------------------------------------------------
// Values, read through the vector API.

std::string int128Text(Int128 v) {
    const bool negative = v < 0;
    // The sign is removed in unsigned arithmetic because the smallest value, -2^127, has no
    // positive counterpart in Int128. As unsigned, 0 - v gives exactly 2^127.
    UInt128 u = negative ? UInt128(0) - static_cast<UInt128>(v) : static_cast<UInt128>(v);
    std::string digits;
    // Digits come out lowest first and are reversed at the end: -42 collects 2, 4 and the minus
    // sign, then reads -42. The test sits after the body so that zero still yields one digit.
    do {
        digits += static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    } while (u != 0);
    if (negative) digits += '-';
    return std::string(digits.rbegin(), digits.rend());
}

// UHUGEINT needs its own version of the digit loop: from 2^127 upward a value would turn negative
// if it were passed through int128Text.
std::string uint128Text(UInt128 u) {
    std::string digits;
    do {
        digits += static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    } while (u != 0);
    return std::string(digits.rbegin(), digits.rend());
}

Int128 hugeValue(const duckdb_hugeint& h) {
    // The two halves are joined as unsigned numbers so that no negative value is shifted; only the
    // finished bit pattern becomes signed. An upper half of -1 with all bits of the lower half set
    // gives -1.
    return static_cast<Int128>((static_cast<UInt128>(static_cast<uint64_t>(h.upper)) << 64) | h.lower);
}

std::string decimalText(Int128 v, uint8_t scale) {
    // v is the stored integer, that is, the decimal times 10 to the power of scale. The sign is
    // set aside and put back from v at the end, since it would be lost for values such as -0.05,
    // whose whole part is zero.
    std::string digits = int128Text(v < 0 ? -v : v);
    if (scale == 0) return (v < 0 ? "-" : "") + digits;
    // Zeros are added until one digit stands before the point. With v = -5 and scale 2, "5"
    // becomes "005", then "0.05", then "-0.05". 12345 with scale 2 needs no padding and reads
    // 123.45; trailing zeros stay, so 100 reads 1.00.
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale, ".");
    return (v < 0 ? "-" : "") + digits;
}

// Pads to at least two digits and never cuts, so 7 gives 07 and an hour count of 100 stays 100.
// Callers pass values that are zero or more.
std::string two(int64_t v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// "hh:mm:ss" and the fraction without trailing zeros, from a count of `perSecond` units.
std::string clockText(int64_t units, int64_t perSecond, int fracDigits) {
    // units must not be negative, and fracDigits must be the number of zeros in perSecond, as in
    // 1000000 and 6. 3723500000 microseconds give 3723 seconds and a rest of 500000, which reads
    // 01:02:03.5. Hours are not wrapped at 24, which long intervals rely on.
    const int64_t secs = units / perSecond;
    int64_t frac = units % perSecond;
    std::string out = two(secs / 3600) + ":" + two(secs / 60 % 60) + ":" + two(secs % 60);
    if (frac != 0) {
        std::string f = std::to_string(frac);
        // The leading zeros carry the place value: 5000 microseconds must become 005000 and then
        // .005, not .5. The rest is smaller than perSecond, so it has at most fracDigits digits
        // and the subtraction cannot wrap.
        f.insert(0, static_cast<size_t>(fracDigits) - f.size(), '0');
        while (!f.empty() && f.back() == '0') f.pop_back();
        out += "." + f;
    }
    return out;
}

// Days since 1970-01-01 to a civil date.
void civil(int64_t days, int64_t& y, int& m, int& d) {
    // Moves day zero to 0000-03-01. With years that begin in March the leap day is the last day of
    // the year, so the month arithmetic below needs no leap-year case.
    days += 719468;
    // An era is 400 years or 146097 days, after which the calendar repeats. Division truncates
    // toward zero, so negative days are shifted first to round down: shifted day -1 belongs to era
    // -1, not to era 0.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters only for the final day
    // of an era: 146096 gives 399, where the plain sum would reach 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and each run of five months from March has 153 days. For
    // 1970-01-01 the day of the year is 306, which gives mp 10, day 1 and month 1.
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February still belong to the year that began the March before, so the calendar
    // year is one higher: 1969 becomes 1970 in the case of day 0.
    if (m <= 2) ++y;
}

std::string dateText(int32_t days) {
    // DuckDB marks infinite dates with these two extreme values, so they have to be caught before
    // the day arithmetic treats them as real dates.
    if (days == INT32_MAX) return "infinity";
    if (days == -INT32_MAX) return "-infinity";
    int64_t y;
    int m, d;
    civil(days, y, m, d);
    // The year is padded without its sign and the sign is added afterwards, so year -44 reads
    // -0044. Years are counted with a year 0, as civil yields them, and carry no BC mark.
    std::string year = std::to_string(y < 0 ? -y : y);
    if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
    return (y < 0 ? "-" : "") + year + "-" + two(m) + "-" + two(d);
}

// A timestamp counted in `perSecond` units since the epoch, in UTC.
Value timestampValue(int64_t units, int64_t perSecond) {
    // The infinity marks are tested on the raw count, whatever its unit. After the division below
    // they would look like ordinary, very distant times.
    if (units == INT64_MAX) return Value::ofText("infinity");
    if (units == -INT64_MAX) return Value::ofText("-infinity");
    int64_t secs = units / perSecond;
    int64_t frac = units % perSecond;
    // Division truncates toward zero, so a time before 1970 leaves a negative rest. One
    // microsecond before the epoch starts as 0 seconds and -1, and becomes -1 seconds and 999999.
    // The same step for days below then gives 1969-12-31 23:59:59.999999.
    if (frac < 0) {
        frac += perSecond;
        --secs;
    }
    int64_t days = secs / 86400;
    int64_t rest = secs % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    Timestamp t;
    civil(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    // perSecond has to divide 1000000000 evenly. For milliseconds the factor is 1000000, so 250
    // becomes 250000000 nanoseconds; for whole seconds the rest is always 0.
    t.nanos = static_cast<uint32_t>(frac * (1000000000 / perSecond));
    t.offsetSeconds = 0;
    return Value::ofTime(t);
}

// An interval holds months, days and microseconds as three separate counts, and none is converted
// into another because months and days vary in length. 14 months and 3 days read "1 year 2 months
// 3 days". Each part keeps its own sign, so -14 months read "-1 year -2 months".
std::string intervalText(const duckdb_interval& iv) {
    std::string out;
    const auto part = [&](int64_t n, const char* unit) {
        if (n == 0) return;
        if (!out.empty()) out += ' ';
        out += std::to_string(n) + " " + unit + (n == 1 || n == -1 ? "" : "s");
    };
    part(iv.months / 12, "year");
    part(iv.months % 12, "month");
    part(iv.days, "day");
    // The clock part is left out when it is zero, unless nothing else was written: an interval of
    // zero reads 00:00:00 instead of an empty text.
    if (iv.micros != 0 || out.empty()) {
        if (!out.empty()) out += ' ';
        // clockText expects a count that is not negative, so the sign is written in front of it:
        // -5400000000 microseconds read -01:30:00.
        const int64_t m = iv.micros < 0 ? -iv.micros : iv.micros;
        out += (iv.micros < 0 ? "-" : "") + clockText(m, 1000000, 6);
    }
    return out;
}

std::string uuidText(const duckdb_hugeint& h) {
    // DuckDB stores a UUID as a signed 128-bit number with the top bit flipped, so that numeric
    // order matches the order of the text. Flipping it again restores the real first digit.
    const uint64_t hi = static_cast<uint64_t>(h.upper) ^ (uint64_t(1) << 63);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        const uint64_t word = i < 16 ? hi : h.lower;
        // Each word yields sixteen hex digits from the top down: digit 0 uses shift 60, digit 15
        // shift 0, and digit 16 starts over at 60 in the lower word. Dashes after digits 8, 12, 16
        // and 20 give the usual 8-4-4-4-12 groups.
        const int shift = (15 - i % 16) * 4;
        out += hex[(word >> shift) & 15];
        if (i == 7 || i == 11 || i == 15 || i == 19) out += '-';
    }
    return out;
}

std::string stringAt(duckdb_vector v, idx_t row) {
    // Short strings sit inside the duckdb_string_t itself, so the pointer must refer to the
    // vector's own entry and not to a local copy. The bytes have no terminator, hence the explicit
    // length. The result is a copy and stays valid after the chunk is destroyed.
    auto* s = static_cast<duckdb_string_t*>(duck().vector_get_data(v)) + row;
    return std::string(duck().string_t_data(s), duck().string_t_length(*s));
}

std::string bitText(const std::string& raw) {
    if (raw.empty()) return {};
    // The first byte tells how many leading bits of the data are only padding. With the bytes 03
    // F5 the bits are 11110101; dropping three leaves 10101.
    const auto padding = static_cast<unsigned char>(raw[0]);
    std::string out;
    for (size_t i = 1; i < raw.size(); ++i)
        for (int b = 7; b >= 0; --b) out += (static_cast<unsigned char>(raw[i]) >> b) & 1 ? '1' : '0';
    // The limit keeps substr from throwing if the padding count is larger than the number of bits.
    return out.substr(std::min<size_t>(padding, out.size()));
}

// BIGNUM: a 3-byte header (sign bit, then the byte count), then the magnitude big-endian;
// negative numbers store every byte inverted.
std::string bignumText(const std::string& raw) {
    // A value shorter than its header gives an empty text. The length in the header is not used:
    // the magnitude is taken as the bytes from index 3 to the end.
    if (raw.size() < 3) return {};
    const bool positive = (static_cast<unsigned char>(raw[0]) & 0x80) != 0;
    std::vector<unsigned char> mag;
    for (size_t i = 3; i < raw.size(); ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        mag.push_back(positive ? c : static_cast<unsigned char>(~c));
    }
    std::string digits;
    // Long division by 10 on base-256 digits, where each pass yields one decimal digit. For the
    // bytes 1 and 0, that is 256, the passes leave 6, 5 and 2, which are reversed at the end. The
    // carried rest is at most 9, so a quotient is at most 2559 / 10 = 255 and fits a byte.
    while (!mag.empty()) {
        unsigned rem = 0;
        std::vector<unsigned char> next;
        for (const unsigned char c : mag) {
            const unsigned cur = rem * 256 + c;
            const auto q = static_cast<unsigned char>(cur / 10);
            rem = cur % 10;
            // Leading zeros of the quotient are not kept. This is what shortens the number from
            // pass to pass and ends the loop once the quotient is zero.
            if (!next.empty() || q != 0) next.push_back(q);
        }
        digits += static_cast<char>('0' + rem);
        mag.swap(next);
    }
    // An empty magnitude yields no digits and counts as zero; the next line keeps zero from
    // getting a minus sign.
    if (digits.empty()) digits = "0";
    if (!positive && digits != "0") digits += '-';
    return std::string(digits.rbegin(), digits.rend());
}

// Reads one cell and calls itself for nested types. v and t must describe the same column, and row
// counts within this vector, not within the whole result. Children need their own index: offset
// plus position for lists and maps, row times size for arrays, the same row for structs and
// unions.
Value cellValue(duckdb_vector v, duckdb_logical_type t, idx_t row) {
    // No validity mask means that the vector holds no NULL. The test comes before the data is read
    // because the slot of a NULL value has no meaningful content. It runs at each nesting level,
    // so a list can contain NULL items.
    if (const uint64_t* valid = duck().vector_get_validity(v);
        valid && !duck().validity_row_is_valid(const_cast<uint64_t*>(valid), row))
        return Value::null();
    void* data = duck().vector_get_data(v);
    switch (duck().get_type_id(t)) {
    case DUCKDB_TYPE_BOOLEAN:
        return Value::ofBool(static_cast<bool*>(data)[row]);
    case DUCKDB_TYPE_TINYINT:
        return Value::ofInt(static_cast<int8_t*>(data)[row]);
    case DUCKDB_TYPE_SMALLINT:
        return Value::ofInt(static_cast<int16_t*>(data)[row]);
    case DUCKDB_TYPE_INTEGER:
        return Value::ofInt(static_cast<int32_t*>(data)[row]);
    case DUCKDB_TYPE_BIGINT:
        return Value::ofInt(static_cast<int64_t*>(data)[row]);
    case DUCKDB_TYPE_UTINYINT:
        return Value::ofUInt(static_cast<uint8_t*>(data)[row]);
    case DUCKDB_TYPE_USMALLINT:
        return Value::ofUInt(static_cast<uint16_t*>(data)[row]);
    case DUCKDB_TYPE_UINTEGER:
        return Value::ofUInt(static_cast<uint32_t*>(data)[row]);
    case DUCKDB_TYPE_UBIGINT:
        return Value::ofUInt(static_cast<uint64_t*>(data)[row]);
    case DUCKDB_TYPE_FLOAT:
        return Value::ofFloat(static_cast<float*>(data)[row]);
    case DUCKDB_TYPE_DOUBLE:
        return Value::ofDouble(static_cast<double*>(data)[row]);
    // From here on, values that do not fit a 64-bit integer travel as decimal text, which keeps
    // each digit.
    case DUCKDB_TYPE_HUGEINT:
        return Value::ofText(int128Text(hugeValue(static_cast<duckdb_hugeint*>(data)[row])));
    case DUCKDB_TYPE_UHUGEINT: {
        const auto& h = static_cast<duckdb_uhugeint*>(data)[row];
        return Value::ofText(uint128Text((static_cast<UInt128>(h.upper) << 64) | h.lower));
    }
    case DUCKDB_TYPE_DECIMAL: {
        // DuckDB picks the storage by the decimal's width: up to 4 digits in 16 bits, up to 9 in
        // 32, up to 18 in 64, and wider ones in 128. Reading with the wrong type would also step
        // through the vector at the wrong stride. DECIMAL(5,2) is stored as a 32-bit integer, so
        // 12345 reads 123.45.
        const uint8_t scale = duck().decimal_scale(t);
        switch (duck().decimal_internal_type(t)) {
        case DUCKDB_TYPE_SMALLINT:
            return Value::ofText(decimalText(static_cast<int16_t*>(data)[row], scale));
        case DUCKDB_TYPE_INTEGER:
            return Value::ofText(decimalText(static_cast<int32_t*>(data)[row], scale));
        case DUCKDB_TYPE_BIGINT:
            return Value::ofText(decimalText(static_cast<int64_t*>(data)[row], scale));
        default:
            return Value::ofText(decimalText(hugeValue(static_cast<duckdb_hugeint*>(data)[row]), scale));
        }
    }
    case DUCKDB_TYPE_VARCHAR:
        return Value::ofText(stringAt(v, row));
    case DUCKDB_TYPE_BLOB:
        return Value::ofBytes(stringAt(v, row));
    case DUCKDB_TYPE_BIT:
        return Value::ofText(bitText(stringAt(v, row)));
    case DUCKDB_TYPE_BIGNUM:
        return Value::ofText(bignumText(stringAt(v, row)));
    case DUCKDB_TYPE_DATE:
        return Value::ofText(dateText(static_cast<duckdb_date*>(data)[row].days));
    case DUCKDB_TYPE_TIME:
        return Value::ofText(clockText(static_cast<duckdb_time*>(data)[row].micros, 1000000, 6));
    case DUCKDB_TYPE_TIME_NS:
        return Value::ofText(clockText(static_cast<int64_t*>(data)[row], 1000000000, 9));
    case DUCKDB_TYPE_TIME_TZ: {
        // Time and offset are packed into one 64-bit value, which the library unpacks. The clock
        // parts are joined into microseconds again so that clockText can format them. An offset of
        // 19800 seconds is written as +05:30.
        const duckdb_time_tz_struct tz = duck().from_time_tz(static_cast<duckdb_time_tz*>(data)[row]);
        const int64_t micros =
            ((int64_t(tz.time.hour) * 60 + tz.time.min) * 60 + tz.time.sec) * 1000000 + tz.time.micros;
        const int off = tz.offset < 0 ? -tz.offset : tz.offset;
        return Value::ofText(clockText(micros, 1000000, 6) + (tz.offset < 0 ? "-" : "+") + two(off / 3600) + ":" +
                             two(off / 60 % 60));
    }
    case DUCKDB_TYPE_TIMESTAMP:
    case DUCKDB_TYPE_TIMESTAMP_TZ:
        // Both types count microseconds, and the one with a time zone is stored as a UTC instant,
        // so they share this conversion. The cases below differ only in the number of units per
        // second.
        return timestampValue(static_cast<int64_t*>(data)[row], 1000000);
    case DUCKDB_TYPE_TIMESTAMP_S:
        return timestampValue(static_cast<int64_t*>(data)[row], 1);
    case DUCKDB_TYPE_TIMESTAMP_MS:
        return timestampValue(static_cast<int64_t*>(data)[row], 1000);
    case DUCKDB_TYPE_TIMESTAMP_NS:
        return timestampValue(static_cast<int64_t*>(data)[row], 1000000000);
    case DUCKDB_TYPE_INTERVAL:
        return Value::ofText(intervalText(static_cast<duckdb_interval*>(data)[row]));
    case DUCKDB_TYPE_UUID:
        return Value::ofText(uuidText(static_cast<duckdb_hugeint*>(data)[row]));
    case DUCKDB_TYPE_ENUM: {
        // The width of the stored index depends on how many labels the enum has, so it has to be
        // asked for before the data is read. The label is then looked up in the type's dictionary
        // for each cell.
        uint64_t index = 0;
        switch (duck().enum_internal_type(t)) {
        case DUCKDB_TYPE_UTINYINT:
            index = static_cast<uint8_t*>(data)[row];
            break;
        case DUCKDB_TYPE_USMALLINT:
            index = static_cast<uint16_t*>(data)[row];
            break;
        default:
            index = static_cast<uint32_t*>(data)[row];
            break;
        }
        return Value::ofText(takeText(duck().enum_dictionary_value(t, index)));
    }
    case DUCKDB_TYPE_LIST:
    case DUCKDB_TYPE_MAP: {
        // The items of all rows lie one after another in a single child vector, and each row
        // stores only an offset and a length. For the rows [1, 2] and [3] the entries are (0, 2)
        // and (2, 1) over the child values 1, 2, 3.
        const auto& entry = static_cast<duckdb_list_entry*>(data)[row];
        duckdb_vector child = duck().list_vector_get_child(v);
        LogicalType childType(duck().list_type_child_type(t));
        Value out;
        // A map is stored as a list of structs. Its Value holds a flat sequence of key, value,
        // key, value, so two entries give four items.
        out.kind = duck().get_type_id(t) == DUCKDB_TYPE_MAP ? Value::Kind::Map : Value::Kind::List;
        for (idx_t k = 0; k < entry.length; ++k) {
            if (out.kind == Value::Kind::List) {
                out.items.push_back(cellValue(child, childType.t, entry.offset + k));
            } else {
                // Each entry is a struct of key and value.
                for (idx_t part = 0; part < 2; ++part) {
                    LogicalType partType(duck().struct_type_child_type(childType.t, part));
                    out.items.push_back(
                        cellValue(duck().struct_vector_get_child(child, part), partType.t, entry.offset + k));
                }
            }
        }
        return out;
    }
    case DUCKDB_TYPE_ARRAY: {
        // Arrays have a fixed length and store no offsets, so the position is computed: with size
        // 3, row 2 starts at child index 6.
        const idx_t size = duck().array_type_array_size(t);
        duckdb_vector child = duck().array_vector_get_child(v);
        LogicalType childType(duck().array_type_child_type(t));
        Value out;
        out.kind = Value::Kind::List;
        for (idx_t k = 0; k < size; ++k) out.items.push_back(cellValue(child, childType.t, row * size + k));
        return out;
    }
    case DUCKDB_TYPE_STRUCT: {
        Value out;
        out.kind = Value::Kind::Map;
        // A struct becomes a map whose keys are the field names, in the same flat order of name
        // and value. The field vectors run parallel to the struct's own, so the same row index
        // applies to each of them.
        const idx_t n = duck().struct_type_child_count(t);
        for (idx_t k = 0; k < n; ++k) {
            LogicalType childType(duck().struct_type_child_type(t, k));
            out.items.push_back(Value::ofText(takeText(duck().struct_type_child_name(t, k))));
            out.items.push_back(cellValue(duck().struct_vector_get_child(v, k), childType.t, row));
        }
        return out;
    }
    case DUCKDB_TYPE_UNION: {
        // Child 0 holds the tag; the members follow.
        const uint8_t tag = static_cast<uint8_t*>(duck().vector_get_data(duck().struct_vector_get_child(v, 0)))[row];
        // Types and vectors are numbered differently: tag 0 means member type 0 but child vector
        // 1, because the tag occupies the first child.
        LogicalType memberType(duck().union_type_member_type(t, tag));
        return cellValue(duck().struct_vector_get_child(v, tag + 1), memberType.t, row);
    }
    default:
        return Value::null();
    }
}

// ---------------------------------------------------------------------------------------------
// Statements

Error duckFailure(const char* text, Context& ctx) {
    // An interrupted statement fails with an error text of its own. Asking the context first lets
    // the caller see the cancellation as the cause.
    if (ctx.cancelled()) return ctx.error();
    return Error(text && *text ? text : "DuckDB reported an unknown error");
}

// Destroys the handle in failed cases as well: a prepare that fails can still leave a handle, and
// the error text is read from it. That text must be taken while this object is alive.
struct Prepared {
    duckdb_prepared_statement p = nullptr;
    ~Prepared() {
        if (p) duck().destroy_prepare(&p);
    }
};

// count is the number of statements found. The handle can be set while count is 0, since it then
// carries the parse error, so the destructor looks at the handle and not at the count.
struct Extracted {
    duckdb_extracted_statements e = nullptr;
    idx_t count = 0;
    ~Extracted() {
        if (e) duck().destroy_extracted(&e);
    }
};

// Splits a text into its statements.
Failure extract(duckdb_connection con, const std::string& sql, Extracted& out, Context& ctx) {
    out.count = duck().extract_statements(con, sql.c_str(), &out.e);
    // Zero statements can mean a syntax error or a text with nothing to run, such as an empty one.
    // Only the first is a failure; in the second case the caller gets a count of 0 and has to deal
    // with it.
    if (out.count == 0) {
        const char* err = out.e ? duck().extract_statements_error(out.e) : nullptr;
        if (err && *err) return duckFailure(err, ctx);
    }
    return std::nullopt;
}

// Runs one prepared statement. Streaming results hand their rows over chunk by chunk.
Failure run(duckdb_prepared_statement prep, bool streaming, duckdb_connection con, Context& ctx, duckdb_result& result,
            bool& haveResult) {
    duckdb_pending_result pending = nullptr;
    const duckdb_state st =
        streaming ? duck().pending_prepared_streaming(prep, &pending) : duck().pending_prepared(prep, &pending);
    if (st != DuckDBSuccess) {
        // The message is taken before the pending result is destroyed, because the text belongs to
        // that object. If no pending result was made, the prepared statement holds the message.
        Error failed = duckFailure(pending ? duck().pending_error(pending) : duck().prepare_error(prep), ctx);
        if (pending) duck().destroy_pending(&pending);
        return failed;
    }
    // A cancel that came before the statement began is not seen by the statement itself.
    if (ctx.cancelled()) duck().interrupt(con);
    const duckdb_state done = duck().execute_pending(pending, &result);
    // Set before the outcome is checked: a failed execution also fills the result, which holds the
    // error text and has to be destroyed by the caller.
    haveResult = true;
    duck().destroy_pending(&pending);
    if (done != DuckDBSuccess) return duckFailure(duck().result_error(&result), ctx);
    return std::nullopt;
}

// Steps through the statements of one text on a borrowed connection, which has to outlive this
// object. open() runs up to the first statement with rows, next() reads those rows, and
// nextResultSet() continues with the remaining statements. The next statement does not start until
// it is asked for.
class DuckRows final : public RowStream {
public:
    DuckRows(duckdb_connection con, Context& ctx) : con_(con), ctx_(ctx.shared_from_this()) {
        // The callback captures the connection by value and not this object, so a cancel does not
        // touch the stream's members. Its registration is kept until close().
        abandon_.emplace(ctx.onCancel([con] { duck().interrupt(con); }));
    }
    ~DuckRows() override { close(); }

    // A text without statements opens successfully: advance() then finds nothing to run, and
    // next() returns false without an error.
    Failure open(const std::string& sql) {
        if (auto failed = extract(con_, sql, extracted_, *ctx_)) return failed;
        return advance();
    }

    const std::vector<Column>& columns() const override { return columns_; }

    bool next(std::vector<Value>& row) override {
        if (!haveResult_ || closed_) return false;
        // A loop and not a single test, so that an empty chunk is skipped. Cancellation is looked
        // at here, between chunks, and not for each row.
        while (!chunk_ || pos_ >= duck().data_chunk_get_size(chunk_)) {
            dropChunk();
            if (ctx_->cancelled()) {
                error_ = ctx_->error();
                endResult();
                return false;
            }
            chunk_ = duck().fetch_chunk(result_);
            pos_ = 0;
            if (!chunk_) {
                // A missing chunk can mean the end of the rows or a failure halfway, and only the
                // result's error text tells them apart. It has to be read before endResult()
                // destroys the result.
                if (const char* err = duck().result_error(&result_); err && *err) error_ = duckFailure(err, *ctx_);
                endResult();
                return false;
            }
        }
        row.clear();
        const idx_t n = duck().data_chunk_get_column_count(chunk_);
        for (idx_t c = 0; c < n; ++c) {
            duckdb_vector v = duck().data_chunk_get_vector(chunk_, c);
            row.push_back(cellValue(v, types_[c], pos_));
        }
        ++pos_;
        return true;
    }

    bool nextResultSet() override {
        // The rest of the current result is read and dropped first, so that its statement runs to
        // the end and a late error in it is noticed before the next one starts.
        std::vector<Value> row;
        while (next(row)) {
        }
        if (error_ || closed_) return false;
        if (auto failed = advance()) {
            error_ = std::move(failed);
            return false;
        }
        // False here means that no further statement has rows. A failure also returns false, so
        // callers tell the two apart with error().
        return haveResult_;
    }

    Failure error() const override { return error_; }

    void close() override {
        // The destructor calls this again after an explicit close, and the flag makes the second
        // call do nothing. The result is released while the cancel callback is still registered.
        if (closed_) return;
        closed_ = true;
        endResult();
        abandon_.reset();
    }

private:
    // Runs statements until one answers with rows; those without rows run to their end.
    Failure advance() {
        // The old result must be destroyed before result_ is filled again, or its memory would be
        // lost. Clearing the columns also keeps a failed step from showing those of the result
        // before.
        endResult();
        columns_.clear();
        while (next_ < extracted_.count) {
            if (ctx_->cancelled()) return ctx_->error();
            // Each statement is prepared only after the earlier ones have run. In "CREATE TABLE t
            // ...; SELECT * FROM t" the second could not be prepared sooner, since its table would
            // not exist yet.
            Prepared prep;
            if (duck().prepare_extracted_statement(con_, extracted_.e, next_++, &prep.p) != DuckDBSuccess)
                return duckFailure(duck().prepare_error(prep.p), *ctx_);
            bool have = false;
            Failure failed = run(prep.p, true, con_, *ctx_, result_, have);
            // Recorded before the failure is looked at, so that endResult() also destroys the
            // result of a failed statement.
            haveResult_ = have;
            if (failed) {
                endResult();
                return failed;
            }
            // Statements that return no rows, such as CREATE or a plain INSERT, have done their
            // work at this point; their result is dropped and the loop goes on.
            if (duck().result_return_type(result_) != DUCKDB_RESULT_TYPE_QUERY_RESULT) {
                endResult();
                continue;
            }
            const idx_t n = duck().column_count(&result_);
            for (idx_t c = 0; c < n; ++c) {
                duckdb_logical_type t = duck().column_logical_type(&result_, c);
                const char* name = duck().column_name(&result_, c);
                columns_.push_back(Column{name ? name : "", typeName(t)});
                // The type handles are kept for the life of the result because cellValue needs
                // them for decimal scales, enum labels and child types. endResult() releases them.
                types_.push_back(t);
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    void dropChunk() {
        if (chunk_) duck().destroy_data_chunk(&chunk_);
        chunk_ = nullptr;
        pos_ = 0;
    }

    // Brings the object back to holding no result. It may be called at any time, also twice in a
    // row, since each part is tested or emptied.
    void endResult() {
        dropChunk();
        for (auto& t : types_) duck().destroy_logical_type(&t);
        types_.clear();
        if (haveResult_) duck().destroy_result(&result_);
        haveResult_ = false;
    }

    duckdb_connection con_;
    std::shared_ptr<Context> ctx_;
    std::optional<Context::Abandon> abandon_;
    Extracted extracted_;
    // Index of the next statement to prepare. It moves on even when preparing fails, so a failed
    // statement is not tried again.
    idx_t next_ = 0;
    duckdb_result result_{};
    // True while result_ holds something that must be destroyed; next() also uses it to tell
    // whether there is anything to read.
    bool haveResult_ = false;
    duckdb_data_chunk chunk_ = nullptr;
    idx_t pos_ = 0;
    std::vector<Column> columns_;
    // Owned handles, in the same order as columns_.
    std::vector<duckdb_logical_type> types_;
    Failure error_;
    bool closed_ = false;
};

// A handle's hold on its database (shared with every other handle on the same file); let go when
// the connector and every connection have.
struct Database {
    // Stays null when opening fails, and the destructor then closes nothing.
    duckdb_database db = nullptr;
    ~Database() {
        if (db) duck().close(&db);
    }
};

// Owns one connection and shares the database under it. The destructor disconnects in its body,
// before the db_ member is let go, so the database cannot close under an open connection.
class DuckConn final : public DriverConn {
public:
    DuckConn(std::shared_ptr<Database> db, duckdb_connection con, bool readOnly)
        : db_(std::move(db)), con_(con), readOnly_(readOnly) {}
    ~DuckConn() override { duck().disconnect(&con_); }

    // An open connection to an embedded database has no server to lose.
    Failure ping(Context& ctx) override {
        if (ctx.cancelled()) return ctx.error();
        return std::nullopt;
    }

    Result<std::unique_ptr<RowStream>> query(Context& ctx, const std::string& sql) override {
        if (ctx.cancelled()) return ctx.error();
        if (auto more = oneStatementOnly(sql, ctx)) return *more;
        // If open() fails, the stream is destroyed on return and releases whatever result it had
        // already received.
        auto rows = std::make_unique<DuckRows>(con_, ctx);
        if (auto failed = rows->open(sql)) return *failed;
        return std::unique_ptr<RowStream>(std::move(rows));
    }

    Result<int64_t> exec(Context& ctx, const std::string& sql) override {
        if (ctx.cancelled()) return ctx.error();
        // Must be a named variable: it keeps the interrupt callback registered until the function
        // returns, and a temporary would end with this line.
        const auto abandon = ctx.onCancel([con = con_] { duck().interrupt(con); });
        if (auto more = oneStatementOnly(sql, ctx)) return *more;
        Extracted extracted;
        if (auto failed = extract(con_, sql, extracted, ctx)) return *failed;
        int64_t changed = 0;
        for (idx_t i = 0; i < extracted.count; ++i) {
            if (ctx.cancelled()) return ctx.error();
            Prepared prep;
            if (duck().prepare_extracted_statement(con_, extracted.e, i, &prep.p) != DuckDBSuccess)
                return duckFailure(duck().prepare_error(prep.p), ctx);
            auto count = runForCount(prep.p, ctx);
            if (!count) return count.error();
            // The count of the last statement replaces the earlier ones and is not added to them:
            // an INSERT of 3 rows followed by an UPDATE of 5 returns 5. When a later statement
            // fails, nothing here undoes the earlier ones.
            changed = count.value();
        }
        return changed;
    }

    Result<int64_t> execArgs(Context& ctx, const std::string& sql, const std::vector<Arg>& args) override {
        if (ctx.cancelled()) return ctx.error();
        const auto abandon = ctx.onCancel([con = con_] { duck().interrupt(con); });
        Extracted extracted;
        if (auto failed = extract(con_, sql, extracted, ctx)) return *failed;
        // Both refusals come after parsing and before anything is prepared or run. Parameters
        // belong to a single statement, so with several it would be unclear where they go.
        if (extracted.count == 0) return Error("no statement to run");
        if (extracted.count > 1) return Error("only one statement can run with parameters");
        Prepared prep;
        if (duck().prepare_extracted_statement(con_, extracted.e, 0, &prep.p) != DuckDBSuccess)
            return duckFailure(duck().prepare_error(prep.p), ctx);
        const idx_t want = duck().nparams(prep.p);
        if (want != args.size())
            return Error("sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(args.size()));
        for (size_t i = 0; i < args.size(); ++i) {
            // DuckDB numbers parameters from 1, so args[0] is bound at position 1.
            const idx_t at = i + 1;
            // Arguments are bound as text with an explicit length, so a zero byte inside one does
            // not cut it short. A missing argument becomes NULL, which differs from an empty
            // string.
            const duckdb_state st = args[i] ? duck().bind_varchar_length(prep.p, at, args[i]->data(), args[i]->size())
                                            : duck().bind_null(prep.p, at);
            if (st != DuckDBSuccess) return duckFailure(duck().prepare_error(prep.p), ctx);
        }
        return runForCount(prep.p, ctx);
    }

    // An error inside a transaction leaves it unusable until a rollback.
    bool errorAbortsTransaction() const override { return true; }

private:
    // A read-only handle runs one statement per text, so a script split wrongly cannot slip a
    // second, unchecked statement through; nothing of a refused text runs.
    Failure oneStatementOnly(const std::string& sql, Context& ctx) {
        if (!readOnly_) return std::nullopt;
        // DuckDB's own parser does the counting, so a semicolon inside a string or a comment does
        // not count as a second statement. Extracting only parses; the text is parsed again when
        // it is run.
        Extracted extracted;
        if (auto failed = extract(con_, sql, extracted, ctx)) return failed;
        if (extracted.count > 1) return Error("only one statement can run at a time on a read-only connection");
        return std::nullopt;
    }

    // Rows changed by a statement; the rows of a query are streamed past and dropped.
    Result<int64_t> runForCount(duckdb_prepared_statement prep, Context& ctx) {
        // Only a SELECT is streamed, so that a large result need not be held in memory just to be
        // dropped. Other statements are run to the end at once, and the number of changed rows is
        // then read from their result. A SELECT reports 0.
        const bool query = duck().prepared_statement_type(prep) == DUCKDB_STATEMENT_TYPE_SELECT;
        duckdb_result result{};
        bool have = false;
        Failure failed = run(prep, query, con_, ctx, result, have);
        int64_t changed = 0;
        if (!failed && query) {
            while (duckdb_data_chunk chunk = duck().fetch_chunk(result)) duck().destroy_data_chunk(&chunk);
            // Fetching returns no status of its own, so an error that ended the stream early shows
            // up only here. It has to be read before the result is destroyed below.
            if (const char* err = duck().result_error(&result); err && *err) failed = duckFailure(err, ctx);
        } else if (!failed) {
            changed = static_cast<int64_t>(duck().rows_changed(&result));
        }
        if (have) duck().destroy_result(&result);
        if (failed) return *failed;
        return changed;
    }

    std::shared_ptr<Database> db_;
    duckdb_connection con_;
    // Governs only the limit of one statement per text. The protection of the file itself is set
    // in openDuckDatabase when the database opens.
    const bool readOnly_;
};

// Settings applied before the database opens: nothing is fetched or loaded from the network.
constexpr const char* kExtensionOptions[] = {"autoinstall_known_extensions", "autoload_known_extensions",
                                             "allow_unsigned_extensions", "allow_community_extensions"};

// Every handle on one file shares one database instance in this process: two instances of a
// file would each write and checkpoint it, and one's tables would be lost. The instance ends when
// the last handle on it lets go. In-memory databases stay one per handle.
duckdb_instance_cache instanceCache() {
    // Created at the first opening of a file and kept until the process ends; there is no call
    // that destroys it. The initialization of a local static is thread-safe, so connectors opening
    // at the same time get the same cache.
    static const duckdb_instance_cache cache = duck().create_instance_cache();
    return cache;
}

Result<std::shared_ptr<Database>> openDuckDatabase(const std::string& path, bool readOnly) {
    duckdb_config config = nullptr;
    if (duck().create_config(&config) != DuckDBSuccess) return Error("DuckDB could not make its configuration");
    // Releases the configuration on each of the returns below. It lives until the end of the
    // function, so the configuration is still valid during the open call.
    struct ConfigGuard {
        duckdb_config& c;
        ~ConfigGuard() { duck().destroy_config(&c); }
    } guard{config};
    for (const char* option : kExtensionOptions)
        if (duck().set_config(config, option, "false") != DuckDBSuccess)
            return Error(std::string("DuckDB refused the setting ") + option);
    // A file opens read-only for the whole handle. An in-memory database cannot (there is
    // nothing to read); there the app's guard alone applies, and nothing outlives the handle.
    // Another handle of this process holding the file read-write makes the open fail, and that
    // failure is the answer: the file is never opened read-write instead.
    if (readOnly && !path.empty() && duck().set_config(config, "access_mode", "READ_ONLY") != DuckDBSuccess)
        return Error("DuckDB refused the setting access_mode");
    // Read-only reaches no other file either: COPY … TO, read_csv and glob, ATTACH, EXPORT
    // DATABASE and extensions are refused by DuckDB itself, and no SET turns that back on.
    if (readOnly && (duck().set_config(config, "enable_external_access", "false") != DuckDBSuccess ||
                     duck().set_config(config, "lock_configuration", "true") != DuckDBSuccess))
        return Error("DuckDB refused the setting enable_external_access");
    auto db = std::make_shared<Database>();
    char* err = nullptr;
    duckdb_state opened;
    if (path.empty()) {
        // In-memory databases go around the cache, so two handles with an empty path do not see
        // each other's tables.
        opened = duck().open_ext(path.c_str(), &db->db, config, &err);
    } else {
        // One spelling per file (links and relative paths resolved), so the cache finds it.
        std::error_code ec;
        // With this, data/../a.db and a.db lead to the same cache entry. If the path cannot be
        // resolved, it is used as given and the open call reports what is wrong.
        const std::filesystem::path file = std::filesystem::canonical(path, ec);
        const std::string key = ec ? path : file.string();
        opened = duck().get_or_create_from_cache(instanceCache(), key.c_str(), &db->db, config, &err);
    }
    if (opened != DuckDBSuccess) {
        std::string text = takeText(err);
        // Clears whatever the failed call may have left, so that the destructor of Database does
        // not try to close it.
        db->db = nullptr;
        return Error(text.empty() ? "unable to open database " + path : text);
    }
    if (err) duck().free(err);
    return db;
}

// Opens the database at the first connect() and not on construction, then hands the same instance
// to each connection. The connector and its connections hold it together, so it closes when the
// last of them is gone.
class DuckConnector final : public Connector {
public:
    DuckConnector(std::string path, bool readOnly) : path_(std::move(path)), readOnly_(readOnly) {}

    Result<std::unique_ptr<DriverConn>> connect(Context& ctx) override {
        if (ctx.cancelled()) return ctx.error();
        std::shared_ptr<Database> db;
        {
            // Opening happens under the lock, so two first calls at the same time cannot create
            // two separate in-memory databases. A failed open leaves db_ empty, and the next call
            // tries again.
            std::lock_guard lock(mu_);
            if (closed_) return Error("sql: database is closed");
            if (!db_) {
                auto opened = openDuckDatabase(path_, readOnly_);
                if (!opened) return opened.error();
                db_ = std::move(opened.value());
            }
            // This copy keeps the database alive after the lock is released, even if close() runs
            // before the connection is made.
            db = db_;
        }
        duckdb_connection con = nullptr;
        if (duck().connect(db->db, &con) != DuckDBSuccess) return Error("DuckDB could not open a connection");
        return std::unique_ptr<DriverConn>(std::make_unique<DuckConn>(std::move(db), con, readOnly_));
    }

    void close() override {
        std::lock_guard lock(mu_);
        // Later connects are refused, while connections already handed out keep their share of the
        // database and go on working.
        closed_ = true;
        db_.reset();
    }

private:
    const std::string path_;
    const bool readOnly_;
    // Guards db_ and closed_; the path and the read-only flag are constant and need no lock.
    std::mutex mu_;
    std::shared_ptr<Database> db_;
    bool closed_ = false;
};

class DuckDriver final : public Driver {
public:
    std::string_view name() const override { return "duckdb"; }

    Result<std::shared_ptr<Connector>> prepare(const ConnectParams& p) override {
        // Loading is tried here so that a failure comes back as an error. duck() takes the value
        // without a check, so no other call of the library may come before this test.
        if (!duckDb()) return duckDb().error();
        // The host field holds the file path when it is set; otherwise the database field does.
        // With both empty the database lives in memory.
        std::string path = p.host.empty() ? p.database : p.host;
        // The empty path is an in-memory database; every other one must exist.
        if (!path.empty())
            if (auto bad = requireExistingFile(path)) return *bad;
        // Nothing has been opened yet at this point: a damaged or locked file is reported by the
        // first connect().
        return std::shared_ptr<Connector>(std::make_shared<DuckConnector>(std::move(path), p.tls.readOnly));
    }
};

}  // namespace

std::shared_ptr<Driver> makeDuckDbDriver() { return std::make_shared<DuckDriver>(); }

// Has to be called before the first prepare(), which is what loads the library.
void setDuckDbLibraryForTesting(std::string name) { libraryName().set(std::move(name)); }

}  // namespace qx::sql
