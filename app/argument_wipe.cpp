#include "app/argument_wipe.hpp"

#include <cstring>
#include <string_view>

namespace ladderscope {
namespace {

constexpr std::string_view kOption = "--api-key";

// Zeroes in place, through a volatile pointer so that the stores are never
// dropped as dead (nothing in this process reads the bytes again).
void wipe(char* text) noexcept {
    volatile char* p = text;
    while (*p != '\0') *p++ = '\0';
}

}  // namespace

int wipe_api_key_arguments(int argc, char** argv) noexcept {
    int wiped = 0;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--") break;
        if (arg == kOption) {
            if (i + 1 < argc && argv[i + 1] != nullptr && argv[i + 1][0] != '\0') {
                wipe(argv[i + 1]);
                ++wiped;
            }
            ++i;  // the value, wiped or empty, is not an option
        } else if (arg.size() > kOption.size() && arg.substr(0, kOption.size()) == kOption &&
                   arg[kOption.size()] == '=') {
            if (arg.size() > kOption.size() + 1) {
                wipe(argv[i] + kOption.size() + 1);
                ++wiped;
            }
        }
    }
    return wiped;
}

}  // namespace ladderscope
