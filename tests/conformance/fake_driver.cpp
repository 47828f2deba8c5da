// The fake backend's side of the conformance table: the real policies, assembled from a row's
// configuration, run on the recording fake as a backend runs them, driven by JSON lines.
//
//   quillbox-conformance-fake SITE WORK CONFIG_JSON
//
// SITE is the folder of the application's pages, WORK a folder of the run's own (its Downloads
// folder and its window-state file). Each line on standard input is one step of a row
// ({"do": ACTION, ...} or {"see": WHAT, ...}, as suite.py defines them) or {"describe": true};
// each gets one line on standard output: {"ok": true}, {"seen": ...}, {"unsupported": why},
// {"error": why} or {"describe": text}. What the policies print goes to standard error.
//
// The fake stands for the platform and its engine, so this side keeps what an engine keeps:
// each window's history and document title (a page of the site is titled by its file's
// <title>; the local server is not run, its pages are the site's files), the downloads it
// writes, the events a window manager reports when a window's size, place or state changed.
// Everything a backend hands to the application goes through the Builder the policies
// assembled and through the shared BackendCore every backend keeps.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/manifest/manifest.hpp"
#include "core/config.hpp"
#include "core/platform.hpp"
#include "core/settings.hpp"
#include "policy/page_scripts.hpp"
#include "policy/policy.hpp"
#include "services/downloads.hpp"
#include "services/window_state_store.hpp"
#include "shell/backend_core.hpp"
#include "shell/fake/fake_shell.hpp"
#include "shell/own_content.hpp"
#include "shell/page_calls.hpp"

namespace quillbox::conformance {
namespace {

using nlohmann::json;
using fake_shell::FakeApplication;
using fake_shell::FakeWindow;

// The port the local server is given in every run: its pages are served from SITE here.
constexpr std::uint16_t server_port = 47213;
// Another site's frame inside the application's page.
constexpr std::string_view foreign_frame = "https://foreign.example/frame.html";

struct Unsupported : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string text_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// What the engine keeps of one window's page: its history and its document's title.
struct View {
  std::vector<std::string> history;
  std::size_t at = 0;
  std::string title;
  std::string url() const { return history.empty() ? std::string() : history[at]; }
};

// One row's application, from its start to its end, and restarted on the same data.
class Run {
 public:
  Run(std::filesystem::path site, std::filesystem::path work, Settings settings)
      : site_(std::move(site)), work_(std::move(work)), settings_(std::move(settings)) {
    std::filesystem::create_directories(work_ / "Downloads");
    start();
  }

  json act(const json& step) {
    const std::string action = step.at("do");
    if (ended_ && action != "restart") throw std::runtime_error("the application has ended");
    if (action == "key") key(step);
    else if (action == "navigate") navigate(step);
    else if (action == "open") open(step);
    else if (action == "title") page_title(main(), step.at("title"));
    else if (action == "call") call(step);
    else if (action == "alert") alert(step);
    else if (action == "answer") answer(step.value("ok", true));
    else if (action == "permission") permission(step);
    else if (action == "notify") notify(step);
    else if (action == "download") download(step);
    else if (action == "close") close(window_of(step));
    else if (action == "minimize") main().minimized = true;
    else if (action == "maximize") maximize(main());
    else if (action == "place") place(step);
    else if (action == "drag") drag(step);
    else if (action == "drag_edge") drag_edge(step);
    else if (action == "tray") tray(step);
    else if (action == "second_start") second_start();
    else if (action == "restart") restart();
    else throw Unsupported("no such action: " + action);
    settle();
    return {{"ok", true}};
  }

  json see(const json& step) {
    const std::string what = step.at("see");
    // An application that has ended shows no window.
    if (ended_ && (what == "window" || what == "page")) return nullptr;
    if (ended_ && what == "windows") return {{"count", 0}};
    if (what == "window") {
      FakeWindow* w = find_window(step.value("window", "main"));
      if (w == nullptr) return nullptr;
      const shell::Placement now = w->placement();
      return {{"visible", now.visible},
              {"fullscreen", now.fullscreen},
              {"maximized", now.maximized},
              {"minimized", now.minimized},
              {"decorated", now.decorated},
              {"resizable", w->settings().resizable},
              {"title", w->title()},
              {"size", {now.width, now.height}},
              {"position", {now.x, now.y}},
              {"zoom", w->zoom()}};
    }
    if (what == "windows") {
      int shown = 0;
      for (shell::Window* w : app_->windows()) shown += w->placement().visible;
      return {{"count", shown}};
    }
    if (what == "page") {
      FakeWindow* w = find_window(step.value("window", "main"));
      if (w == nullptr || !views_.contains(w->label())) return nullptr;
      return {{"title", views_[w->label()].title}};
    }
    if (what == "effect") return {{"is", effects_}};
    if (what == "opened") return {{"urls", opened()}};
    if (what == "reply") {
      json seen = seen_in(replies_, step.at("as"), "ok");
      // What it answered, or why it was refused: for the reader of a failure.
      if (!seen.is_null()) seen["answer"] = reply_values_[step.at("as")];
      return seen;
    }
    if (what == "permission") return seen_in(permissions_, step.at("as"), "granted");
    if (what == "dialog") {
      std::vector<std::string> texts;
      for (const auto& open : open_dialogs_) texts.push_back(dialog_text(open));
      return {{"shown", !texts.empty()}, {"text", texts}};
    }
    if (what == "running") return {{"is", !ended_}};
    if (what == "second_start") {
      if (!second_exited_) return nullptr;
      return {{"exited", *second_exited_}};
    }
    if (what == "notification") {
      std::vector<std::string> titles;
      for (const auto& shown : app_->notifications) titles.push_back(shown.notification.title);
      return {{"title", titles}};
    }
    if (what == "downloaded") {
      const std::string name = step.at("name");
      const auto file = app_->downloads / name;
      return {{"exists", std::filesystem::is_regular_file(file) &&
                             text_of(file) == download_content(name)}};
    }
    throw Unsupported("no such observation: " + what);
  }

  std::string describe() const {
    std::string text = "fake shell log (last entries):\n";
    const auto& log = app_->log;
    for (std::size_t i = log.size() > 40 ? log.size() - 40 : 0; i < log.size(); ++i)
      text += "  " + log[i].substr(0, 300) + "\n";
    return text;
  }

 private:
  // A dialog shown now: one of the fake's message boxes, or a page's script dialog.
  struct OpenDialog {
    bool script = false;
    std::size_t index = 0;
  };

  // ---- start, end, restart ----

  void start() {
    app_ = std::make_unique<FakeApplication>();
    app_->downloads = work_ / "Downloads";
    app_->data_files = data_files_;
    app_->autostart = autostart_;
    shell::Services services = app_->services();
    // The real store on a file of the run's own, which the next start reads again.
    services.window_states =
        std::make_shared<services::WindowStateStore>(work_ / ".window-state.json");
    shell::Builder builder = assemble(settings_, server_port, services);
    auto permissions = app::permission_set();
    core_ = std::make_unique<shell::BackendCore>(*app_, std::move(builder), permissions);
    app_->builder = &core_->builder();
    views_.clear();
    placements_.clear();
    open_dialogs_.clear();
    seen_log_ = seen_dialogs_ = seen_script_dialogs_ = 0;
    last_opened_.clear();
    ended_ = false;
    if (auto done = core_->builder().on_setup(*app_); !done)
      throw std::runtime_error("set-up failed: " + done.error());
    settle();
  }

  void restart() {
    if (!ended_) {
      close(main());
      settle();
      // As the user who quits: every question is answered yes.
      for (int asked = 0; !ended_ && !open_dialogs_.empty() && asked < 10; ++asked) {
        answer(true);
        settle();
      }
      if (!ended_) throw std::runtime_error("closing the main window did not end the application");
    }
    data_files_ = app_->data_files;
    autostart_ = app_->autostart;
    opened_before_.insert(opened_before_.end(), app_->opened.begin(), app_->opened.end());
    core_.reset();
    app_.reset();
    start();
  }

  // After each step: what the engine does with what the application asked of it, what the
  // window manager reports of changed windows, and the end of the event loop once an exit was
  // asked for.
  void settle() {
    for (int round = 0; round < 20; ++round) {
      const bool busy = engine_turn() | window_manager_turn();
      app_->tray_shown = app_->tray.has_value();
      if (!busy) break;
    }
    if (app_->exit_code && !ended_) {
      ended_ = true;
      if (core_->builder().on_exit) core_->builder().on_exit(*app_);
    }
  }

  // The application's calls on windows and webviews, as the engine carries them out.
  bool engine_turn() {
    bool busy = false;
    for (; seen_log_ < app_->log.size(); ++seen_log_) {
      busy = true;
      const std::string entry = app_->log[seen_log_];
      const auto space = entry.find(' ');
      const std::string head = entry.substr(0, space);
      const std::string rest = space == std::string::npos ? "" : entry.substr(space + 1);
      if (head == "create_window") {
        FakeWindow* w = app_->fake_window(rest);
        if (w && !views_.contains(rest) && !w->settings().url.empty())
          load(*w, w->settings().url, false, false);
        continue;
      }
      const auto dot = head.find('.');
      if (dot == std::string::npos) continue;
      FakeWindow* w = app_->fake_window(head.substr(0, dot));
      const std::string op = head.substr(dot + 1);
      if (w == nullptr) continue;
      View& view = views_[w->label()];
      if (op == "navigate") {
        load(*w, rest, false, false);
      } else if (op == "eval") {
        static const std::regex replace(R"re(^window\.location\.replace\((".*")\);$)re");
        std::smatch found;
        if (std::regex_match(rest, found, replace))
          load(*w, json::parse(found[1].str()).get<std::string>(), true, false);
      } else if (op == "go_back" && view.at > 0) {
        --view.at;
        show(*w, view);
      } else if (op == "go_forward" && view.at + 1 < view.history.size()) {
        ++view.at;
        show(*w, view);
      } else if (op == "reload") {
        effects_.push_back("reload");
      } else if (op == "show_devtools" && w->settings().devtools) {
        effects_.push_back("devtools");
      }
    }
    if (app_->dialogs.size() > seen_dialogs_ || app_->script_dialogs.size() > seen_script_dialogs_)
      busy = true;
    for (; seen_dialogs_ < app_->dialogs.size(); ++seen_dialogs_)
      open_dialogs_.push_back({false, seen_dialogs_});
    for (; seen_script_dialogs_ < app_->script_dialogs.size(); ++seen_script_dialogs_)
      open_dialogs_.push_back({true, seen_script_dialogs_});
    return busy;
  }

  // A window whose size, place or state changed is reported as a window manager reports it:
  // `resized` for its size and its maximised, minimised and full-screen states, `moved` for its
  // place.
  bool window_manager_turn() {
    bool busy = false;
    forget_gone_windows();
    for (shell::Window* window : app_->windows()) {
      auto* w = static_cast<FakeWindow*>(window);
      const shell::Placement now = w->placement();
      const auto known = placements_.find(w->label());
      if (known == placements_.end()) {
        placements_[w->label()] = now;
        continue;
      }
      const shell::Placement before = known->second;
      known->second = now;
      const bool resized = now.width != before.width || now.height != before.height ||
                           now.maximized != before.maximized ||
                           now.minimized != before.minimized || now.fullscreen != before.fullscreen;
      const bool moved = now.x != before.x || now.y != before.y;
      const std::string label = w->label();
      if (resized) {
        busy = true;
        core_->window_event(*w, shell::WindowEvent::resized);
      }
      if (moved && app_->fake_window(label) == w) {
        busy = true;
        core_->window_event(*w, shell::WindowEvent::moved);
      }
      // A handler may have closed windows: the list is read again next round.
      if (busy) return true;
    }
    return busy;
  }

  // A window gone takes its page and its last known placement with it: a new window of the
  // same label starts afresh.
  void forget_gone_windows() {
    std::erase_if(views_, [&](const auto& view) { return !app_->fake_window(view.first); });
    std::erase_if(placements_, [&](const auto& known) { return !app_->fake_window(known.first); });
  }

  // ---- the engine: pages, their titles and history ----

  std::string site_origin() const { return "http://127.0.0.1:" + std::to_string(server_port); }

  std::string resolve(const View& view, const std::string& url) const {
    if (shell::url_scheme(url)) return url;
    std::string base = view.url();
    if (!base.starts_with(site_origin() + "/")) base = site_origin() + "/index.html";
    return base.substr(0, base.rfind('/') + 1) + url;
  }

  // The title of the page at `url`: a page of the site by its file's <title>; the fake reaches
  // no other site, whose pages stay untitled.
  std::string title_at(const std::string& url) const {
    const std::string prefix = site_origin() + "/";
    if (!url.starts_with(prefix)) return {};
    std::string path = url.substr(prefix.size());
    path = path.substr(0, path.find_first_of("?#"));
    static const std::regex title(R"(<title>([^<]*)</title>)", std::regex::icase);
    std::smatch found;
    const std::string page = text_of(site_ / path);
    return std::regex_search(page, found, title) ? found[1].str() : std::string();
  }

  std::string page_source(const View& view) const {
    const std::string prefix = site_origin() + "/";
    if (!view.url().starts_with(prefix)) return {};
    std::string path = view.url().substr(prefix.size());
    return text_of(site_ / path.substr(0, path.find_first_of("?#")));
  }

  // The window's page goes to `url` when the application lets it; false when it stays.
  bool load(FakeWindow& w, const std::string& url, bool replace, bool gesture) {
    View& view = views_[w.label()];
    const std::string address = resolve(view, url);
    const shell::Navigation navigation{address, false, gesture, shell::NavigationFrame::top};
    if (core_->navigation(w, navigation) != shell::NavigationAnswer::show) return false;
    if (replace && !view.history.empty()) {
      view.history[view.at] = address;
    } else {
      if (!view.history.empty()) view.history.resize(view.at + 1);
      view.history.push_back(address);
      view.at = view.history.size() - 1;
    }
    show(w, view);
    return true;
  }

  void show(FakeWindow& w, View& view) {
    w.url = view.url();
    page_title(w, title_at(view.url()));
  }

  // The document's title changed: a window with the title rule takes it.
  void page_title(FakeWindow& w, const std::string& title) {
    View& view = views_[w.label()];
    if (view.title == title) return;
    view.title = title;
    if (w.settings().title_from_page) w.set_title(w.settings().title_from_page(title));
  }

  // ---- actions ----

  FakeWindow& main() {
    FakeWindow* w = app_->fake_window("main");
    if (w == nullptr) throw std::runtime_error("there is no main window");
    return *w;
  }

  FakeWindow* find_window(const std::string& which) {
    if (which == "popup") return last_opened_.empty() ? nullptr : app_->fake_window(last_opened_);
    return app_->fake_window(which);
  }

  FakeWindow& window_of(const json& step) {
    const std::string which = step.value("window", "main");
    FakeWindow* w = find_window(which);
    if (w == nullptr) throw std::runtime_error("there is no window " + which);
    return *w;
  }

  // "ctrl+shift+plus" as GDK names the key and its modifiers; letters in lower case.
  static shell::Shortcut shortcut_of(const std::string& keys) {
    shell::Shortcut shortcut;
    std::stringstream parts(keys);
    std::vector<std::string> names;
    for (std::string part; std::getline(parts, part, '+');) names.push_back(part);
    if (names.empty() || names.back().empty()) throw std::runtime_error("no key in " + keys);
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
      const std::string& m = names[i];
      if (m == "ctrl") shortcut.modifiers |= shell::Shortcut::control;
      else if (m == "shift") shortcut.modifiers |= shell::Shortcut::shift;
      else if (m == "alt") shortcut.modifiers |= shell::Shortcut::alt;
      else if (m == "super") shortcut.modifiers |= shell::Shortcut::super;
      else throw std::runtime_error("no such modifier: " + m);
    }
    shortcut.key = names.back();
    // The X key names the rows use where GDK's differ: the keyboard's back and forward keys.
    if (shortcut.key == "XF86Back") shortcut.key = "Back";
    if (shortcut.key == "XF86Forward") shortcut.key = "Forward";
    if (shortcut.key.size() == 1 && std::isalpha(static_cast<unsigned char>(shortcut.key[0])))
      shortcut.key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(shortcut.key[0])));
    return shortcut;
  }

  // A press and a release in the window: first the application's turn before the page, then,
  // for a key the page leaves (the site's pages take none), its turn after the page. The
  // pointer's buttons have the first turn only.
  void key(const json& step) {
    FakeWindow& target = window_of(step);
    const std::string label = target.label();
    const shell::Shortcut shortcut = shortcut_of(step.at("keys"));
    const bool button = shortcut.key == "Button8" || shortcut.key == "Button9";
    effects_.clear();
    click(true);  // a key or button press is the user's activation too
    for (const auto state : {shell::ShortcutState::pressed, shell::ShortcutState::released}) {
      FakeWindow* w = app_->fake_window(label);
      if (w != &target) break;  // gone with the press: its release reaches no window
      if (!app_->press_key(*w, shortcut, state) && !button && app_->fake_window(label) == w)
        app_->page_left_key(*w, shortcut, state);
      settle();
    }
  }

  // The user's click in the page, which a backend reports as a press before the page acts on
  // it: what a page's gesture stands on.
  void click(bool gesture) {
    if (gesture) core_->user_pressed();
  }

  void navigate(const json& step) {
    const bool gesture = step.value("gesture", true);
    click(gesture);
    load(main(), step.at("url"), false, gesture);
  }

  static shell::Size requested_size(const std::string& features) {
    shell::Size size;
    static const std::regex item(R"((width|height)\s*=\s*(\d+))");
    for (auto it = std::sregex_iterator(features.begin(), features.end(), item);
         it != std::sregex_iterator(); ++it) {
      ((*it)[1] == "width" ? size.width : size.height) = std::stod((*it)[2].str());
    }
    return size;
  }

  // window.open from the main window's page, or (`link`) the user's click on a link with
  // target _blank, which the application's link script takes first where it is installed.
  void open(const json& step) {
    const bool gesture = step.value("gesture", true);
    click(gesture);
    const std::string url = resolve(views_[main().label()], step.at("url"));
    if (step.value("link", false)) {
      const auto& scripts = core_->builder().page_scripts;
      const bool link_script =
          std::ranges::find(scripts, std::string(LINK_PAGE_SCRIPT)) != scripts.end();
      const auto scheme = shell::url_scheme(url).value_or("");
      if (link_script && gesture &&
          (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel")) {
        page_call(main(), "shell.open", {{"url", url}}, false, true, nullptr);
        return;
      }
      // The engine asks whether the link may open a window before it asks for one.
      const shell::Navigation navigation{url, true, gesture, shell::NavigationFrame::top};
      if (core_->navigation(main(), navigation) != shell::NavigationAnswer::show) return;
    }
    auto requested = core_->window_request(gesture);
    if (requested.kind == shell::RequestedWindow::Kind::refuse) return;
    FakeWindow* made = nullptr;
    if (requested.kind == shell::RequestedWindow::Kind::window) {
      auto created = app_->create_window(std::move(requested.settings));
      if (!created) throw std::runtime_error("the window was not made: " + created.error());
      made = static_cast<FakeWindow*>(*created);
    } else {
      // A plain popup: hidden until its page is ready to be shown.
      made = &app_->add_window(std::move(requested.settings));
      made->visible = false;
    }
    const std::string label = made->label();
    last_opened_ = label;
    views_[label] = View{};
    load(*made, url, false, gesture);
    // Ready to be shown: the size for what the page asked, on the screen's work area.
    if (app_->fake_window(label) != made) return;
    const shell::Size asked = requested_size(step.value("features", ""));
    const auto& screen = app_->screens.front();
    if (requested.size_for) {
      if (auto size = requested.size_for(
              {asked, {static_cast<double>(screen.width), static_cast<double>(screen.height)}})) {
        made->width = size->width;
        made->height = size->height;
      }
    }
    if (requested.kind == shell::RequestedWindow::Kind::popup) made->visible = true;
  }

  // A page's call through the page bridge: the calling frame's address as the engine reads
  // it, the window's top page, and whether the user is acting on the page.
  void page_call(FakeWindow& w, const std::string& command, const json& args, bool foreign,
                 bool gesture, const std::string* as) {
    const std::string top = views_[w.label()].url();
    const std::string frame = foreign ? std::string(foreign_frame) : top;
    const json message = {{"cmd", command}, {"args", args}};
    core_->page_call(&w, shell::CallSource(frame, top, gesture), message.dump(),
                     [this, name = as ? *as : std::string()](shell::Result<json> reply) {
                       if (name.empty()) return;
                       replies_[name] = reply.has_value();
                       reply_values_[name] = reply ? *reply : json(reply.error());
                     });
  }

  void call(const json& step) {
    const std::string as = step.at("as");
    const std::string from = step.value("from", "own");
    if (from != "own" && from != "foreign") throw std::runtime_error("no such caller: " + from);
    click(step.value("gesture", false));
    page_call(main(), step.at("command"), step.value("args", json::object()), from == "foreign",
              step.value("gesture", false), &as);
  }

  void alert(const json& step) { app_->page_script_dialog(step.at("message").get<std::string>()); }

  std::string dialog_text(const OpenDialog& open) const {
    if (open.script) return app_->script_dialogs[open.index].message;
    const auto& dialog = app_->dialogs[open.index].dialog;
    return dialog.title + "\n" + dialog.message;
  }

  // The dialog shown last is the one in front.
  void answer(bool ok) {
    if (open_dialogs_.empty()) throw std::runtime_error("no dialog is shown");
    const OpenDialog open = open_dialogs_.back();
    open_dialogs_.pop_back();
    if (!open.script) app_->answer_dialog(open.index, ok);
  }

  static shell::Permission permission_named(const std::string& kind) {
    static const std::map<std::string, shell::Permission> kinds = {
        {"geolocation", shell::Permission::geolocation},
        {"notifications", shell::Permission::notifications},
        {"camera", shell::Permission::camera},
        {"microphone", shell::Permission::microphone},
        {"clipboard-read", shell::Permission::clipboard_read},
    };
    const auto it = kinds.find(kind);
    if (it == kinds.end()) throw Unsupported("no such permission here: " + kind);
    return it->second;
  }

  void ask_permission(FakeWindow& w, shell::Permission kind, std::function<void(bool)> told) {
    const std::string top = views_[w.label()].url();
    const shell::PermissionRequest request{kind, top, core_->own_content(top)};
    if (!core_->builder().on_permission_request) return told(false);
    core_->builder().on_permission_request(*app_, w, request, std::move(told));
  }

  void permission(const json& step) {
    ask_permission(main(), permission_named(step.at("kind")),
                   [this, as = step.at("as").get<std::string>()](bool allow) {
                     permissions_[as] = allow;
                   });
  }

  // `new Notification(title)`: the engine lets the sites of the application's own content
  // notify from the start, asks for every other site, and shows it once allowed.
  void notify(const json& step) {
    FakeWindow& w = main();
    const std::string label = w.label();
    const std::string title = step.at("title");
    auto show_it = [this, label, title](bool allowed) {
      FakeWindow* shown_in = app_->fake_window(label);
      if (!allowed || shown_in == nullptr || !core_->builder().on_page_notification) return;
      core_->builder().on_page_notification(*app_, *shown_in, shell::PageNotification{title, {}, {}, {}});
    };
    const std::string top = views_[label].url();
    for (const auto& site : shell::origins_notifying_from_start(core_->builder().own_origins))
      if (top.starts_with(site)) return show_it(true);
    ask_permission(w, shell::Permission::notifications, show_it);
  }

  std::string download_content(const std::string& name) const {
    return "what the page offered as " + name + "\n";
  }

  // The engine writes the file in a folder of its own, then it is placed where the application
  // said, under the next free name.
  void download(const json& step) {
    const std::string name = step.at("name");
    const auto& builder = core_->builder();
    if (!builder.on_download) return;
    const auto wanted = builder.on_download(*app_, name);
    if (!wanted) return;
    const auto scratch = work_ / "engine-downloads";
    std::filesystem::create_directories(scratch);
    const auto written = scratch / "download";
    std::ofstream(written, std::ios::binary) << download_content(name);
    auto placed = services::place_file(written, wanted->parent_path(),
                                       path_to_utf8(wanted->filename()));
    if (builder.on_download_finished)
      builder.on_download_finished(*app_, placed ? *placed : *wanted,
                                   placed ? std::nullopt : std::optional(placed.error()));
  }

  // The close button: the application's answer to the close request decides.
  void close(FakeWindow& w) {
    const std::string label = w.label();
    if (core_->window_event(w, shell::WindowEvent::close_requested) == shell::Policy::allow)
      app_->remove_window(label);
  }

  // The window manager maximises only a window that may be maximised.
  void maximize(FakeWindow& w) {
    if (w.settings().maximizable) w.maximized = true;
  }

  // The window manager resizes only a resizable window; it moves any.
  void place(const json& step) {
    FakeWindow& w = main();
    if (step.contains("size") && w.settings().resizable) {
      w.width = step["size"][0];
      w.height = step["size"][1];
    }
    if (step.contains("position")) {
      w.x = step["position"][0];
      w.y = step["position"][1];
    }
  }

  // A press in the page's drag region: the drag-region script (a frameless window's) calls
  // window.start_dragging while the button is held; the window manager then moves the window
  // with the pointer.
  void drag(const json& step) {
    FakeWindow& w = main();
    const auto& scripts = core_->builder().page_scripts;
    const bool drag_script =
        std::ranges::find(scripts, std::string(DRAG_REGION_PAGE_SCRIPT)) != scripts.end();
    // Where the press is, the fake does not know: only that the page marks a drag region.
    static const std::regex region(
        R"(data-quillbox-drag-region(?!\s*=\s*["']?\s*(no-drag|false)))", std::regex::icase);
    if (!drag_script || !std::regex_search(page_source(views_["main"]), region)) return;
    w.button_held = true;
    const std::string as = "\x01drag";
    page_call(w, "window.start_dragging", json::object(), false, true, &as);
    // The command answers whether the move began from the held press.
    const bool moving = reply_values_[as] == json(true);
    replies_.erase(as);
    reply_values_.erase(as);
    if (!moving) return;
    w.x += step.at("by")[0].get<int>();
    w.y += step.at("by")[1].get<int>();
  }

  // A press this close to an edge of a frameless window resizes it, before the page sees it,
  // while it is resizable and neither maximised nor full screen.
  void drag_edge(const json& step) {
    FakeWindow& w = main();
    const double by = step.at("by");
    const std::string edge = step.at("edge");
    if (w.settings().resize_border <= 0 || !w.settings().resizable || w.maximized || w.fullscreen)
      return;
    if (edge == "right") w.width += by;
    else if (edge == "bottom") w.height += by;
    else if (edge == "left") { w.width -= by; w.x += static_cast<int>(by); }
    else if (edge == "top") { w.height -= by; w.y += static_cast<int>(by); }
    else throw std::runtime_error("no such edge: " + edge);
  }

  void tray(const json& step) {
    if (!app_->tray) throw std::runtime_error("the application shows no tray icon");
    const std::string item = step.at("item");
    const bool listed = std::ranges::any_of(app_->tray->menu, [&](const shell::MenuItem& m) {
      return m.id == item && m.enabled;
    });
    if (!listed) throw std::runtime_error("the tray menu has no item " + item);
    app_->click_menu(item);
  }

  // The single-instance guard hands a second start over to the running copy, and the second
  // ends. Without the guard the second copy runs on its own, which the fake does not model.
  void second_start() {
    const auto& builder = core_->builder();
    if (!core_->attached(shell::Extension::single_instance))
      throw Unsupported("a second copy without the single-instance guard is a process of its own");
    if (builder.on_second_instance) builder.on_second_instance(*app_, {"quillbox"}, work_.string());
    second_exited_ = true;
  }

  std::vector<std::string> opened() const {
    std::vector<std::string> all = opened_before_;
    all.insert(all.end(), app_->opened.begin(), app_->opened.end());
    return all;
  }

  static json seen_in(const std::map<std::string, bool>& kept, const std::string& as,
                      const char* field) {
    const auto it = kept.find(as);
    if (it == kept.end()) return nullptr;
    return {{field, it->second}};
  }

  std::filesystem::path site_;
  std::filesystem::path work_;
  Settings settings_;
  std::unique_ptr<FakeApplication> app_;
  std::unique_ptr<shell::BackendCore> core_;
  // What outlives a run: the data folder, start at login, the desktop's opener.
  std::map<std::string, std::string, std::less<>> data_files_;
  bool autostart_ = false;
  std::vector<std::string> opened_before_;

  std::map<std::string, View> views_;
  std::map<std::string, shell::Placement> placements_;
  std::vector<OpenDialog> open_dialogs_;
  std::size_t seen_log_ = 0, seen_dialogs_ = 0, seen_script_dialogs_ = 0;
  std::string last_opened_;
  std::vector<std::string> effects_;
  std::map<std::string, bool> replies_;
  std::map<std::string, json> reply_values_;
  std::map<std::string, bool> permissions_;
  std::optional<bool> second_exited_;
  bool ended_ = false;
};

int serve(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: quillbox-conformance-fake SITE WORK CONFIG_JSON\n";
    return 2;
  }
  // The protocol keeps standard output; what the policies print goes to standard error.
  const int protocol_fd = ::dup(1);
  ::dup2(2, 1);
  FILE* protocol = ::fdopen(protocol_fd, "w");
  auto say = [protocol](const json& answer) {
    const std::string line = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fputs(line.c_str(), protocol);
    std::fflush(protocol);
  };

  auto config = parse_config_over(argv[3], packaging_defaults());
  if (!config) {
    say({{"error", "configuration: " + config.error().describe()}});
    return 1;
  }
  std::unique_ptr<Run> run;
  try {
    run = std::make_unique<Run>(argv[1], argv[2], settings_from(*config));
  } catch (const std::exception& e) {
    say({{"error", e.what()}});
    return 1;
  }
  say({{"ok", true}});
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    try {
      const json step = json::parse(line);
      if (step.contains("describe")) say({{"describe", run->describe()}});
      else if (step.contains("do")) say(run->act(step));
      else if (step.contains("see")) say({{"seen", run->see(step)}});
      else say({{"error", "neither an action nor an observation"}});
    } catch (const Unsupported& e) {
      say({{"unsupported", e.what()}});
    } catch (const std::exception& e) {
      say({{"error", e.what()}});
    }
  }
  return 0;
}

}  // namespace
}  // namespace quillbox::conformance

int main(int argc, char** argv) {
  return quillbox::conformance::serve(argc, argv);
}
