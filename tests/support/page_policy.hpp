// What the page's content security policy must hold, checked directive by directive on the
// header as sent, independently of how the server builds it: each rule is one that a
// weakened policy would lose.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvessa::testing {

// One line for each rule the policy breaks (a directive missing, doubled, allowing more or
// other sources than the page may load from, or one no rule knows); empty when all hold.
std::vector<std::string> page_policy_faults(std::string_view policy);

}  // namespace orvessa::testing
