// Downloads land in the user's download folder; the backend places the finished file there under
// a name that replaces nothing.
#include <memory>
#include <system_error>

#include "core/package.hpp"
#include "core/strings.hpp"
#include "core/platform.hpp"
#include "policy/policy.hpp"
#include "core/text.hpp"

namespace quillbox {

namespace {

// The suggested name's last part, with nothing that could leave the folder or hide the file.
std::string clean_name(std::string_view suggested) {
  std::string name(suggested);
  // Backslashes count as separators too, so "a\b/c.txt" gives "c.txt"; a name that ends in a
  // separator leaves nothing and gets the fallback name.
  for (char& c : name)
    if (c == '\\') c = '/';
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // Control bytes and DEL are dropped. The cast keeps UTF-8 bytes of 0x80 and above, which a
  // signed char would make negative and so smaller than 0x20.
  std::string clean;
  for (const char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
  while (!clean.empty() && (clean.front() == '.' || clean.front() == ' ')) clean.erase(0, 1);
  while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
  // Names longer than a file system takes keep their end (the extension).
  if (clean.size() > 200) clean.erase(0, clean.size() - 200);
  // The cut above counts bytes and may land inside a UTF-8 character, so leftover continuation
  // bytes go too: 67 three-byte characters are 201 bytes, one is cut, two more are dropped here,
  // and 198 remain.
  while (!clean.empty() && (static_cast<unsigned char>(clean.front()) & 0xc0) == 0x80)
    clean.erase(0, 1);
  return clean.empty() ? "download" : clean;
}

}  // namespace

std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view suggested) {
  return folder / path_from_utf8(clean_name(suggested));
}

std::optional<std::filesystem::path> on_download(shell::Application& app,
                                                 const std::string& suggested) {
  const auto folder = app.downloads_folder();
  // With an error code the call reports failure without throwing; a folder that could not be made
  // still yields a destination.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return download_destination(folder, suggested);
}

// Shared by the copies of a DownloadNotices that the callbacks in show keep: const methods change
// it through the pointer, and it lives as long as the last copy.
struct DownloadNotices::Held {
  bool out = false;  // a notice is shown and not yet gone
  unsigned finished = 0;
  unsigned failed = 0;
  std::string last;  // the last held download's file
};

DownloadNotices::DownloadNotices(bool chinese)
    : chinese_(chinese), held_(std::make_shared<Held>()) {}

void DownloadNotices::finished(shell::Application& app, const std::filesystem::path& file,
                               const std::optional<std::string>& error) const {
  const std::string name = path_to_utf8(file);
  print_line(error ? "download of " + name + " failed: " + *error : "downloaded " + name);
  // One notice at a time: while one is out, later downloads are only counted, and gone reports
  // them together.
  if (held_->out) {
    ++(error ? held_->failed : held_->finished);
    held_->last = name;
    return;
  }
  const bool chinese = chinese_;
  shell::Notification note;
  note.title = error ? (chinese ? "下载失败" : "Download failed")
                     : (chinese ? "下载完成" : "Download finished");
  note.body = error ? name + "\n" + *error : name;
  show(app, std::move(note),
       (error ? (chinese ? "下载失败: " : "Download failed: ")
              : (chinese ? "已下载: " : "Downloaded: ")) +
           (error ? name + "\n" + *error : name),
       error.has_value());
}

void DownloadNotices::show(shell::Application& app, shell::Notification note, std::string text,
                           bool failed) const {
  // Set before notify, so that an event arriving during that call is not overwritten.
  held_->out = true;
  // Where no notification service runs, a message that does not hold up the window tells it.
  shell::MessageDialog message;
  message.kind = failed ? shell::MessageDialog::Kind::error : shell::MessageDialog::Kind::info;
  message.title = ui_text(chinese_, "tip");
  message.message = std::move(text);
  message.ok_label = ui_text(chinese_, "ok");
  // The copy of *this keeps the shared state alive for the callback; app is held by reference and
  // must outlive it.
  app.notify(std::move(note), [this_ = *this, &app, message = std::move(message)](
                                  shell::NotificationEvent event) {
    if (event == shell::NotificationEvent::closed) return this_.gone(app);
    if (event != shell::NotificationEvent::unavailable) return;
    auto shown = message;
    shown.owner = app.window(package::main_window);
    app.show_message(std::move(shown), [this_, &app](bool) { this_.gone(app); });
  });
}

// Ends one notice and, if downloads were held meanwhile, sums them up in a new one through show,
// which sets out again; the cycle stops when nothing was held. Two finished and one failed give "3
// more downloads (1 failed)".
void DownloadNotices::gone(shell::Application& app) const {
  held_->out = false;
  const unsigned count = held_->finished + held_->failed;
  if (count == 0) return;
  const bool chinese = chinese_;
  const unsigned failed = held_->failed;
  shell::Notification note;
  note.title = failed == 0 ? (chinese ? "下载完成" : "Downloads finished")
                           : (chinese ? "下载结束，部分失败" : "Downloads ended, some failed");
  note.body = chinese ? concat("另有 ", count, " 个下载",
                               failed ? concat("（", failed, " 个失败）") : std::string(),
                               "，最后一个：", held_->last)
                      : concat(count, count == 1 ? " more download" : " more downloads",
                               failed ? concat(" (", failed, " failed)") : std::string(),
                               "; the last: ", held_->last);
  *held_ = Held{};
  // Built before the call: note is moved into another argument there, and the order in which
  // arguments are evaluated is not fixed.
  std::string text = note.title + ": " + note.body;
  show(app, std::move(note), std::move(text), failed != 0);
}

}  // namespace quillbox
