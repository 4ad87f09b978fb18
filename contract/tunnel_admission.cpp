#include "contract/tunnel_admission.hpp"

#include <algorithm>

namespace ladderscope {

void TunnelAdmission::admit(const boost::asio::ip::tcp::endpoint& client) { admitted_.push_back(client); }

void TunnelAdmission::withdraw(const boost::asio::ip::tcp::endpoint& client) {
    const auto it = std::find(admitted_.begin(), admitted_.end(), client);
    if (it != admitted_.end()) admitted_.erase(it);
}

bool TunnelAdmission::take(const boost::asio::ip::tcp::endpoint& peer) {
    const auto it = std::find(admitted_.begin(), admitted_.end(), peer);
    if (it == admitted_.end()) return false;
    admitted_.erase(it);
    return true;
}

void TunnelAdmission::note_failure(const boost::asio::ip::tcp::endpoint& client, std::string why) {
    failures_.emplace_back(client, std::move(why));
    while (failures_.size() > kFailuresKept) failures_.pop_front();
}

std::optional<std::string> TunnelAdmission::take_failure(const boost::asio::ip::tcp::endpoint& client) {
    const auto it = std::find_if(failures_.begin(), failures_.end(), [&](const auto& f) { return f.first == client; });
    if (it == failures_.end()) return std::nullopt;
    std::string why = std::move(it->second);
    failures_.erase(it);
    return why;
}

}  // namespace ladderscope
