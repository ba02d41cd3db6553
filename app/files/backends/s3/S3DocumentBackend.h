#pragma once

#include "connect/engines/ConnectorRequest.h"
#include "connect/DocumentBackend.h"
#include "files/backends/s3/S3Config.h"
#include "files/backends/s3/S3Error.h"
#include "files/backends/s3/S3ObjectMetadata.h"

#include <optional>

// The object's metadata as loaded, carried to the save that sends it again. Only the S3
// document backend reads it.
struct S3DocumentPayload : DocumentPayloadData {
    explicit S3DocumentPayload(S3ObjectMetadata m) : metadata(std::move(m)) {}
    S3ObjectMetadata metadata;
};

// One object in a bucket as a document. No session: every operation fills in the secrets on a
// transfer worker, builds the connection's S3 configuration and calls the S3 client. A save is
// one PUT conditional on the entity tag that was loaded, so another client's change is refused
// by the bucket in the same request; an endpoint that rejects conditional writes gets a check
// first and an unconditional PUT, with a warning.
class S3DocumentBackend : public DocumentBackend {
public:
    S3DocumentBackend(DocumentIdentity identity, ConnectorRequest request);

    DocumentIdentity identity() const override { return identity_; }
    DocumentCapabilities capabilities() const override;
    QFuture<LoadResult> load() const override;
    QFuture<StatResult> stat() const override;
    QFuture<SaveResult> save(const QByteArray& data, const std::optional<DocumentStamp>& expected,
                             const DocumentPayload& payload, bool overwrite) const override;

    const ConnectorRequest& request() const { return request_; }

    // The configuration with the secrets filled in now, from the keychain: blocks, so workers only.
    S3Config makeConfig() const;
    // What a failure of the S3 client means for the document.
    static DocumentError documentError(const S3Error& error);
    // The stamp of an object: its length, date, tag and version; no mode, no file identifier.
    static DocumentStamp stampOf(const S3ObjectMetadata& metadata);

    static const QString fallbackWarning;

private:
    LoadResult loadNow() const;
    StatResult statWith(const S3Config& config) const;
    SaveResult saveNow(const QByteArray& data, const std::optional<DocumentStamp>& expected,
                       const DocumentPayload& payload, bool overwrite) const;
    QString bucket() const;
    // GET and PUT wait at least a minute; HEAD waits as the connection says.
    int transferTimeout() const;
    int headTimeout() const;

    DocumentIdentity identity_;
    ConnectorRequest request_;
};
