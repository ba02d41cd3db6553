#include "dynamo/ui/DynamoDocumentOpening.h"

#include "editor/document/EditorSession.h"

#include <QFuture>

#include <type_traits>

namespace {

// Shows the value the tab read, for as long as the document source cannot yet save by itself:
// the text loads from what the tab holds and every save is refused, so nothing is written.
class ShownValueSource : public DocumentBackend {
public:
    explicit ShownValueSource(const DynamoValueDocumentBackend& backend)
        : identity_{DocumentProvider::cellValue, backend.connectionID, backend.origin, std::nullopt, backend.path},
          data_(backend.original.jsonText().toUtf8()) {}

    DocumentIdentity identity() const override { return identity_; }
    DocumentCapabilities capabilities() const override {
        DocumentCapabilities c;
        c.readOnlyReason = refusal();
        return c;
    }
    QFuture<LoadResult> load() const override {
        LoadedDocument loaded;
        loaded.data = data_;
        loaded.stamp.size = data_.size();
        return QtFuture::makeReadyFuture(LoadResult(loaded));
    }
    QFuture<StatResult> stat() const override {
        return QtFuture::makeReadyFuture(StatResult(std::optional<DocumentStamp>()));
    }
    QFuture<SaveResult> save(const QByteArray&, const std::optional<DocumentStamp>&, const DocumentPayload&,
                             bool) const override {
        DocumentError error;
        error.kind = DocumentError::Kind::readOnly;
        error.message = refusal();
        return QtFuture::makeReadyFuture(SaveResult(error));
    }

private:
    static QString refusal() { return QStringLiteral("This value can't be saved from here."); }

    DocumentIdentity identity_;
    QByteArray data_;
};

// The tab model's source itself once it is a document source, else the shown value.
template <class Backend>
std::shared_ptr<const DocumentBackend> sourceOf(const Backend& backend) {
    if constexpr (std::is_base_of_v<DocumentBackend, Backend>)
        return std::make_shared<const Backend>(backend);
    else
        return std::make_shared<const ShownValueSource>(backend);
}

}  // namespace

namespace DynamoDocumentOpening {

std::shared_ptr<const DocumentBackend> source(const DynamoValueDocumentBackend& backend) { return sourceOf(backend); }

std::shared_ptr<EditorDocument> open(EditorSession& session, const DynamoValueDocumentBackend& backend) {
    return session.open(source(backend), -1);
}

}  // namespace DynamoDocumentOpening
