// Kv UI framework: element trees built from layout files.
//
// A layout reference is "platformxtml:FILE|ELEMENT": FILE is a layout file
// in the platform package's resource folder, ELEMENT the name of a top-level
// window in it. Windows belong to the thread that creates them: their events
// are delivered there through that thread's message queue, so that thread
// must run a message loop.
//
// Environment:
//   KV_TRACE   a file; one line is appended per UI operation:
//              "create REF", "show WINDOW", "hide WINDOW", "close WINDOW",
//              "text WINDOW/CHILD TEXT", "image WINDOW/CHILD SOURCE",
//              "progress WINDOW/CHILD POS/MAX", "click WINDOW/BUTTON".
//   KV_SCRIPT  comma-separated WINDOW:BUTTON; each time a window becomes
//              visible the first unused entry for it is used up and its
//              button is clicked. When KV_SCRIPT is set (even empty) the
//              terminal presenter stays off.
// Without KV_SCRIPT and with a terminal on standard input, visible windows
// are drawn in the terminal and each button has a key.
#pragma once

#include "kv/kv_element.h"

struct IVLCore;

namespace Util {
namespace Kv {

// Creates a custom object of the platform (class id, interface id, out).
// Answers non-zero on success.
typedef int (*KvCustomObjectFactoryProc)(const GUID& first, const GUID& second, void** out);

// Builds the tree of a layout reference. On success *element holds the
// window with one reference for the caller. Failures answer E_FAIL and say
// why on standard error; E_POINTER when element is null. The parent, core
// and flags are accepted for compatibility and not used.
HRESULT RawCreateKvElementByXtml(wchar_t* reference, IKvElement** element, IKvElement* parent, IVLCore* core,
                                 int flags);

void SetCustomObjectFactory(KvCustomObjectFactoryProc factory);
KvCustomObjectFactoryProc GetCustomObjectFactory();

}  // namespace Kv
}  // namespace Util
