// The reply splitter: the input is a script of two bytes (eight steps of two bits each: a field up to
// ':', up to ',', up to either, or the rest of the line) and then the text of one reply line.
//
// Each step is checked against a plain model of the strtok rules: separators at the start skipped, a
// run of them taken as one, a field never empty and never holding a separator, every field inside the
// line. take_status then reads the first two characters of the first field as hexadecimal.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "mx40c/reply_fields.h"

namespace {

using fuzz::require;

// The same rules, over a copy of the text (the splitter writes into the line).
class Model {
  public:
    explicit Model(std::string_view text) : text_(text) {}

    bool next(std::string_view separators, std::string& field) {
        while (pos_ < text_.size() && separators.find(text_[pos_]) != std::string_view::npos) ++pos_;
        if (pos_ == text_.size()) return false;
        const std::size_t end = text_.find_first_of(separators, pos_);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        field.assign(text_.substr(pos_, stop - pos_));
        pos_ = end == std::string_view::npos ? stop : stop + 1;
        return true;
    }

    bool rest(std::string& field) {
        if (pos_ == text_.size()) return false;
        field.assign(text_.substr(pos_));
        pos_ = text_.size();
        return true;
    }

  private:
    std::string text_;
    std::size_t pos_ = 0;
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// take_status by its description: the hex digits among the first two characters of the first field.
std::uint8_t model_status(std::string_view text) {
    Model model(text);
    std::string field;
    if (!model.next(":", field)) return 0;
    unsigned value = 0;
    for (std::size_t i = 0; i < 2 && i < field.size(); ++i)
        if (hex_value(field[i]) >= 0)
            value = (value * 16 + static_cast<unsigned>(hex_value(field[i]))) & 0xFF;
    return static_cast<std::uint8_t>(value);
}

void run_script(std::uint16_t script, std::vector<char>& line, const std::string& text) {
    static constexpr const char* separators[] = {":", ",", ",:"};
    const char* const begin = line.data();
    const char* const end = begin + text.size();
    ReplyFields fields(line.data());
    Model model(text);
    for (int step = 0; step < 8; ++step) {
        const unsigned kind = (script >> (2 * step)) & 3u;
        std::string expected;
        const char* got = nullptr;
        bool found = false;
        if (kind == 3) {
            got = fields.rest();
            found = model.rest(expected);
        } else {
            got = fields.next(separators[kind]);
            found = model.next(separators[kind], expected);
            if (got != nullptr) {
                require(*got != '\0', "a field is never empty");
                require(std::strpbrk(got, separators[kind]) == nullptr, "a field holds no separator");
            }
        }
        require((got != nullptr) == found, "a field is found exactly when the rules find one");
        if (got == nullptr) continue;
        require(got >= begin && got + std::strlen(got) <= end, "a field lies inside the line");
        require(expected == got, "a field is the text the rules give");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto script = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    // The line as the driver hands it over: NUL-terminated, in a buffer of its own size.
    std::vector<char> line(data + 2, data + size);
    line.push_back('\0');
    const std::string text(line.data());  // up to the first NUL, as every reader sees it

    run_script(script, line, text);

    std::vector<char> again(text.begin(), text.end());
    again.push_back('\0');
    ReplyFields fields(again.data());
    require(take_status(fields) == model_status(text), "the status is the first field's two hex digits");
    return 0;
}
