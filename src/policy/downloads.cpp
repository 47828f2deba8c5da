// Downloads land in the user's download folder; the backend places the finished file there under
// a name that replaces nothing.
#include <system_error>

#include "core/package.hpp"
#include "core/platform.hpp"
#include "policy/policy.hpp"
#include "core/text.hpp"

namespace quillbox {

namespace {

// The suggested name's last part, with nothing that could leave the folder or hide the file.
std::string clean_name(std::string_view suggested) {
  std::string name(suggested);
  for (char& c : name)
    if (c == '\\') c = '/';
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  std::string clean;
  for (const char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
  while (!clean.empty() && (clean.front() == '.' || clean.front() == ' ')) clean.erase(0, 1);
  while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
  // Names longer than a file system takes keep their end (the extension).
  if (clean.size() > 200) clean.erase(0, clean.size() - 200);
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
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return download_destination(folder, suggested);
}

void on_download_finished(const Settings& settings, shell::Application& app,
                          const std::filesystem::path& file,
                          const std::optional<std::string>& error) {
  const std::string name = path_to_utf8(file);
  print_line(error ? "download of " + name + " failed: " + *error : "downloaded " + name);
  const bool chinese = settings.chinese;
  shell::Notification note;
  note.title = error ? (chinese ? "下载失败" : "Download failed")
                     : (chinese ? "下载完成" : "Download finished");
  note.body = error ? name + "\n" + *error : name;
  // Where no notification service runs, a message that does not hold up the window tells it.
  shell::MessageDialog message;
  message.kind = error ? shell::MessageDialog::Kind::error : shell::MessageDialog::Kind::info;
  message.title = ui_text(chinese, "tip");
  message.message = (error ? (chinese ? "下载失败: " : "Download failed: ")
                           : (chinese ? "已下载: " : "Downloaded: ")) +
                    note.body;
  message.ok_label = ui_text(chinese, "ok");
  app.notify(std::move(note), [&app, message = std::move(message)](shell::NotificationEvent event) {
    if (event != shell::NotificationEvent::unavailable) return;
    auto shown = message;
    shown.owner = app.window(package::main_window);
    app.show_message(std::move(shown), [](bool) {});
  });
}

}  // namespace quillbox
