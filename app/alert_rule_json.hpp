#pragma once
// A rule from its JSON object (the page's "save_alert_rule" and the rules
// file use the same members, those contract/alert_records.cpp writes). A
// missing member takes its default where it has one; a member of the wrong
// type or out of range is refused naming the member.
#include <boost/json/value.hpp>

#include "base/expected.hpp"
#include "book/alert_rule.hpp"

namespace ladderscope {

Expected<AlertRule> parse_alert_rule(const boost::json::value& value);

}  // namespace ladderscope
