/*
 * Checks the analytics helpers that turn a feature's use, an export's row count, a file error and
 * an edit's counts into short closed values. Inputs are literals and no state is shared, so the
 * tests run in any order. Bucket tables probe both sides of a limit, since an off-by-one there
 * would silently move events into the neighbouring bucket.
 */
#include "telemetry/analytics/FeatureAnalytics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

namespace feature_analytics_test {

TEST(FeatureAnalytics, PropertiesKeepTheirOrderOfPrecedence) {
    EXPECT_EQ(featureAnalyticsProperties("history", QStringLiteral("postgres"), {{"Action", "reused"}}),
              (AnalyticsParameters{{"Feature", "history"}, {"DatabaseType", "postgres"}, {"Action", "reused"}}));
    // Empty input is handled per field: the feature name falls back to "unknown", the empty
    // database type leaves its key out, and an extra with an empty key is dropped.
    EXPECT_EQ(featureAnalyticsProperties("", QStringLiteral(""), {{"", "dropped"}}),
              (AnalyticsParameters{{"Feature", "unknown"}}));
    // An extra may overwrite an earlier key; the error text always decides the class, through
    // the statement classifier, with the server's code when it carries one.
    const auto failed = featureAnalyticsProperties("export", std::nullopt, {{"Feature", "other"}, {"ErrorClass", "x"}},
                                                   QStringLiteral("boom"));
    // The extra replaced "export", but its ErrorClass "x" lost to the class worked out from
    // "boom".
    EXPECT_EQ(failed.value("Feature"), "other");
    EXPECT_EQ(failed.value("ErrorClass"), "other");
    EXPECT_FALSE(failed.contains("ErrorCode"));
    EXPECT_FALSE(failed.contains("DatabaseType"));
    const auto coded =
        featureAnalyticsProperties("cell-view", QStringLiteral("postgres"), {},
                                   QStringLiteral("ERROR: permission denied for table t (SQLSTATE 42501)"));
    EXPECT_EQ(coded.value("ErrorClass"), "permission");
    EXPECT_EQ(coded.value("ErrorCode"), "42501");
    // A null QString is still an error that was passed, unlike an absent argument, so ErrorClass
    // must appear as "unknown".
    const auto blank = featureAnalyticsProperties("cell-view", std::nullopt, {}, QString());
    EXPECT_EQ(blank.value("ErrorClass"), "unknown");
    EXPECT_FALSE(blank.contains("ErrorCode"));
}

TEST(FeatureAnalytics, RowCountBuckets) {
    // Upper limits belong to the lower bucket: 100 rows give "1-100" and 101 give "101-1K". A
    // negative count is treated as no rows.
    const QList<QPair<qint64, QString>> cases = {
        {-1, "0"},           {0, "0"},
        {1, "1-100"},        {100, "1-100"},
        {101, "101-1K"},     {1000, "101-1K"},
        {1001, "1K-10K"},    {10000, "1K-10K"},
        {10001, "10K-100K"}, {100000, "10K-100K"},
        {100001, "100K-1M"}, {1000000, "100K-1M"},
        {1000001, "1M+"},
    };
    for (const auto& [rows, bucket] : cases) EXPECT_EQ(exportRowsBucket(rows), bucket) << rows;
}

TEST(FeatureAnalytics, FileErrorClasses) {
    const QList<QPair<int, QString>> cases = {
        {EPERM, "permission"},
        {EACCES, "permission"},
        {EROFS, "permission"},
        {ENOENT, "path-not-found"},
        {ENOTDIR, "path-not-found"},
        {ENOSPC, "disk-full"},
        {ENAMETOOLONG, "path-too-long"},
        {EIO, "io"},
        {EEXIST, "io"},
        // 63 is the long-name error elsewhere; here it is ENOSR.
        {63, "io"},
    };
    // The same errno number may arrive in either standard category, depending on which call
    // produced the error, so both must map alike.
    for (const auto& [code, cls] : cases) {
        EXPECT_EQ(fileErrorClass(std::error_code(code, std::generic_category())), cls) << code;
        EXPECT_EQ(fileErrorClass(std::error_code(code, std::system_category())), cls) << code;
    }
    // A code from a category that isn't about errno must not be read as one, whatever its number.
    EXPECT_EQ(fileErrorClass(std::make_error_code(std::future_errc::broken_promise)), "other");
}

TEST(FeatureAnalytics, EditExtrasBucketTheirCounts) {
    const auto extras = applyWithoutPreviewProperties(0, 1, 2);
    EXPECT_EQ(extras,
              (AnalyticsParameters{
                  {"ApplyType", "ApplyWithoutPreview"}, {"Updates", "0"}, {"Inserts", "1"}, {"Deletes", "2-5"}}));
    // These counts sit on the edges: 5 stays in "2-5", 6 opens "6-20", and 101 is the first in
    // "100+".
    const std::pair<qint64, const char*> buckets[] = {{5, "2-5"},     {6, "6-20"},     {20, "6-20"},
                                                      {21, "21-100"}, {100, "21-100"}, {101, "100+"}};
    for (const auto& [count, bucket] : buckets)
        EXPECT_EQ(applyWithoutPreviewProperties(count, 0, 0).value("Updates"), QLatin1String(bucket)) << count;
}

}  // namespace feature_analytics_test
