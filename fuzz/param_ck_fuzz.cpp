// The parameter splitter: the input is the text after a command letter, up to its first NUL.
//
// Checked against the rule it implements: the text is cut at every ',' and line end; each piece
// before one of them is a field (the text after the last is none); a field keeps at most 79
// characters, loses its leading blanks and keeps its first word. The count is that of the cuts (0 for
// a text that is only a line end), also beyond the four fields that are kept; unused fields are empty.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "mx40c/cmdproc.h"

namespace {

using fuzz::require;

std::string expected_field(std::string_view piece) {
    piece = piece.substr(0, 79);
    const std::size_t first = piece.find_first_not_of(' ');
    if (first == std::string_view::npos) return "";
    piece.remove_prefix(first);
    return std::string(piece.substr(0, piece.find(' ')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const std::string_view view(text.data());

    const int count = param_ck(text.data());

    std::vector<std::string> fields;
    if (view.empty() || view.front() != '\n') {
        std::size_t start = 0;
        for (std::size_t i = 0; i < view.size(); ++i) {
            if (view[i] != ',' && view[i] != '\n') continue;
            fields.push_back(expected_field(view.substr(start, i - start)));
            start = i + 1;
        }
    }
    require(count == static_cast<int>(fields.size()), "the count is the number of cuts");
    for (int i = 0; i < 4; ++i) {
        const char* field = param_str[i];
        require(std::memchr(field, '\0', sizeof param_str[i]) != nullptr, "a field is terminated");
        require(std::strlen(field) <= 79, "a field keeps at most 79 characters");
        const std::string want = i < count ? fields[static_cast<std::size_t>(i)] : "";
        require(want == field, "a field is its piece's first word");
    }
    return 0;
}
