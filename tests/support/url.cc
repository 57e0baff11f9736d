/*
 * Decodes percent escapes byte by byte: the two characters after each '%' are read as a base-16
 * number, and everything else is copied unchanged.
 */
#include "parlane_test/url.h"

namespace parlane_test {

std::string UrlDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace parlane_test
