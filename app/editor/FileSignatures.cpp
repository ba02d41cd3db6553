/*
 * Names a binary format from the first bytes of a buffer. The lookup walks a fixed table in order
 * and returns the first entry that matches, with its texts copied into QStrings, or nothing when
 * no entry fits.
 */
#include "editor/FileSignatures.h"

const std::array<BinarySignature, 14>& knownBinarySignatures() {
    // Lengths are explicit because the ICO entry starts with a zero byte: a length counted up to
    // the first zero would be 0, and an empty prefix matches every buffer.
    static const std::array<BinarySignature, 14> table = {{
        {QByteArrayView("\x1F\x8B", 2), "gzip", "gzip-compressed data"},
        {QByteArrayView("\x42\x5A\x68", 3), "bzip2", "bzip2-compressed data"},
        {QByteArrayView("\xFD\x37\x7A\x58\x5A", 5), "xz", "xz-compressed data"},
        {QByteArrayView("\x28\xB5\x2F\xFD", 4), "zstd", "zstd-compressed data"},
        {QByteArrayView("\x50\x4B\x03\x04", 4), "zip", "a zip archive"},
        {QByteArrayView("\x25\x50\x44\x46", 4), "PDF", "a PDF document"},
        {QByteArrayView("\x89\x50\x4E\x47", 4), "PNG", "a PNG image"},
        {QByteArrayView("\xFF\xD8\xFF", 3), "JPEG", "a JPEG image"},
        {QByteArrayView("\x47\x49\x46\x38", 4), "GIF", "a GIF image"},
        {QByteArrayView("\x53\x51\x4C\x69", 4), "SQLite", "a SQLite database"},
        {QByteArrayView("\x7F\x45\x4C\x46", 4), "ELF", "an ELF binary"},
        {QByteArrayView("\xCF\xFA\xED\xFE", 4), "Mach-O", "a Mach-O binary"},
        {QByteArrayView("\x4F\x67\x67\x53", 4), "Ogg", "an Ogg container"},
        {QByteArrayView("\x00\x00\x01\x00", 4), "ICO", "a Windows icon"},
    }};
    return table;
}

std::optional<BinaryKind> recognizedBinaryKind(QByteArrayView bytes) {
    // first() needs a length within the buffer, so a 3-byte input is clamped to 3.
    const QByteArrayView head = bytes.first(qMin<qsizetype>(bytes.size(), 8));
    for (const BinarySignature& signature : knownBinarySignatures())
        if (head.startsWith(signature.leadingBytes))
            return BinaryKind{QString::fromLatin1(signature.name), QString::fromLatin1(signature.description)};
    return std::nullopt;
}
