// Test helper: posts a message to the first top-level window of a class, as the shell would
// post a notification icon's callback message.
//   post_message CLASS MESSAGE WPARAM LPARAM   (numbers in decimal or 0x hexadecimal)
// Exits 0 when the message was posted, 1 when no such window exists, 2 on bad arguments.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  HWND window = FindWindowW(argv[1], nullptr);
  if (!window) return 1;
  const auto number = [](const wchar_t* text) { return std::wcstoull(text, nullptr, 0); };
  return PostMessageW(window, static_cast<UINT>(number(argv[2])),
                      static_cast<WPARAM>(number(argv[3])), static_cast<LPARAM>(number(argv[4])))
             ? 0
             : 1;
}
