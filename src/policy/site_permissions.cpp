// What a page may do beyond a browser's defaults: the permissions it asks for, and the
// notifications it shows.
#include <array>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "policy/policy.hpp"
#include "core/text.hpp"
#include "shell/page_calls.hpp"

namespace quillbox {

namespace {

// The remembered answers, in the application's data folder:
// {"<origin>": {"<permission>": true | false}}.
constexpr std::string_view store_file = "site-permissions.json";

struct Asked {
  shell::Permission permission;
  std::string_view key;      // its name in the store
  std::string_view english;  // "... wants to <this>."
  std::string_view chinese;
};

constexpr std::array<Asked, 9> asked{{
    {shell::Permission::notifications, "notifications", "show notifications", "显示通知"},
    {shell::Permission::geolocation, "geolocation", "know your location", "获取您的位置"},
    {shell::Permission::camera, "camera", "use your camera", "使用您的摄像头"},
    {shell::Permission::microphone, "microphone", "use your microphone", "使用您的麦克风"},
    {shell::Permission::camera_and_microphone, "camera-microphone",
     "use your camera and microphone", "使用您的摄像头和麦克风"},
    {shell::Permission::screen_capture, "screen-capture", "see your screen", "查看您的屏幕"},
    {shell::Permission::clipboard_read, "clipboard-read", "read your clipboard", "读取您的剪贴板"},
    {shell::Permission::media_key_system, "protected-media", "play protected media",
     "播放受保护的媒体"},
    {shell::Permission::website_data_access, "storage-access",
     "use its cookies and storage inside other sites", "在其他网站中使用它的 Cookie 和存储"},
}};

const Asked* asked_for(shell::Permission permission) {
  for (const Asked& entry : asked)
    if (entry.permission == permission) return &entry;
  return nullptr;
}

using Store = std::map<std::string, std::map<std::string, bool>>;

Store read_store(shell::DataFolder& data) {
  auto text = data.read(store_file);
  if (!text) {
    warn("the remembered site permissions cannot be read: " + text.error());
    return {};
  }
  if (!*text) return {};
  try {
    return nlohmann::json::parse(**text).get<Store>();
  } catch (const std::exception&) {
    warn("the remembered site permissions are damaged; asking again");
    return {};
  }
}

bool remembered(const Store& store, const std::string& origin, std::string_view key) {
  const auto site = store.find(origin);
  if (site == store.end()) return false;
  const auto answer = site->second.find(std::string(key));
  return answer != site->second.end() && answer->second;
}

}  // namespace

struct SitePermissions::Questions {
  // Requests waiting for the open question of their origin and permission.
  std::map<std::pair<std::string, std::string>, std::vector<std::function<void(bool)>>> waiting;
};

SitePermissions::SitePermissions(bool chinese, bool private_mode,
                                 std::shared_ptr<shell::DataFolder> data)
    : chinese_(chinese),
      private_mode_(private_mode),
      data_(std::move(data)),
      questions_(std::make_shared<Questions>()) {}

void SitePermissions::request(shell::Application& app, shell::Window& window,
                              const shell::PermissionRequest& request,
                              std::function<void(bool allow)> answer) const {
  const std::string origin = shell::origin_of(request.url);
  switch (request.permission) {
    case shell::Permission::notifications:
      // The application's own pages notify as the application does.
      if (request.own_content) return answer(true);
      break;
    case shell::Permission::pointer_lock:
      // Asked for only on the user's click, and Escape gives the pointer back, as in browsers.
      return answer(true);
    case shell::Permission::device_info: {
      // The names of cameras and microphones, for a site that may use them.
      if (private_mode_) return answer(false);
      const Store store = read_store(*data_);
      return answer(remembered(store, origin, "camera") ||
                    remembered(store, origin, "microphone") ||
                    remembered(store, origin, "camera-microphone"));
    }
    default:
      break;
  }
  const Asked* what = asked_for(request.permission);
  if (!what) {
    warn("refused a permission the application does not know, for " + origin);
    return answer(false);
  }
  if (!private_mode_) {
    const Store store = read_store(*data_);
    if (const auto site = store.find(origin); site != store.end()) {
      if (const auto known = site->second.find(std::string(what->key)); known != site->second.end())
        return answer(known->second);
    }
  }

  // One question per site and permission: requests that come while it is open share it.
  const auto key = std::make_pair(origin, std::string(what->key));
  auto& waiting = questions_->waiting[key];
  waiting.push_back(std::move(answer));
  if (waiting.size() > 1) return;

  const std::string who = request.own_content ? (chinese_ ? "本应用" : "This application") : origin;
  shell::MessageDialog question;
  question.kind = shell::MessageDialog::Kind::question;
  question.title = ui_text(chinese_, "tip");
  question.message = chinese_ ? who + " 请求" + std::string(what->chinese) + "。"
                              : who + " wants to " + std::string(what->english) + ".";
  question.ok_label = chinese_ ? "允许" : "Allow";
  question.cancel_label = chinese_ ? "拒绝" : "Deny";
  question.owner = &window;
  app.show_message(std::move(question), [&app, key, questions = questions_, keep = !private_mode_,
                                         data = data_](bool allow) {
    // The answer may come on another thread: the store and the page hear it on the UI thread.
    app.post([key, questions, keep, data, allow](shell::Application&) {
      if (keep) {
        Store store = read_store(*data);
        store[key.first][key.second] = allow;
        if (auto written = data->write(store_file, nlohmann::json(store).dump(2) + "\n"); !written)
          warn("the answer for " + key.first + " cannot be remembered: " + written.error());
      }
      const auto waiting = std::move(questions->waiting[key]);
      questions->waiting.erase(key);
      for (const auto& answer : waiting) answer(allow);
    });
  });
}

std::optional<shell::NotificationId> show_page_notification(shell::Application& app,
                                                            shell::Window& window,
                                                            shell::PageNotification page) {
  shell::Notification note;
  note.title = page.title;
  note.body = page.body;
  note.clickable = true;
  return app.notify(std::move(note), [&app, label = window.label(),
                                      page = std::move(page)](shell::NotificationEvent event) {
    switch (event) {
      case shell::NotificationEvent::clicked:
        // As a browser does: the page's window comes forward, then the page hears the click.
        if (shell::Window* window = app.window(label)) bring_main_window_forward(*window);
        if (page.clicked) page.clicked();
        break;
      case shell::NotificationEvent::unavailable:
        warn("a page's notification is not shown: no notification service answered");
        [[fallthrough]];
      case shell::NotificationEvent::closed:
        if (page.closed) page.closed();
        break;
      case shell::NotificationEvent::shown:
        break;
    }
  });
}

}  // namespace quillbox
