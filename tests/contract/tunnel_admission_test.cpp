#include "contract/tunnel_admission.hpp"

#include <gtest/gtest.h>

namespace ladderscope {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

TEST(TunnelAdmission, AdmitsARegisteredPeerOnceAndNoOtherPeer) {
    TunnelAdmission admission;
    const tcp::endpoint own(make_address("127.0.0.1"), 50000);
    const tcp::endpoint withdrawn(make_address("127.0.0.1"), 50002);
    admission.admit(own);
    admission.admit(withdrawn);
    admission.withdraw(withdrawn);

    struct Case {
        tcp::endpoint peer;
        bool admitted;
    };
    const Case cases[] = {
        {tcp::endpoint(make_address("127.0.0.1"), 50001), false},  // another port
        {tcp::endpoint(make_address("127.0.0.2"), 50000), false},  // another address
        {withdrawn, false},
        {own, true},
        {own, false},  // used up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer.port());
        EXPECT_EQ(admission.take(c.peer), c.admitted);
    }
    EXPECT_EQ(admission.pending(), 0u);
}

}  // namespace
}  // namespace ladderscope
