#include "support/page_policy.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace orvessa::testing {
namespace {

struct Rule {
    std::string_view directive;
    std::set<std::string> sources;  // exactly these, in any order
    std::string_view why;
};

// What the page needs and no more. Scripts, styles, fetches and the media come from the
// server's own origin; pictures also from the inline icon (data:) and videos and pictures
// from object URLs (blob:). Inline styles are Svelte's style attributes; inline scripts stay
// allowed as the documented header allows them, eval never.
Rule const rules[] = {
    {"default-src", {"'self'"}, "what no other directive names loads from the server only"},
    {"script-src", {"'self'", "'unsafe-inline'"}, "no eval, no script from another origin or a data: or blob: URL"},
    {"style-src", {"'self'", "'unsafe-inline'"}, "no style sheet from another origin"},
    {"img-src", {"'self'", "data:", "blob:"}, "pictures from the server, the inline icon and object URLs only"},
    {"media-src", {"'self'", "blob:"}, "videos from the server and object URLs only"},
    {"connect-src", {"'self'"}, "the page talks to its own server only"},
    {"frame-ancestors", {"'none'"}, "no other site may frame the page"},
    {"base-uri", {"'none'"}, "no <base> element may send relative URLs elsewhere"},
    {"object-src", {"'none'"}, "no plug-in content"},
};

std::string joined(auto const& sources)
{
    std::string text;
    for (auto const& source : sources) text += (text.empty() ? "" : " ") + std::string(source);
    return text.empty() ? "nothing" : text;
}

std::string trimmed(std::string_view text)
{
    auto const first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

}  // namespace

std::vector<std::string> page_policy_faults(std::string_view policy)
{
    std::vector<std::string> faults;
    std::map<std::string, std::set<std::string>> directives;
    std::istringstream parts{std::string(policy)};
    for (std::string part; std::getline(parts, part, ';');) {
        std::istringstream words(trimmed(part));
        std::string name;
        if (!(words >> name)) continue;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::set<std::string> sources;
        for (std::string source; words >> source;) sources.insert(source);
        // A browser obeys only the first of a doubled directive, so the first is the one
        // checked; the second says the policy is not what it seems.
        if (!directives.emplace(name, std::move(sources)).second) faults.push_back(name + " appears twice");
    }
    for (Rule const& rule : rules) {
        auto const found = directives.find(std::string(rule.directive));
        if (found == directives.end()) {
            faults.push_back(std::string(rule.directive) + " is missing (" + std::string(rule.why) + ")");
        } else if (found->second != rule.sources) {
            faults.push_back(std::string(rule.directive) + " allows " + joined(found->second) + " in place of " +
                             joined(rule.sources) + " (" + std::string(rule.why) + ")");
        }
        if (found != directives.end()) directives.erase(found);
    }
    for (auto const& [name, sources] : directives)
        faults.push_back("unexpected directive " + name + " " + joined(sources));
    return faults;
}

}  // namespace orvessa::testing
