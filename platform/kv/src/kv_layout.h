// Layout references and layout files.
//
// A layout file is XML:
//   <xtml>
//     <window name="W" title="...">
//       <image name="..." src="..."/>
//       <text name="..." visible="false">literal text</text>
//       <progress name="..." min="0" max="100" pos="0"/>
//       <button name="...">caption</button>
//     </window>
//   </xtml>
// Windows are the top elements; their children are images, texts, progress
// bars and buttons. Names are unique within a window.
#pragma once

#include <string>
#include <vector>

#include "win32_types.h"

namespace kv {

enum class Kind { kWindow, kImage, kText, kProgress, kButton };

const char* KindName(Kind kind);

struct LayoutNode {
  Kind kind = Kind::kWindow;
  std::string name;  // UTF-8; may be empty for children nobody looks up
  std::wstring title;
  std::wstring text;
  std::wstring image;
  LONG minimum = 0;
  LONG maximum = 100;
  LONG position = 0;
  bool visible = true;
  std::vector<LayoutNode> children;
};

struct LayoutReference {
  std::string file;     // relative path below the resource folder, '/' separated
  std::string element;  // top element name
};

// "platformxtml:FILE|ELEMENT". FILE must stay inside the resource folder.
bool ParseLayoutReference(const std::wstring& reference, LayoutReference* out, std::string* error);

// Reads and checks the whole layout file, then picks the named top element.
bool LoadWindowLayout(const std::string& path, const std::string& element, LayoutNode* out, std::string* error);

}  // namespace kv
