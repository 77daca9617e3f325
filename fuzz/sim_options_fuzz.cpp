// The simulator's options: the input is the text after "sim:" (or mx40sim's options, comma-joined).
//
// Properties: the list is taken exactly when each of its options is; a refused option says so in
// words that name it; what is taken is in range (an operation time factor from 0 to 1000, a device
// the unit knows, request words of two capitals).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "sim/catalogue.h"
#include "sim/options.h"

namespace {

using fuzz::require;

void require_in_range(const sim::Options& options) {
    require(!std::isnan(options.optime) && options.optime >= 0 && options.optime <= sim::max_optime,
            "the operation time factor is from 0 to 1000");
    require(!options.device || sim::find_device(*options.device) != nullptr,
            "the device is one the unit knows");
    for (const auto& [word, status] : options.faults.status) {
        (void)status;
        require(word.size() == 2 && word[0] >= 'A' && word[0] <= 'Z' && word[1] >= 'A' && word[1] <= 'Z',
                "a status fault names a request word");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    sim::Options options;
    std::string error;
    const bool taken = sim::parse_options(text, options, &error);

    bool each = true;
    sim::Options one_by_one;
    std::string first_error;
    for (std::size_t from = 0; !text.empty();) {
        const std::size_t comma = text.find(',', from);
        std::string why;
        if (!sim::parse_option(text.substr(from, comma - from), one_by_one, &why)) {
            if (each) first_error = why;
            each = false;
        }
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    require(taken == each, "a list is taken exactly when each of its options is");
    if (!taken) {
        require(error == first_error, "the error names the first refused option");
        require(error.starts_with("bad simulator option \"") || error.starts_with("unknown simulator"),
                "a refusal says what was refused");
        return 0;
    }
    require(error.empty(), "a list that is taken leaves no error");
    require_in_range(options);
    return 0;
}
