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

}  // namespace ladderscope
