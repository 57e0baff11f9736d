// The program ferrule: the runtime start-up (win32_entry) calls wWinMain,
// which lives in the ferrule library; this reference keeps it linked in.
#include "ferrule.h"

__attribute__((used)) static int(WINAPI* const kProgramEntry)(HINSTANCE, HINSTANCE, LPWSTR, int) = &wWinMain;
