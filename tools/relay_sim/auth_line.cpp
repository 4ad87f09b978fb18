/*
 * Decides whether a client's JSON auth line is accepted and words the answer. check_auth_line
 * returns the reason for a refusal, or nothing, and auth_reply turns that result into the reply.
 */
#include "tools/relay_sim/auth_line.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <openssl/crypto.h>

namespace ladderscope::relay_sim {

std::optional<std::string> check_auth_line(const SimShared& shared, const std::string& line) {
    boost::system::error_code ec;
    const auto value = boost::json::parse(line, ec);
    // Bad JSON, a value that is no object and a missing action all leave a null pointer, and so
    // end in the same refusal.
    const auto* object = ec ? nullptr : value.if_object();
    const auto* action = object ? object->if_contains("action") : nullptr;
    if (!action || !action->is_string() || action->get_string() != "auth") return "expected an auth line";
    if (!shared.config.api_key) return std::nullopt;
    const auto* key = object->if_contains("api_key");
    if (!key || !key->is_string() || key->get_string().empty()) return "missing api_key";
    const auto& presented = key->get_string();
    const auto& expected = *shared.config.api_key;
    // CRYPTO_memcmp reads the same length from both buffers, so the sizes must match first.
    if (presented.size() != expected.size() || CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) != 0)
        return "invalid api_key";
    return std::nullopt;
}

std::string auth_reply(const std::optional<std::string>& refusal) {
    if (!refusal) return R"({"status":"ok"})";
    return R"({"status":"error","message":")" + *refusal + R"("})";
}

}  // namespace ladderscope::relay_sim
