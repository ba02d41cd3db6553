#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

// The on-device language model the scan's review asks (the platform's default system model).
//
// Everything a request carries (found secret values, whole configuration files) is meant for a
// model on this machine only. A backend runs in this process or behind a socket owned by this
// user; there is no network backend, and there must never be one that reaches a remote model.
class OnDeviceModel {
public:
    enum class UnavailableReason { deviceNotEligible, notEnabled, modelNotReady, other };
    struct Availability {
        bool available = false;
        std::optional<UnavailableReason> reason;  // when not available
        QString text;
    };

    virtual ~OnDeviceModel() = default;
    virtual Availability availability() const = 0;
    // One request, awaited: the instructions name the session (requests with the same
    // instructions continue one conversation), the schema of the generated type goes with the
    // prompt, and the answer is that type's JSON text, or none when the request failed. Requests
    // are made one at a time.
    virtual std::optional<QByteArray> respond(const QString& instructions, const QString& prompt,
                                              const QString& schemaName, const nlohmann::ordered_json& schema) = 0;
};

// This system has no on-device model: always unavailable, the device not eligible.
class UnavailableOnDeviceModel : public OnDeviceModel {
public:
    Availability availability() const override;
    std::optional<QByteArray> respond(const QString&, const QString&, const QString&,
                                      const nlohmann::ordered_json&) override {
        return std::nullopt;
    }
};

// The model of this system.
std::shared_ptr<OnDeviceModel> systemOnDeviceModel();

// A model for tests: available, it records every request and answers from its script by call
// order (a text answer, or a failure); past the script's end every request fails. A hook may run
// before each answer (to cancel a run in the middle, say).
class ScriptedOnDeviceModel : public OnDeviceModel {
public:
    struct Failure {};
    using Answer = std::variant<QByteArray, Failure>;
    struct Request {
        QString instructions;
        QString prompt;
        QString schemaName;
        nlohmann::ordered_json schema;
    };

    explicit ScriptedOnDeviceModel(QList<Answer> script = {}) : script_(std::move(script)) {}
    Availability availability() const override { return {true, std::nullopt, QString()}; }
    std::optional<QByteArray> respond(const QString& instructions, const QString& prompt, const QString& schemaName,
                                      const nlohmann::ordered_json& schema) override;
    QList<Request> requests() const;
    void setBeforeAnswer(std::function<void(qsizetype call)> hook) { beforeAnswer_ = std::move(hook); }

private:
    mutable std::mutex lock_;
    QList<Answer> script_;
    QList<Request> requests_;
    std::function<void(qsizetype)> beforeAnswer_;
};
