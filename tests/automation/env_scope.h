#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace env_scope {

// Sets (or, given none, removes) an environment variable for the life of the scope.
class EnvScope {
public:
    EnvScope(const char* name, const std::optional<QByteArray>& value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvScope() {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

}  // namespace env_scope
