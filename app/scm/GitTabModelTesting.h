#pragma once

// Sets a git tab's values directly, as the model's own work would, so that a test can drive a
// view or an operation from a given state. Only test code includes it.
#include "scm/GitTabModel.h"

class GitTabModelTesting {
public:
    using Mode = GitTabModel::Mode;
    explicit GitTabModelTesting(GitTabModel& model) : m_model(model) {}

#define ORVEL_GIT_TESTING_SETTER(Type, name, setter)                                                                   \
    void setter(const Type& value) { m_model.setter(value); }
    ORVEL_GIT_VALUES(ORVEL_GIT_TESTING_SETTER)
#undef ORVEL_GIT_TESTING_SETTER
    void setConfirmDiscard(const std::optional<GitTabModel::ConfirmDiscard>& value) {
        m_model.setConfirmDiscard(value);
    }
    void setCommits(const QList<GitEngine::Commit>& value) { m_model.setCommits(value); }

private:
    GitTabModel& m_model;
};
