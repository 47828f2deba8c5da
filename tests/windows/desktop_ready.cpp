// Test helper: exits 0 when a top-level window can be made on the display, 1 otherwise. The first
// program on a display starts Wine's desktop process, and until that has set itself up, making
// a window fails ("Invalid window handle"); scripts/test-windows.sh starts this until it passes.
#include <windows.h>

int wmain() {
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (!window) return 1;
  DestroyWindow(window);
  return 0;
}
