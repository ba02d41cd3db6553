/*
 * Flattens a finished comparison into an ordered JSON reply, branching first on folder or file and
 * then on the kind of file result. It only reads the session; diffReply later overwrites the
 * paths, and for folders the counts, with its own values.
 */
#include "automation/verbs/files/ComparisonSummary.h"

namespace ComparisonSummary {

nlohmann::ordered_json comparisonSummary(const CompareSession& session) {
    nlohmann::ordered_json reply;
    reply["ok"] = true;
    reply["left"] = session.left.toStdString();
    reply["right"] = session.right.toStdString();
    if (const auto* folder = std::get_if<FolderComparison>(&session.mode)) {
        reply["mode"] = "folder";
        reply["changed"] = folder->counts.changed;
        reply["onlyLeft"] = folder->counts.onlyLeft;
        reply["onlyRight"] = folder->counts.onlyRight;
        reply["identical"] = folder->counts.identical;
        return reply;
    }
    reply["mode"] = "file";
    // A mode that is not a folder must be a file here; std::get throws if the variant ever gains
    // another alternative.
    const FileComparison& file = std::get<FileComparison>(session.mode);
    if (const auto* text = std::get_if<FileComparison::Text>(&file.value)) {
        reply["kind"] = "text";
        reply["changedLines"] = text->changedLines;
        reply["same"] = text->changedLines == 0;
    } else if (const auto* binary = std::get_if<FileComparison::Binary>(&file.value)) {
        reply["kind"] = "binary";
        reply["same"] = binary->identical;
    } else if (const auto* large = std::get_if<FileComparison::TooLarge>(&file.value)) {
        // Files too large to show still have a verdict, whereas an unreadable one gets a reason
        // and no "same" field.
        reply["kind"] = "tooLarge";
        reply["same"] = large->identical;
    } else {
        reply["kind"] = "unreadable";
        reply["reason"] = std::get<FileComparison::Unreadable>(file.value).message.toStdString();
    }
    return reply;
}

}  // namespace ComparisonSummary
