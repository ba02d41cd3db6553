#pragma once

#include "connect/DocumentBackend.h"
#include "dynamo/DynamoValueDocumentBackend.h"

#include <memory>

class EditorDocument;
class EditorSession;

// How a DynamoDB tab hands an item or attribute to its connection's editor session: the tab
// model's document source opened with the size unknown, so an open document of the same item or
// attribute comes to the front instead of a second copy.
namespace DynamoDocumentOpening {

// The editor's source for the tab model's document source.
std::shared_ptr<const DocumentBackend> source(const DynamoValueDocumentBackend& backend);
std::shared_ptr<EditorDocument> open(EditorSession& session, const DynamoValueDocumentBackend& backend);

}  // namespace DynamoDocumentOpening
