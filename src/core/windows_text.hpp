// Windows only: UTF-8 and the UTF-16 of the -W functions, and the system's error texts.
#pragma once

#include <string>
#include <string_view>

namespace quillbox::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for a GetLastError code, as UTF-8 on one line.
std::string error_text(unsigned long code);

}  // namespace quillbox::windows
