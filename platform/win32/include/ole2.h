// OLE start-up and shutdown on top of COM.
//
// OleInitialize starts COM apartment-threaded on the calling thread (with
// the results of CoInitializeEx) and counts its own initialisations;
// OleUninitialize balances one successful OleInitialize (a call without one
// does nothing, so a failed start cannot take down COM started by others).
#pragma once

#include "objbase.h"
#include "oleauto.h"

extern "C" {
HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();
}
