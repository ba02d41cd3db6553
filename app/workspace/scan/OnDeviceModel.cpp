#include "workspace/scan/OnDeviceModel.h"

OnDeviceModel::Availability UnavailableOnDeviceModel::availability() const {
    return {false, UnavailableReason::deviceNotEligible,
            QStringLiteral("The on-device language model is not available on this system.")};
}

std::shared_ptr<OnDeviceModel> systemOnDeviceModel() {
    static const std::shared_ptr<OnDeviceModel> model = std::make_shared<UnavailableOnDeviceModel>();
    return model;
}

std::optional<QByteArray> ScriptedOnDeviceModel::respond(const QString& instructions, const QString& prompt,
                                                         const QString& schemaName,
                                                         const nlohmann::ordered_json& schema) {
    qsizetype call = 0;
    std::function<void(qsizetype)> hook;
    {
        std::lock_guard guard(lock_);
        call = requests_.size();
        requests_.append({instructions, prompt, schemaName, schema});
        hook = beforeAnswer_;
    }
    if (hook) hook(call);
    std::lock_guard guard(lock_);
    if (call >= script_.size()) return std::nullopt;
    if (const auto* text = std::get_if<QByteArray>(&script_.at(call))) return *text;
    return std::nullopt;
}

QList<ScriptedOnDeviceModel::Request> ScriptedOnDeviceModel::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}
