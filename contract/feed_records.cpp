#include "contract/feed_records.hpp"

namespace ladderscope {

FeedChannels make_feed_channels(const boost::asio::any_io_executor& executor) {
    FeedChannels c;
    std::tie(c.senders.depth, c.receivers.depth) = make_channel<DepthOperation>(executor, channel_capacity::depth);
    std::tie(c.senders.trade, c.receivers.trade) = make_channel<TradeRecord>(executor, channel_capacity::trade);
    std::tie(c.senders.volume, c.receivers.volume) = make_channel<VolumeRecord>(executor, channel_capacity::volume);
    std::tie(c.senders.company, c.receivers.company) =
        make_channel<CompanyMessage>(executor, channel_capacity::company);
    std::tie(c.senders.depth_status, c.receivers.depth_status) =
        make_channel<std::string>(executor, channel_capacity::depth_status);
    std::tie(c.senders.luld, c.receivers.luld) = make_channel<LuldBand>(executor, channel_capacity::luld);
    return c;
}

}  // namespace ladderscope
