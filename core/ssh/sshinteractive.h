// Answering the server's keyboard-interactive questions: a lone password question with the
// stored password, anything else through the application's prompt handler
// (QXSetInteractiveHandler), which is called on the dialling thread with no lock held.
#pragma once

#include "errors.h"
#include "ssh/sshhandshake.h"

#include <string>
#include <vector>

namespace qx::ssh {

struct Challenge {
    std::string name;
    std::string instruction;
    std::vector<std::string> prompts;
    std::vector<bool> echo;  // may be shorter than prompts: the rest read as false
};

// Exactly one question whose lower-cased text contains "password".
bool looksLikePasswordPrompt(const std::vector<std::string>& prompts);

// {"host","user","name"?,"instruction"?,"prompts":[{"text","echo"}]}
std::string interactiveRequestJSON(const std::string& host, const std::string& user, const Challenge& c);

// One per dial: the stored password goes out at most once; the handler is looked up again at
// every challenge; a server that keeps asking is stopped after kMaxRounds challenges.
class InteractiveAnswerer {
public:
    static constexpr int kMaxRounds = 10;

    InteractiveAnswerer(std::string host, std::string user, std::string password, HandshakeClock& clock)
        : host_(std::move(host)), user_(std::move(user)), password_(std::move(password)), clock_(clock) {}

    Result<std::vector<std::string>> answer(const Challenge& challenge);

private:
    std::string host_;
    std::string user_;
    std::string password_;
    HandshakeClock& clock_;
    bool sent_ = false;
    int rounds_ = 0;
};

}  // namespace qx::ssh
