#include "relay/envelope_fields.hpp"

#include <string>

#include <gtest/gtest.h>

namespace ladderscope::envelope {
namespace {

TEST(FieldOf, EveryNameAndNoNearMiss) {
    for (int f = 0; f < kFieldCount; ++f) {
        const std::string name = kFieldNames[f];
        SCOPED_TRACE(name);
        EXPECT_EQ(field_of(name), f);
        // Each byte position matters, the last one of long names included.
        for (std::size_t i = 0; i < name.size(); ++i) {
            std::string changed = name;
            changed[i] ^= 0x20;
            EXPECT_EQ(field_of(changed), kUnknownField) << changed;
        }
        EXPECT_EQ(field_of(name + "s"), kUnknownField);
        EXPECT_EQ(field_of(name.substr(0, name.size() - 1)), kUnknownField);
    }
    EXPECT_EQ(field_of(""), kUnknownField);
    EXPECT_EQ(field_of(std::string("seq\0", 4)), kUnknownField);
}

}  // namespace
}  // namespace ladderscope::envelope
