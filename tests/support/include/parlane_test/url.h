// URL texts for tests that read what a client sent.
#pragma once

#include <string>

namespace parlane_test {

// `text` with each "%XY" replaced by the byte it stands for; everything else,
// "+" included, as it is.
std::string UrlDecode(const std::string& text);

}  // namespace parlane_test
