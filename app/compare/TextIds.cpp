/*
 * Puts text into NFC through ICU, returning the input itself when it already is in that form or
 * when ICU reports a failure.
 */
#include "compare/TextIds.h"

#include <unicode/unorm2.h>

QString canonicalText(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return text;
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    // Most lines are already in the form; the quick check costs one pass and no allocation.
    const int32_t prefix = unorm2_spanQuickCheckYes(nfc, source, length, &status);
    if (U_FAILURE(status) || prefix == length) return text;
    QString out(text.size() + 16, Qt::Uninitialized);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU does nothing when handed a failed status, so the first attempt's overflow must be
        // cleared.
        status = U_ZERO_ERROR;
        const int32_t written = unorm2_normalize(nfc, source, length, reinterpret_cast<UChar*>(out.data()),
                                                 static_cast<int32_t>(out.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow the count is the length needed, so the second attempt has room.
            out.resize(written);
            continue;
        }
        if (U_FAILURE(status)) return text;
        out.resize(written);
        return out;
    }
    return text;
}
