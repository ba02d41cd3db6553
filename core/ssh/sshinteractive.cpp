#include "ssh/sshinteractive.h"

#include "main.h"
#include "reply.h"
#include "text.h"

namespace qx::ssh {

namespace {

const char* const kCancelled = "the sign-in prompt was cancelled";

}  // namespace

bool looksLikePasswordPrompt(const std::vector<std::string>& prompts) {
    return prompts.size() == 1 && text::lower(prompts[0]).find("password") != std::string::npos;
}

std::string interactiveRequestJSON(const std::string& host, const std::string& user, const Challenge& c) {
    Record r;
    r.add("host", host).add("user", user).addNonEmpty("name", c.name).addNonEmpty("instruction", c.instruction);
    nlohmann::ordered_json prompts = nlohmann::ordered_json::array();
    for (size_t i = 0; i < c.prompts.size(); ++i)
        prompts.push_back({{"text", c.prompts[i]}, {"echo", i < c.echo.size() && c.echo[i]}});
    r.add("prompts", prompts);
    return r.encode();
}

Result<std::vector<std::string>> InteractiveAnswerer::answer(const Challenge& challenge) {
    // Each round is another alert before the person: a server may not ask for ever.
    if (++rounds_ > kMaxRounds)
        return Error("the server asked for sign-in answers more than " + std::to_string(kMaxRounds) +
                     " times; Orvel stopped answering");
    if (challenge.prompts.empty()) return std::vector<std::string>{};
    const bool lonePassword = looksLikePasswordPrompt(challenge.prompts);
    if (!password_.empty() && lonePassword) {
        if (sent_) return Error("authentication failed: the server asked for the password again");
        sent_ = true;
        clock_.noteCredential();
        return std::vector<std::string>{password_};
    }
    if (hasInteractiveHandler()) {
        const std::string request = interactiveRequestJSON(host_, user_, challenge);
        if (request == kEncodeFailed) return Error("the sign-in prompt could not be encoded");
        auto resume = clock_.pause();
        HandlerAnswer reply;
        try {
            reply = callInteractive(request);
        } catch (...) {
            resume();
            throw;
        }
        resume();
        clock_.noteCredential();
        // The handler was cleared between the look-up and the call: nobody to ask.
        if (!reply.handled) return Error("the server asked a question and there was no window to answer it in");
        if (!reply.text) return Error(kCancelled);
        const auto decoded = nlohmann::json::parse(*reply.text, nullptr, false);
        if (decoded.is_discarded() || !decoded.is_object())
            return Error("the sign-in prompt's answer could not be read");
        if (decoded.contains("cancelled") && decoded["cancelled"].is_boolean() && decoded["cancelled"].get<bool>())
            return Error(kCancelled);
        const auto answers = decoded.find("answers");
        if (answers == decoded.end() || !(answers->is_array() || answers->is_null()))
            return Error("the sign-in prompt's answer could not be read");
        std::vector<std::string> out;
        if (answers->is_array())
            for (const auto& a : *answers) {
                if (!a.is_string()) return Error("the sign-in prompt's answer could not be read");
                out.push_back(a.get<std::string>());
            }
        if (out.size() != challenge.prompts.size())
            return Error("the sign-in prompt returned the wrong number of answers");
        return out;
    }
    // Only a lone password question gets the stored password; a one-time code or any other
    // question never does.
    return Error("the server asked a question and there was no window to answer it in");
}

}  // namespace qx::ssh
