// Prints the process command line as GetCommandLineW builds it (UTF-8).
#include <windows.h>

#include <cstdio>

#include "win32_native.h"

int main() {
  std::fputs(win32::Utf8FromWide(GetCommandLineW()).c_str(), stdout);
  return 0;
}
