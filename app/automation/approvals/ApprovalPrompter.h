#pragma once

#include "automation/control/ClientIdentity.h"

#include <QString>

#include <functional>
#include <optional>

// Shows the person the question whether a program may use Orvel. The widgets implement it and
// start-up registers that with the client gate; until then the gate has none and answers that
// nobody could be asked. GUI thread only.
class ApprovalPrompter {
public:
    // true for "Allow", false for "Don’t Allow".
    using Answer = std::function<void(bool allowed)>;

    virtual ~ApprovalPrompter() = default;
    // Opens a prompt for the program without blocking; a click calls onAnswer once. The gate
    // closes it (dismiss) when it was answered elsewhere or timed out.
    virtual void present(const ClientIdentity& identity, Answer onAnswer) = 0;
    // Closes the prompt of the approval key, if one is open, without answering.
    virtual void dismiss(const QString& approvalKey) = 0;
};
