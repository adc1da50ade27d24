// Entry point of tamvox_preproc.dll. The library keeps no process- or
// thread-wide state that needs setting up or tearing down, so loading and
// unloading do nothing.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
  return TRUE;
}
