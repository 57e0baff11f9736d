/*
 * Turns layout references of the form "platformxtml:FILE|ELEMENT" into a checked relative file
 * path and an element name, and reads layout XML into LayoutNode trees. LoadWindowLayout parses
 * the whole file with pugixml and requires an <xtml> root. It hands each top element to
 * ReadWindow, which hands each child element to ReadChild. Every window is checked even after the
 * wanted one is found, so an error anywhere in the file fails the load. Each failure fills *error,
 * and the message gains the window name and then the file path on its way back up.
 */
#include "kv_layout.h"

#include <pugixml.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "win32_native.h"

namespace kv {

namespace {

constexpr wchar_t kScheme[] = L"platformxtml:";

// Tags match exactly and case-sensitively; on an unknown tag *kind is left untouched and the
// caller reports the error.
bool ParseKind(const std::string& tag, Kind* kind) {
  static const struct {
    const char* tag;
    Kind kind;
  } kKinds[] = {{"window", Kind::kWindow},
                {"image", Kind::kImage},
                {"text", Kind::kText},
                {"progress", Kind::kProgress},
                {"button", Kind::kButton}};
  for (const auto& k : kKinds) {
    if (tag == k.tag) {
      *kind = k.kind;
      return true;
    }
  }
  return false;
}

bool ParseLong(const char* text, LONG* out) {
  // errno is cleared first because strtoll sets it only on failure. The whole text must be a
  // decimal number in 32-bit range: "42" and "-7" pass, "" fails on end == text, "42x" fails on
  // *end and "3000000000" fails the range check.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<LONG>(v);
  return true;
}

bool ParseBool(const char* text, bool* out) {
  // Only these four exact spellings are accepted; "True", "yes" and "" fail.
  std::string t = text;
  if (t == "true" || t == "1") {
    *out = true;
    return true;
  }
  if (t == "false" || t == "0") {
    *out = false;
    return true;
  }
  return false;
}

std::string Where(const pugi::xml_node& node) {
  // Names the element for messages: a text element named t yields "<text name="t">", and an
  // unnamed one yields "<text>".
  std::string where = "<" + std::string(node.name());
  const char* name = node.attribute("name").value();
  if (*name) where += " name=\"" + std::string(name) + "\"";
  return where + ">";
}

bool ReadChild(const pugi::xml_node& xml, LayoutNode* out, std::string* error) {
  // The kind is parsed first because the attributes and contents allowed below depend on it.
  if (!ParseKind(xml.name(), &out->kind)) {
    *error = "unknown element <" + std::string(xml.name()) + ">";
    return false;
  }
  if (out->kind == Kind::kWindow) {
    *error = "a window cannot be inside another window";
    return false;
  }
  // name and visible are accepted on every child, src only on images, and min, max and pos only on
  // progress bars; anything else fails, including src on a text.
  for (const pugi::xml_attribute& a : xml.attributes()) {
    const std::string attr = a.name();
    if (attr == "name") {
      out->name = a.value();
    } else if (attr == "visible") {
      if (!ParseBool(a.value(), &out->visible)) {
        *error = Where(xml) + ": visible must be true or false";
        return false;
      }
    } else if (attr == "src" && out->kind == Kind::kImage) {
      out->image = win32::WideFromUtf8(a.value());
    } else if ((attr == "min" || attr == "max" || attr == "pos") && out->kind == Kind::kProgress) {
      // Picks the LayoutNode field named by the attribute; a value that does not parse fails the
      // whole child.
      LONG* target = attr == "min" ? &out->minimum : attr == "max" ? &out->maximum : &out->position;
      if (!ParseLong(a.value(), target)) {
        *error = Where(xml) + ": " + attr + " must be a 32-bit integer";
        return false;
      }
    } else {
      *error = Where(xml) + ": unknown attribute " + attr;
      return false;
    }
  }
  // Nested elements are rejected. Text and CDATA pieces are appended in order, so
  // "a<![CDATA[b]]>c" in a text gives "abc"; comments and other node types are skipped.
  for (const pugi::xml_node& c : xml.children()) {
    if (c.type() == pugi::node_element) {
      *error = Where(xml) + " cannot contain <" + std::string(c.name()) + ">";
      return false;
    }
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      if (out->kind != Kind::kText && out->kind != Kind::kButton) {
        *error = Where(xml) + " cannot contain text";
        return false;
      }
      out->text += win32::WideFromUtf8(c.value());
    }
  }
  return true;
}

bool ReadWindow(const pugi::xml_node& xml, LayoutNode* out, std::string* error) {
  // Only a <window> can be a top element; its only attributes are name and title, and the name is
  // required.
  if (std::string(xml.name()) != "window") {
    *error = "top element <" + std::string(xml.name()) + "> is not a <window>";
    return false;
  }
  out->kind = Kind::kWindow;
  for (const pugi::xml_attribute& a : xml.attributes()) {
    const std::string attr = a.name();
    if (attr == "name") {
      out->name = a.value();
    } else if (attr == "title") {
      out->title = win32::WideFromUtf8(a.value());
    } else {
      *error = Where(xml) + ": unknown attribute " + attr;
      return false;
    }
  }
  if (out->name.empty()) {
    *error = "a <window> without a name";
    return false;
  }
  // Child names must be unique within the window and must differ from the window's own name;
  // unnamed children are exempt, so any number of them may have an empty name.
  std::set<std::string> names;
  for (const pugi::xml_node& c : xml.children()) {
    // With parse_default, pugixml drops text that is only whitespace, so indentation between
    // children never reaches this check; only real text does.
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      *error = Where(xml) + " cannot contain text";
      return false;
    }
    if (c.type() != pugi::node_element) continue;
    LayoutNode child;
    // Child errors gain the window name, e.g. 'window "main": <text name="t">: unknown attribute
    // x'.
    if (!ReadChild(c, &child, error)) {
      *error = "window \"" + out->name + "\": " + *error;
      return false;
    }
    if (!child.name.empty()) {
      if (child.name == out->name || !names.insert(child.name).second) {
        *error = "window \"" + out->name + "\": the name \"" + child.name + "\" is used twice";
        return false;
      }
    }
    out->children.push_back(std::move(child));
  }
  return true;
}

}  // namespace

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kWindow:
      return "window";
    case Kind::kImage:
      return "image";
    case Kind::kText:
      return "text";
    case Kind::kProgress:
      return "progress";
    case Kind::kButton:
      return "button";
  }
  return "element";
}

// Example: "platformxtml:dlg/main.xml|main" gives file "dlg/main.xml" and element "main";
// "platformxtml:a|b|c" fails because a second bar is found.
bool ParseLayoutReference(const std::wstring& reference, LayoutReference* out, std::string* error) {
  const std::wstring scheme = kScheme;
  if (reference.compare(0, scheme.size(), scheme) != 0) {
    *error = "a layout reference must start with \"platformxtml:\"";
    return false;
  }
  const std::wstring rest = reference.substr(scheme.size());
  const size_t bar = rest.find(L'|');
  if (bar == std::wstring::npos || rest.find(L'|', bar + 1) != std::wstring::npos) {
    *error = "a layout reference must be \"platformxtml:FILE|ELEMENT\"";
    return false;
  }
  // The file part goes through win32::NativePath and the element part is converted to UTF-8; if
  // either ends up empty, parsing fails.
  std::string file = win32::NativePath(rest.substr(0, bar));
  std::string element = win32::Utf8FromWide(rest.substr(bar + 1));
  if (file.empty() || element.empty()) {
    *error = "a layout reference must name both a file and an element";
    return false;
  }
  // A leading slash or any colon, as in a drive prefix, marks a path that does not start below the
  // resource folder.
  if (file.front() == '/' || file.find(':') != std::string::npos) {
    *error = "the layout file must be relative to the resource folder";
    return false;
  }
  // Walks the '/'-separated parts, and the loop runs once past the last slash so the final part is
  // checked too. "a/../b" and ".." fail, while "a/..b" passes because its part is "..b".
  size_t start = 0;
  while (start <= file.size()) {
    size_t end = file.find('/', start);
    if (end == std::string::npos) end = file.size();
    const std::string part = file.substr(start, end - start);
    if (part == "..") {
      *error = "the layout file must stay inside the resource folder";
      return false;
    }
    start = end + 1;
  }
  out->file = file;
  out->element = element;
  return true;
}

bool LoadWindowLayout(const std::string& path, const std::string& element, LayoutNode* out, std::string* error) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_file(path.c_str(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    // Missing files, read failures and malformed XML get separate messages; for malformed XML,
    // pugixml's description and the byte offset of the error are included.
    if (parsed.status == pugi::status_file_not_found) {
      *error = "cannot open " + path;
    } else if (parsed.status == pugi::status_io_error || parsed.status == pugi::status_out_of_memory) {
      *error = "cannot read " + path;
    } else {
      *error = path + " is not a valid layout file: " + parsed.description() + " at offset " +
               std::to_string(parsed.offset);
    }
    return false;
  }
  const pugi::xml_node root = doc.document_element();
  if (std::string(root.name()) != "xtml") {
    *error = path + " is not a layout file: its root element is not <xtml>";
    return false;
  }
  // Window names must be unique across the file, so at most one window can match element and be
  // moved into *out.
  std::set<std::string> names;
  bool found = false;
  for (const pugi::xml_node& top : root.children()) {
    // Whitespace between windows is dropped by the parser; any other text directly under <xtml> is
    // an error.
    if (top.type() == pugi::node_pcdata || top.type() == pugi::node_cdata) {
      *error = path + ": <xtml> cannot contain text";
      return false;
    }
    if (top.type() != pugi::node_element) continue;
    LayoutNode window;
    if (!ReadWindow(top, &window, error)) {
      *error = path + ": " + *error;
      return false;
    }
    if (!names.insert(window.name).second) {
      *error = path + ": the window name \"" + window.name + "\" is used twice";
      return false;
    }
    if (window.name == element) {
      *out = std::move(window);
      found = true;
    }
  }
  // The file is valid, but no window carries the requested name.
  if (!found) {
    *error = path + " has no window named \"" + element + "\"";
    return false;
  }
  return true;
}

}  // namespace kv
