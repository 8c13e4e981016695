// Path rules and the lossy UTF-8 conversion. Two spellings of one path must give one key,
// one parent and one display name; joins and parents must undo each other; the conversion
// must agree with an independent decoder and always yield valid UTF-8.
#include "platform/paths.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace platform = orvessa::platform;
using platform::NativePath;

void check(bool condition)
{
    if (!condition) std::abort();
}

// Bits taken one at a time from the end of the input, to steer the respelling.
class Bits {
public:
    explicit Bits(std::string_view data) : data_(data) {}
    unsigned take(unsigned count)
    {
        unsigned value = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (position_ / 8 >= data_.size()) return value;
            auto const byte = static_cast<unsigned char>(data_[data_.size() - 1 - position_ / 8]);
            value = (value << 1) | ((byte >> (position_ % 8)) & 1u);
            ++position_;
        }
        return value;
    }

private:
    std::string_view data_;
    std::size_t position_ = 0;
};

void append_code_point(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// The decoder of the WHATWG Encoding Standard, which replaces each maximal invalid subpart
// with one U+FFFD; written as a state machine, unlike the code under test.
std::string reference_lossy(std::string_view bytes, bool& replaced)
{
    std::string out;
    replaced = false;
    std::uint32_t cp = 0;
    unsigned needed = 0;
    unsigned seen = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xbf;
    for (std::size_t i = 0; i < bytes.size();) {
        auto const b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            ++i;
            if (b <= 0x7f) {
                out += static_cast<char>(b);
            } else if (b >= 0xc2 && b <= 0xdf) {
                needed = 1;
                cp = b & 0x1fu;
            } else if (b >= 0xe0 && b <= 0xef) {
                if (b == 0xe0) lower = 0xa0;
                if (b == 0xed) upper = 0x9f;
                needed = 2;
                cp = b & 0xfu;
            } else if (b >= 0xf0 && b <= 0xf4) {
                if (b == 0xf0) lower = 0x90;
                if (b == 0xf4) upper = 0x8f;
                needed = 3;
                cp = b & 0x7u;
            } else {
                out += "\xef\xbf\xbd";
                replaced = true;
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The byte is not consumed: it starts the next sequence.
            cp = needed = seen = 0;
            lower = 0x80;
            upper = 0xbf;
            out += "\xef\xbf\xbd";
            replaced = true;
            continue;
        }
        ++i;
        lower = 0x80;
        upper = 0xbf;
        cp = (cp << 6) | (b & 0x3fu);
        if (++seen == needed) {
            append_code_point(out, cp);
            cp = needed = seen = 0;
        }
    }
    if (needed != 0) {
        out += "\xef\xbf\xbd";
        replaced = true;
    }
    return out;
}

// The same path written another way: separators doubled, "." components added, a trailing
// separator or "/." added.
std::string respell(std::string_view path, Bits& bits)
{
    std::string out;
    for (char const c : path) {
        out += c;
        if (c != '/') continue;
        switch (bits.take(2)) {
        case 1:
            out += '/';
            break;
        case 2:
            out += "./";
            break;
        case 3:
            out += ".//";
            break;
        default:
            break;
        }
    }
    switch (bits.take(2)) {
    case 1:
        out += '/';
        break;
    case 2:
        out += "/.";
        break;
    case 3:
        out += "/./";
        break;
    default:
        break;
    }
    return out;
}

std::vector<std::string> names_of(NativePath const& path)
{
    std::vector<std::string> names;
    for (auto const& component : platform::split(path)) {
        if (component.kind != platform::ComponentKind::root) names.push_back(component.text);
    }
    return names;
}

void check_paths(std::string_view text, Bits& bits)
{
    // NUL never reaches the path rules from the system; the folder layer refuses it earlier.
    if (text.find('\0') != std::string_view::npos) return;
    NativePath const path{std::string(text)};
    NativePath const other{respell(text, bits)};
    auto const key = platform::equality_key(path);
    check(platform::equality_key(other) == key);
    check(names_of(other) == names_of(path));
    check(platform::valid_utf8(platform::path_text(path)));
    check(platform::valid_utf8(platform::display_name(path)));
    if (!platform::is_absolute(path)) return;
    check(platform::is_absolute(other));
    std::vector<std::string> const names = names_of(path);
    // A root is named by its text as written, and a path ending in ".." is never opened.
    if (!names.empty() && names.back() != "..") {
        check(platform::display_name(other) == platform::display_name(path));
        check(platform::display_name(path) == platform::name_text(names.back()));
    }

    auto const parent = platform::parent_of(path);
    auto const other_parent = platform::parent_of(other);
    check(parent.has_value() == other_parent.has_value());
    check(parent.has_value() == !names.empty());
    if (parent) {
        check(platform::equality_key(*parent) == platform::equality_key(*other_parent));
        std::vector<std::string> expected = names;
        expected.pop_back();
        check(names_of(*parent) == expected);
        check(platform::is_absolute(*parent));
    }

    // A plain name joined on and taken off again.
    std::string const name = "n" + std::to_string(bits.take(4));
    NativePath const joined = platform::join(path, name);
    check(platform::equality_key(joined) == key + "/" + name);
    auto const back = platform::parent_of(joined);
    check(back && platform::equality_key(*back) == key);
    check(platform::display_name(joined) == name);
}

// Relative item paths sort component by component, names as bytes.
void check_order(std::string_view text)
{
    std::size_t const half = text.size() / 2;
    auto const components = [](std::string_view part) {
        std::vector<std::string> out;
        std::string current;
        for (char const c : part) {
            // "/" and NUL cannot be in a name; they end one here.
            if (c == '/' || c == '\0') {
                if (!current.empty() && current != "." && current != "..") out.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
        if (!current.empty() && current != "." && current != "..") out.push_back(current);
        return out;
    };
    auto const a = components(text.substr(0, half));
    auto const b = components(text.substr(half));
    bool const expected = std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](std::string const& x, std::string const& y) {
            return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
                return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
            });
        });
    check(platform::relative_less(platform::join_relative(a), platform::join_relative(b)) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);

    std::string const lossy = platform::lossy_utf8(text);
    bool replaced = false;
    check(lossy == reference_lossy(text, replaced));
    check(platform::valid_utf8(text) == !replaced);
    check(platform::valid_utf8(lossy));
    check(platform::lossy_utf8(lossy) == lossy);

    Bits bits(text);
    check_paths(text, bits);
    if (!text.starts_with('/')) check_paths("/" + std::string(text), bits);
    check_order(text);
    return 0;
}
