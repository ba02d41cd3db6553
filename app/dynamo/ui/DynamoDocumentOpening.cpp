/*
 * Hands the session a shared copy of the caller's backend, so the opened document does not refer
 * to the tab model's own object.
 */
#include "dynamo/ui/DynamoDocumentOpening.h"

#include "editor/document/EditorSession.h"

namespace DynamoDocumentOpening {

std::shared_ptr<const DocumentBackend> source(const DynamoValueDocumentBackend& backend) {
    return std::make_shared<const DynamoValueDocumentBackend>(backend);
}

std::shared_ptr<EditorDocument> open(EditorSession& session, const DynamoValueDocumentBackend& backend) {
    return session.open(source(backend), -1);
}

}  // namespace DynamoDocumentOpening
