// Records that wait for room in a full channel arrive intact.
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "relay/dispatch.hpp"

namespace ladderscope {
namespace {

TEST(DispatchWaiting, LongTextsSurviveTheWaitForRoom) {
    boost::asio::io_context io;
    FeedChannels channels = make_feed_channels(io.get_executor());
    // Fill the company channel so the next record has to wait; long texts live
    // on the heap, where a mishandled temporary would show.
    for (std::size_t i = 0; i < channel_capacity::company; ++i) {
        ASSERT_EQ(channels.senders.company.try_send(CompanyInfo{"filler", "", ""}), TrySend::sent);
    }
    const l2::ContractInfo info{"ABAT", "American Battery Technology Company", "Industrial Machinery and Parts",
                                "Electrical Components & Equipment"};
    // The coroutine starts inside poll() and keeps a reference: the message
    // must outlive it.
    const L2Message message{info};
    std::optional<bool> delivered;
    boost::asio::co_spawn(io, dispatch_message(message, channels.senders),
                          [&](std::exception_ptr e, bool ok) {
                              if (e) std::rethrow_exception(e);
                              delivered = ok;
                          });
    io.poll();
    EXPECT_FALSE(delivered) << "the channel is full: the dispatch must wait";

    CompanyMessage taken;
    ASSERT_EQ(channels.receivers.company.try_receive(taken), Receiver<CompanyMessage>::Status::value);
    // The freed slot wakes the waiting send; bounded, in case it never does.
    while (!delivered && io.run_one_for(std::chrono::seconds(2)) > 0) {
    }
    ASSERT_EQ(delivered, true);
    for (std::size_t i = 1; i < channel_capacity::company; ++i) {
        ASSERT_EQ(channels.receivers.company.try_receive(taken), Receiver<CompanyMessage>::Status::value);
    }
    ASSERT_EQ(channels.receivers.company.try_receive(taken), Receiver<CompanyMessage>::Status::value);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->long_name, info.long_name);
    EXPECT_EQ(taken->industry, info.industry);
    EXPECT_EQ(taken->category, info.category);
}

}  // namespace
}  // namespace ladderscope
