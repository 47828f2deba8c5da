// Bounds on what a page hands the host: texts cut before a native window shows them, and
// messages refused before anything parses them. Shared by the policies and every backend.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillbox::shell {

// The most of a page's text that reaches the desktop, in characters: whatever a page hands
// over, a native window gets a bounded text (an X server refuses an over-long property and
// the process would end; a huge label takes minutes to lay out).
inline constexpr std::size_t page_title_limit = 1024;     // window and dialog titles
inline constexpr std::size_t page_message_limit = 16384;  // dialog messages
inline constexpr std::size_t page_path_limit = 4096;      // a file dialog's proposed path

// The most bytes of one page call that are read. The largest call a page needs (a dialog of
// page_message_limit four-byte characters with its title and path) is below 100 KiB; a message
// of hundreds of MiB would hold the UI thread while it is parsed.
inline constexpr std::size_t page_call_limit = 1024 * 1024;

// The most bytes of text a native window is given, whoever wrote it: a title or a label beyond
// this would only be refused by the display server, which then ends the process.
inline constexpr std::size_t native_title_bytes = 8 * 1024;    // window, dialog, notification
inline constexpr std::size_t native_label_bytes = 128 * 1024;  // dialog message, notification body

// `text` cut to at most `max_bytes` bytes at a UTF-8 character boundary.
std::string native_text(std::string_view text, std::size_t max_bytes);

// A text of a page's alert, confirm or prompt (its message, a prompt's proposed answer) as the
// dialog shows it: cut to page_message_limit characters at a character boundary.
std::string script_dialog_text(std::string_view text);

// Whether a page's message is at most page_call_limit bytes; when it is not, one line on
// standard error says so and the message must be dropped unread.
bool page_call_fits(std::string_view message);

}  // namespace quillbox::shell
