// The GTK application: windows, web context, events, posting, and the run loop.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/gtk/backend.hpp"
#include "shell/linux/autostart.hpp"

namespace quillbox::gtk_shell {

namespace {

// The task and its application travel through GLib as one pointer: run_posted uses the pair and
// free_posted deletes it. The task lives until the source is destroyed, whether or not it has run.
struct PostedTask {
  ShellApp* app;
  std::function<void(shell::Application&)> task;
};

gboolean run_posted(gpointer data) noexcept {
  auto* posted = static_cast<PostedTask*>(data);
  guarded("posted task", [&] { posted->task(*posted->app); });
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) noexcept {
  delete static_cast<PostedTask*>(data);
}

struct RelayedStart {
  std::shared_ptr<SecondStartRelay> relay;
  linux_shell::SecondStart start;
};

// Serves the compiled-in assets on quillbox://<any host>/<path>.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) noexcept {
  const auto* context = static_cast<const shell::AppContext*>(data);
  guarded("application scheme", [&] {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    const auto asset = std::ranges::find(context->assets, path, &shell::Asset::path);
    if (asset == context->assets.end()) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The stream reads straight from the asset's bytes, with no copy and no free function, so the
    // assets in context_ must stay in place until WebKit has finished reading. WebKit takes its
    // own reference to the stream, and ours is dropped at the end of the block.
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
        asset->data.data(), static_cast<gssize>(asset->data.size()), nullptr));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(asset->data.size()),
                                     asset->mime_type.c_str());
  });
}

// The path operator drops the base when its right side is absolute, so the identifier has to be a
// relative name: /home/u/.config and org.example.app give /home/u/.config/org.example.app.
std::filesystem::path per_user_dir(const char* base, const std::string& identifier) {
  return std::filesystem::path(base) / identifier;
}

}  // namespace

// ---- second starts ----

void SecondStartRelay::deliver(linux_shell::SecondStart start) {
  auto* relayed = new RelayedStart{shared_from_this(), std::move(start)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        auto* item = static_cast<RelayedStart*>(data);
        guarded("second start", [&] {
          if (item->relay->receiver_) item->relay->receiver_(std::move(item->start));
        });
        return G_SOURCE_REMOVE;
      },
      relayed, [](gpointer data) noexcept { delete static_cast<RelayedStart*>(data); });
}

void SecondStartRelay::connect(std::function<void(linux_shell::SecondStart)> receiver) {
  receiver_ = std::move(receiver);
}

// ---- application ----

ShellApp::ShellApp(shell::AppContext context, shell::Builder builder, RunOptions options)
    : context_(std::move(context)), builder_(std::move(builder)), options_(std::move(options)) {
  if (context_.default_icon) fallback_icon_ = *context_.default_icon;
  // page_call turns away extension names outside this set, so a new extension command needs an
  // entry here as well as a branch in run_extension_command. The dialog commands need no
  // extension; the others are added only with theirs attached.
  extension_commands_ = {"dialog.ask", "dialog.confirm", "dialog.message", "dialog.open",
                         "dialog.save"};
  if (attached(shell::Extension::opener)) extension_commands_.insert("shell.open");
  if (attached(shell::Extension::autostart))
    extension_commands_.insert({"autostart.enable", "autostart.disable", "autostart.is_enabled"});
  if (attached(shell::Extension::window_state)) {
    extension_commands_.insert(
        {"window_state.filename", "window_state.restore_state", "window_state.save_window_state"});
    state_store_.emplace(per_user_dir(g_get_user_config_dir(), context_.identifier) /
                         linux_shell::WindowStateStore::file_name);
  }
  extension_scripts_.push_back(dialog_page_script);
  if (attached(shell::Extension::opener)) extension_scripts_.push_back(link_page_script);
  build_web_context();
  if (auto icon = pixbuf_from_image(fallback_icon_)) gtk_window_set_default_icon(icon.get());
}

ShellApp::~ShellApp() {
  // reset empties the slot before it deletes the window. If that deletion calls window_destroyed,
  // the search there finds no match and returns, so windows_ does not change during this loop and
  // no destroyed event is sent.
  for (auto& window : windows_) window.reset();
}

void ShellApp::build_web_context() {
  // Each application keeps its website data in folders named after its identifier.
  const auto data_dir = per_user_dir(g_get_user_data_dir(), context_.identifier);
  const auto cache_dir = per_user_dir(g_get_user_cache_dir(), context_.identifier);
  GObjectPtr<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                   "base-cache-directory", cache_dir.c_str(), nullptr)));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  // WebKit keeps the address of context_ and passes it to serve_asset on each request, so context_
  // must not move or be destroyed while the web context can still load pages.
  webkit_web_context_register_uri_scheme(web_context_.get(), "quillbox", serve_asset, &context_,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "quillbox");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillbox");
}

void ShellApp::set_cache_model(WebKitCacheModel model) {
  webkit_web_context_set_cache_model(web_context_.get(), model);
}

void ShellApp::clear_website_data(WebKitWebsiteDataManager* manager) {
  struct Clearing {
    ShellApp* app;
    GObjectPtr<WebKitWebsiteDataManager> manager;
  };
  // Raised before the clear starts and lowered in its callback, so finish_clearing can wait for
  // the count to reach 0. Two clears under way make it 2.
  ++clearing_;
  auto* clearing = new Clearing{this, GObjectPtr<WebKitWebsiteDataManager>(
                                          WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(manager)))};
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
        // Taking ownership first frees the record on success and on failure alike. The count drops
        // in both cases too, or a failed clear would hold up quitting until the timer ends.
        std::unique_ptr<Clearing> done(static_cast<Clearing*>(data));
        GError* error = nullptr;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                      &error)) {
          std::fprintf(stderr, "quillbox: clearing website data failed: %s\n",
                       error ? error->message : "unknown error");
          g_clear_error(&error);
        }
        --done->app->clearing_;
      },
      clearing);
}

void ShellApp::finish_clearing() {
  // Bounded: a stuck network process must not keep a quitting application alive.
  bool timed_out = false;
  // The timer also wakes the blocking iteration below, which would otherwise sleep until some
  // other source was ready.
  const guint timer = g_timeout_add_seconds(
      5,
      [](gpointer flag) noexcept -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (clearing_ > 0 && !timed_out) g_main_context_iteration(nullptr, TRUE);
  // A timer that has fired has already removed itself. One that has not must go, since it points
  // at timed_out, a local of this call.
  if (!timed_out) g_source_remove(timer);
}

bool ShellApp::attached(shell::Extension extension) const {
  return std::ranges::find(builder_.extensions, extension) != builder_.extensions.end();
}

std::expected<int, RunError> ShellApp::run() {
  // Connected before setup, so a start already queued finds its receiver when the loop first
  // turns. Without a handler, no receiver is set here and the relay drops the start.
  if (attached(shell::Extension::single_instance) && options_.second_starts &&
      builder_.on_second_instance) {
    options_.second_starts->connect([this](linux_shell::SecondStart start) {
      builder_.on_second_instance(*this, std::move(start.args), std::move(start.cwd));
    });
  }
  if (builder_.on_setup) {
    if (auto done = builder_.on_setup(*this); !done)
      return std::unexpected(RunError{RunError::Stage::setup, done.error()});
  }
  // Setup may have called exit already or opened no window. The loop is skipped then, because exit
  // calls gtk_main_quit only while loop_running_ is set and no window would be left to close.
  if (!exit_requested_ && !windows_.empty()) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  finish_clearing();
  // finish_clearing turns the main loop, and callbacks run there may still move or close windows,
  // so the state is saved after it.
  save_all_window_state();
  return exit_code_;
}

shell::Window* ShellApp::window(std::string_view label) {
  const auto it =
      std::ranges::find_if(windows_, [&](const auto& w) { return w->label() == label; });
  return it == windows_.end() ? nullptr : it->get();
}

std::vector<shell::Window*> ShellApp::windows() {
  std::vector<shell::Window*> all;
  for (auto& window : windows_) all.push_back(window.get());
  return all;
}

shell::Result<shell::Window*> ShellApp::create_window(shell::WindowSettings settings) {
  if (settings.label.empty()) return std::unexpected("a window needs a label");
  // Labels are the key for window() and for the saved state, so two windows with one label could
  // not be told apart.
  if (window(settings.label))
    return std::unexpected("a window labelled `" + settings.label + "` already exists");
  // The window is built hidden and shown last, so that a saved position and size are applied
  // before the user sees it.
  const bool visible = settings.visible;
  settings.visible = false;
  // While popup_for is emitting, this is the opener's view. Taking it out leaves null behind, so
  // if listeners open two windows, only the first becomes the answer to the page.
  WebKitWebView* related = std::exchange(requesting_view_, nullptr);
  auto created = std::make_unique<ShellWindow>(*this, std::move(settings), related);
  ShellWindow* window = created.get();
  windows_.push_back(std::move(created));
  if (related) answered_request_ = window;
  if (state_store_) {
    // Visibility stays the creator's choice; the rest of the saved state is applied.
    (void)apply_saved_state(*window, shell::state_all & ~shell::state_visible);
  }
  if (visible) window->show();
  return window;
}

ShellWindow* ShellApp::popup_for(WebKitWebView* opener) {
  // Application listeners hear of the request first. A window one of them opens in answer
  // shows the requested page, so that one request never gives two windows; otherwise the page
  // gets a plain popup, as a browser would give it.
  requesting_view_ = opener;
  answered_request_ = nullptr;
  emit(shell::create_window_request_event);
  // Cleared in case no listener took it; otherwise the next create_window, long after this
  // request, would be tied to this opener. A listener that only posts a task to open its window is
  // too late, and the page gets the plain popup.
  requesting_view_ = nullptr;
  if (ShellWindow* answered = std::exchange(answered_request_, nullptr)) return answered;

  shell::WindowSettings settings;
  settings.label = "popup-" + std::to_string(++popup_count_);
  settings.visible = false;
  auto created = std::make_unique<ShellWindow>(*this, std::move(settings), opener);
  ShellWindow* popup = created.get();
  popup->follow_page_title();
  windows_.push_back(std::move(created));
  return popup;
}

void ShellApp::window_event(ShellWindow& window, shell::WindowEvent event, shell::Policy* policy) {
  if (!builder_.on_window_event) return;
  const shell::Policy decided = builder_.on_window_event(*this, window, event);
  if (policy) *policy = decided;
  // Recorded at this point because the window still exists. Once destroyed it leaves windows_, and
  // the save at the end of run no longer takes a snapshot of it.
  if (event == shell::WindowEvent::close_requested && decided == shell::Policy::allow &&
      state_store_)
    state_store_->record(window.label(), window.snapshot(), shell::state_all);
}

void ShellApp::window_moved(ShellWindow& window) {
  if (!state_store_ || !window.is_visible()) return;
  const auto now = window.snapshot();
  // Only the position of a normal window is passed on. Storing the corner of a maximized or
  // fullscreen one would lose the place it returns to.
  if (now.maximized || now.minimized || now.fullscreen) return;
  const auto saved = state_store_->get(window.label());
  if (!saved || saved->x != now.x || saved->y != now.y)
    state_store_->moved(window.label(), now.x, now.y);
}

void ShellApp::window_destroyed(ShellWindow& window) {
  const auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w.get() == &window; });
  if (it == windows_.end()) return;
  // The window leaves windows_ before the handler hears of it, so a search by label no longer
  // finds it and its label is free again, while the reference given to the handler still points at
  // a live object.
  std::unique_ptr<ShellWindow> gone = std::move(*it);
  windows_.erase(it);
  if (builder_.on_window_event)
    builder_.on_window_event(*this, *gone, shell::WindowEvent::destroyed);
  // GTK is still inside this window's destroy: free it once the signal is over.
  g_idle_add_full(
      G_PRIORITY_HIGH, [](gpointer) noexcept -> gboolean { return G_SOURCE_REMOVE; },
      gone.release(), [](gpointer data) noexcept { delete static_cast<ShellWindow*>(data); });
  // Tested after the handler, which may have opened a new window; the application then goes on
  // running.
  if (windows_.empty()) exit(0);
}

shell::Result<> ShellApp::create_tray(shell::TraySpec spec) {
  Tray::Callbacks callbacks;
  callbacks.on_menu = [this, handler = spec.on_menu](std::string_view id) {
    if (handler) handler(*this, id);
  };
  callbacks.on_icon = [this, handler = spec.on_icon](const shell::TrayIconEvent& event) {
    if (handler) handler(*this, event);
  };
  auto tray =
      Tray::create(context_.identifier, spec.icon, std::move(spec.menu), std::move(callbacks));
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  if (tray_->host() == Tray::Host::none)
    std::printf("tray: no tray host is running; the tray icon cannot be seen\n");
  std::fflush(stdout);
  return {};
}

bool ShellApp::tray_visible() const {
  return tray_ && tray_->host() != Tray::Host::none;
}

void ShellApp::show_message(shell::MessageDialog dialog, std::function<void(bool ok)> on_answer) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (dialog.kind == shell::MessageDialog::Kind::warning) type = GTK_MESSAGE_WARNING;
  if (dialog.kind == shell::MessageDialog::Kind::error) type = GTK_MESSAGE_ERROR;
  // The text goes through %s so that a percent sign in a message, as in "100% full", is shown and
  // not read as a format.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                          GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
  if (dialog.owner) {
    // The owner is looked up by address and not dereferenced, so one that has closed in the
    // meantime just leaves the dialog without an owner.
    const auto it =
        std::ranges::find_if(windows_, [&](const auto& w) { return w.get() == dialog.owner; });
    if (it != windows_.end()) (*it)->own_dialog(GTK_WINDOW(box));
  }
  gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
  if (dialog.cancel_label)
    gtk_dialog_add_button(GTK_DIALOG(box), dialog.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), dialog.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // The answer comes through a signal, so this method returns while the dialog is still open. The
  // heap copy belongs to the signal connection, whose destroy function deletes it when the dialog
  // goes.
  auto* answer = new std::function<void(bool)>(std::move(on_answer));
  g_signal_connect_data(
      box, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) noexcept {
        auto* callback = static_cast<std::function<void(bool)>*>(data);
        guarded("message answer", [&] {
          // Any response but OK counts as false: Cancel, and also closing the box, which GTK
          // reports as GTK_RESPONSE_DELETE_EVENT.
          if (*callback) (*callback)(response == GTK_RESPONSE_OK);
          *callback = nullptr;
        });
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      answer,
      +[](gpointer data, GClosure*) noexcept {
        delete static_cast<std::function<void(bool)>*>(data);
      },
      G_CONNECT_DEFAULT);
  gtk_widget_show_all(box);
}

shell::Result<> ShellApp::attach_global_shortcuts(
    std::function<void(Application&, const shell::Shortcut&, shell::ShortcutState)> handler) {
  on_shortcut_ = std::move(handler);
  auto hotkeys =
      Hotkeys::create([this](const shell::Shortcut& shortcut, shell::ShortcutState state) {
        if (on_shortcut_) on_shortcut_(*this, shortcut, state);
      });
  if (!hotkeys) return std::unexpected(hotkeys.error());
  hotkeys_ = std::move(*hotkeys);
  return {};
}

shell::Result<> ShellApp::register_shortcut(const shell::Shortcut& shortcut) {
  if (!hotkeys_) return std::unexpected("global shortcuts are not attached");
  return hotkeys_->add(shortcut);
}

namespace {

// Linux keeps /proc/self/exe as a link to the running program. The error_code form of read_symlink
// reports a failed read without throwing, and the result is then an empty path.
std::filesystem::path running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : path;
}

}  // namespace

shell::Result<> ShellApp::enable_autostart() {
  if (!attached(shell::Extension::autostart))
    return std::unexpected("the start-at-login extension is not attached");
  return linux_shell::Autostart(context_.identifier, context_.product_name, running_executable())
      .enable();
}

shell::Result<> ShellApp::apply_saved_state(ShellWindow& window, std::uint32_t flags) {
  if (!state_store_) return std::unexpected("the window-state extension is not attached");
  // A label with nothing saved is not an error: the window keeps the settings it was made with.
  if (const auto saved = state_store_->get(window.label())) window.apply_state(*saved, flags);
  return {};
}

shell::Result<> ShellApp::restore_window_state(shell::Window& window, std::uint32_t flags) {
  const auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w.get() == &window; });
  if (it == windows_.end()) return std::unexpected("no such window");
  return apply_saved_state(**it, flags);
}

shell::Result<> ShellApp::save_window_state(std::uint32_t flags) {
  if (!state_store_) return std::unexpected("the window-state extension is not attached");
  for (auto& window : windows_) state_store_->record(window->label(), window->snapshot(), flags);
  return state_store_->save();
}

void ShellApp::save_all_window_state() {
  if (!state_store_) return;
  if (auto saved = save_window_state(shell::state_all); !saved)
    std::fprintf(stderr, "quillbox: window state not saved: %s\n", saved.error().c_str());
}

void ShellApp::listen(std::string_view event, std::function<void(Application&)> handler) {
  listeners_.emplace_back(std::string(event), std::move(handler));
}

void ShellApp::emit(std::string_view event) {
  // Copies: a listener may add listeners.
  std::vector<std::function<void(Application&)>> called;
  // Handlers run in the order they were added, and one added during this emit waits for the next.
  // Calling them straight from listeners_ would break as soon as a new entry made the container
  // move its contents.
  for (const auto& [name, handler] : listeners_)
    if (name == event) called.push_back(handler);
  for (auto& handler : called) handler(*this);
}

const shell::Image& ShellApp::default_icon() const {
  return fallback_icon_;
}

shell::Result<shell::Image> ShellApp::load_png(const std::filesystem::path& file) {
  GError* error = nullptr;
  GObjectPtr<GdkPixbuf> loaded(gdk_pixbuf_new_from_file(file.c_str(), &error));
  if (!loaded) {
    std::string message = error ? error->message : "cannot read " + file.string();
    if (error) g_error_free(error);
    return std::unexpected(message);
  }
  // Both branches give a reference that we own, either a new one to the loaded pixbuf or a new
  // pixbuf with an alpha channel added. From here on each pixel takes 4 bytes.
  GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(loaded.get())
                                 ? GDK_PIXBUF(g_object_ref(loaded.get()))
                                 : gdk_pixbuf_add_alpha(loaded.get(), FALSE, 0, 0, 0));
  shell::Image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  // The size_t operand comes first so that the product is not worked out in 32 bits. On a 64-bit
  // system 40000 x 40000 x 4 gives 6.4 billion, which would wrap in a std::uint32_t.
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  // Pixbuf rows may be padded, while the image's rows follow each other without gaps. With width 3
  // and a stride of 16, row 2 is read from byte 32 and written at byte 24.
  for (std::uint32_t row = 0; row < image.height; ++row)
    std::memcpy(image.rgba.data() + std::size_t{row} * image.width * 4,
                pixels + static_cast<std::size_t>(row) * stride, std::size_t{image.width} * 4);
  return image;
}

void ShellApp::post(std::function<void(Application&)> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{this, std::move(task)},
                  free_posted);
}

void ShellApp::exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  // Without a running loop only the code and the request are kept, and run then skips gtk_main. A
  // later call replaces the code of an earlier one.
  if (loop_running_) gtk_main_quit();
}

// ---- page calls ----

void ShellApp::page_call(ShellWindow* caller, std::string_view message, Reply reply) {
  auto request = shell::parse_bridge_request(message);
  if (!request) return reply->reject(request.error());
  // The application's own commands are looked up first, so one that shares its name with an
  // extension command takes that command's place.
  if (const auto command = builder_.commands.find(request->command);
      command != builder_.commands.end()) {
    auto result = command->second(*this, caller, request->args);
    if (result) return reply->resolve(*result);
    return reply->reject(result.error());
  }
  if (!extension_commands_.contains(request->command))
    return reply->reject("unknown command `" + request->command + "`");
  if (!shell::command_permitted(options_.permissions, request->command, request->page_url))
    return reply->reject("command `" + request->command + "` is not allowed from this page");
  run_extension_command(caller, request->command, request->args, std::move(reply));
}

void ShellApp::run_extension_command(ShellWindow* caller, const std::string& command,
                                     const nlohmann::json& args, Reply reply) {
  auto settle = [&](shell::Result<nlohmann::json> result) {
    if (result) return reply->resolve(*result);
    reply->reject(result.error());
  };
  if (command.starts_with("dialog.")) return run_dialog_command(caller, command, args, reply);
  if (command == "shell.open") return open_address(args, reply);
  if (command.starts_with("autostart.")) {
    const linux_shell::Autostart autostart(context_.identifier, context_.product_name,
                                           running_executable());
    if (command == "autostart.is_enabled") return settle(autostart.is_enabled());
    auto done = command == "autostart.enable" ? autostart.enable() : autostart.disable();
    if (!done) return settle(std::unexpected(done.error()));
    return settle(nullptr);
  }
  if (command == "window_state.filename")
    return settle(std::string(linux_shell::WindowStateStore::file_name));
  const auto flags_arg = args.find("flags");
  std::uint32_t flags = shell::state_all;
  // A missing or null flags means the whole state. Negative and fractional numbers are refused, so
  // -1 and 2.5 give the error while 2 passes. The mask then drops bits that state_all does not
  // have.
  if (flags_arg != args.end() && !flags_arg->is_null()) {
    if (!flags_arg->is_number_unsigned())
      return settle(std::unexpected("argument `flags` must be a whole number"));
    flags = flags_arg->get<std::uint32_t>() & shell::state_all;
  }
  if (command == "window_state.save_window_state") {
    auto done = save_window_state(flags);
    return settle(done ? shell::Result<nlohmann::json>(nullptr) : std::unexpected(done.error()));
  }
  if (command == "window_state.restore_state") {
    auto label = shell::string_arg(args, "label");
    if (!label) return settle(std::unexpected(label.error()));
    shell::Window* target = window(*label);
    if (!target) return settle(std::unexpected("no window labelled `" + *label + "`"));
    auto done = restore_window_state(*target, flags);
    return settle(done ? shell::Result<nlohmann::json>(nullptr) : std::unexpected(done.error()));
  }
  // Reached only by a name that is listed in extension_commands_ but has no branch above.
  settle(std::unexpected("unknown command `" + command + "`"));
}

void ShellApp::open_address(const nlohmann::json& args, Reply reply) {
  auto url = shell::string_arg(args, "url");
  if (!url) return reply->reject(url.error());
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url->c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    std::string message = std::string("not an address: ") + (error ? error->message : url->c_str());
    if (error) g_error_free(error);
    return reply->reject(message);
  }
  // The scheme is lowered so that HTTPS is judged like https. Both strings are copied before the
  // unref, because g_uri_get_scheme returns a pointer into uri.
  GCharPtr scheme(g_ascii_strdown(g_uri_get_scheme(uri), -1));
  GCharPtr normalised(g_uri_to_string(uri));
  g_uri_unref(uri);
  if (!shell::openable_scheme(scheme.get()))
    return reply->reject(std::string("addresses of scheme `") + scheme.get() + "` are not opened");
  // argv, no shell: the address is one argument and cannot become a command.
  const char* argv[] = {"xdg-open", normalised.get(), nullptr};
  // Success means that xdg-open was started, not that it opened the address. If it cannot be
  // started, for example because it is not installed, the desktop's default application for the
  // address is tried next.
  if (g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                    nullptr, nullptr, &error))
    return reply->resolve(nullptr);
  g_clear_error(&error);
  if (g_app_info_launch_default_for_uri(normalised.get(), nullptr, &error))
    return reply->resolve(nullptr);
  std::string message = std::string("cannot open the address: ") + (error ? error->message : "");
  g_clear_error(&error);
  reply->reject(message);
}

// ---- run ----

std::expected<int, RunError> run(shell::AppContext context, shell::Builder builder,
                                 RunOptions options) {
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(RunError{RunError::Stage::build, "cannot open the display"});
  // An exception from the constructor, or one that leaves run such as from on_setup, reaches the
  // caller as a build error.
  try {
    ShellApp app(std::move(context), std::move(builder), std::move(options));
    return app.run();
  } catch (const std::exception& e) {
    return std::unexpected(RunError{RunError::Stage::build, e.what()});
  }
}

}  // namespace quillbox::gtk_shell
