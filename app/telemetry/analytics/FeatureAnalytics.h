#pragma once

#include "common/text/ImageFormat.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <QString>

#include <optional>
#include <system_error>

// The property map of a "FeatureUsed" or "FeatureFailed" event, built the same way for every
// sender: "Feature" (or "unknown"), "DatabaseType" when given, the extras with a key, and for a
// failure "ErrorClass" and "ErrorCode" from the statement classifier (an error text always
// decides ErrorClass).
AnalyticsParameters featureAnalyticsProperties(const QString& feature, const std::optional<QString>& databaseType,
                                               const AnalyticsParameters& extras = {},
                                               const std::optional<QString>& error = std::nullopt);

// The extras of an applied batch of staged edits: ApplyType "ApplyWithoutPreview" and the
// Updates, Inserts and Deletes counts as buckets ("0", "1", "2-5", "6-20", "21-100", "100+").
AnalyticsParameters applyWithoutPreviewProperties(qint64 updates, qint64 inserts, qint64 deletes);

// "0", "1-100", "101-1K", "1K-10K", "10K-100K", "100K-1M", "1M+".
QString exportRowsBucket(qint64 rows);

// The Format parameter of an image preview: png, jpg, gif, bmp, tiff, webp, heic, ico.
inline QString imageFormatName(const ImageFormat& format) { return format.analyticsName(); }

// The class of a file-system failure: errno codes by their meaning; any other category "other".
QString fileErrorClass(const std::error_code& error);
