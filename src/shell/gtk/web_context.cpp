// The application's web context: website data per application, the application's own address
// scheme serving the compiled-in files, the HTTP cache, and clearing of website data.
#include <algorithm>
#include <filesystem>
#include <optional>

#include "services/downloads.hpp"
#include "shell/gtk/backend.hpp"

namespace quillbox::gtk_shell {

namespace {

// Serves the compiled-in assets on quillbox://<any host>/<path>.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) noexcept {
  // This is the address of context_ given at registration, with no destroy notify, so the ShellApp
  // member has to outlive the requests.
  const auto* context = static_cast<const shell::AppContext*>(data);
  guarded("application scheme", [&] {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    // The match is exact, including case and the leading slash: a request for /index.html finds
    // the asset whose path is "/index.html", not one stored as "index.html".
    const auto asset = std::ranges::find(context->assets, path, &shell::Asset::path);
    if (asset == context->assets.end()) {
      // A scheme request stays open until it is finished, so an unknown path is answered with an
      // error instead of a plain return.
      GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str()));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    // The stream borrows the asset's bytes without copying them (the destroy function is null).
    // WebKit reads them after this function has returned, so the assets must stay in place and
    // unchanged.
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
        asset->data.data(), static_cast<gssize>(asset->data.size()), nullptr));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(asset->data.size()),
                                     asset->mime_type.c_str());
  });
}

}  // namespace

// The data manager comes first because a context takes it only at construction. The scheme and the
// signals follow on the new context, before build_web_context returns and views can be made from
// it.
void ShellApp::build_web_context() {
  // Each application keeps its website data in folders named after its identifier.
  const auto data_dir = std::filesystem::path(g_get_user_data_dir()) / context_.identifier;
  // With the usual XDG defaults, the identifier org.example.notes gives
  // ~/.local/share/org.example.notes for data and ~/.cache/org.example.notes for the cache.
  const auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / context_.identifier;
  // In private mode the windows' ephemeral views are not enough: the network process would
  // still write its HSTS store and salts into the persistent manager's folders.
  GObjectPtr<WebKitWebsiteDataManager> data(
      options_.ephemeral
          ? webkit_website_data_manager_new_ephemeral()
          : WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
                WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                "base-cache-directory", cache_dir.c_str(), nullptr)));
  // The context takes its own reference on the manager, so the local one may go at the end of this
  // method.
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_register_uri_scheme(web_context_.get(), "quillbox", serve_asset, &context_,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  // Marked secure, the application's pages may use the features engines keep for secure contexts,
  // and other secure pages can load from the scheme without it counting as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, "quillbox");
  // This lets cross-origin requests to the scheme go through the CORS checks instead of being
  // refused for their scheme.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillbox");
  g_signal_connect(web_context_.get(), "download-started", G_CALLBACK(on_download_started), this);
  // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // can cast.
  g_signal_connect(web_context_.get(), "initialize-notification-permissions",
                   G_CALLBACK(+[](WebKitWebContext* context, gpointer self) noexcept {
                     guarded("notification permissions", [&] {
                       static_cast<ShellApp*>(self)->initialize_notification_permissions(context);
                     });
                   }),
                   this);
  // Without an HTTP cache the engine keeps only what the page being shown needs.
  if (!core_.builder().http_cache)
    webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

// GLib returns null when the user has no download folder configured; ~/Downloads is then assumed.
// Nothing here creates the folder or checks that it exists.
std::filesystem::path ShellApp::downloads_folder() const {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// One Tracked record links the three signals of a download: "decide-destination" fills in file and
// pending, "failed" fills in error, and "finished" reads them all and reports. WebKit emits
// "finished" after "failed" too, so each download ends in that one handler.
void ShellApp::on_download_started(WebKitWebContext*, WebKitDownload* download,
                                   gpointer self) noexcept {
  struct Tracked {
    ShellApp* app;
    // First the path the application asked for, later the one the file was really placed at. While
    // it is empty, no destination was agreed and nothing is reported.
    std::filesystem::path file;
    // The first error stays; the "failed" handler doesn't replace one already set.
    std::optional<std::string> error;
    // The private folder the engine writes into, set only once it could be created.
    std::optional<services::PrivateDownload> pending;
  };
  auto* tracked = new Tracked{static_cast<ShellApp*>(self), {}, {}, {}};
  // The record belongs to the download object and is deleted with it, so the handlers below can
  // hold a bare pointer to it.
  g_object_set_data_full(G_OBJECT(download), "quillbox-download", tracked,
                         [](gpointer data) noexcept { delete static_cast<Tracked*>(data); });
  g_signal_connect(
      download, "decide-destination",
      G_CALLBACK(+[](WebKitDownload* download, gchar* suggested, gpointer data) noexcept {
        auto* tracked = static_cast<Tracked*>(data);
        guarded("download destination", [&] {
          auto& builder = tracked->app->core_.builder();
          // Without an on_download callback, or when it returns nothing, the download is
          // cancelled. file is then still empty, so the "finished" handler stays silent about it.
          auto file = builder.on_download
                          ? builder.on_download(*tracked->app, suggested ? suggested : "")
                          : std::nullopt;
          if (!file) return webkit_download_cancel(download);
          // Stored before the next steps can fail, so that a failure from here on is reported
          // together with the path asked for.
          tracked->file = *file;
          // WebKit writes its temporary and final files by name: only in a folder of our own,
          // where no page or other program planted one.
          auto pending = services::PrivateDownload::start(tracked->app->context_.identifier, *file);
          if (!pending) {
            // Set before cancelling: the cancel itself raises "failed", whose handler would
            // otherwise record the engine's general message instead of this reason.
            tracked->error = pending.error();
            return webkit_download_cancel(download);
          }
          tracked->pending.emplace(std::move(*pending));
          webkit_download_set_allow_overwrite(download, FALSE);
          GCharPtr uri(g_filename_to_uri(tracked->pending->file().c_str(), nullptr, nullptr));
          // No error is stored here, so the report carries the message that the "failed" handler
          // receives for the cancel.
          if (!uri) return webkit_download_cancel(download);
          webkit_download_set_destination(download, uri.get());
        });
        // TRUE ends the emission; the engine's default handler would otherwise pick a destination
        // of its own.
        return gboolean{TRUE};
      }),
      tracked);
  g_signal_connect(download, "failed",
                   G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer data) noexcept {
                     auto* tracked = static_cast<Tracked*>(data);
                     if (!tracked->error)
                       tracked->error = error && error->message ? error->message : "failed";
                   }),
                   tracked);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer data) noexcept {
                     auto* tracked = static_cast<Tracked*>(data);
                     guarded("download finished", [&] {
                       auto& builder = tracked->app->core_.builder();
                       // Only a download without an error is moved to its place. If the move
                       // fails, that becomes the error, and file keeps the path asked for.
                       if (!tracked->error && tracked->pending) {
                         if (auto placed = tracked->pending->finish())
                           tracked->file = *placed;
                         else
                           tracked->error = placed.error();
                       }
                       // The private folder goes, with whatever a failed download left in it.
                       tracked->pending.reset();
                       if (tracked->file.empty() || !builder.on_download_finished) return;
                       builder.on_download_finished(*tracked->app, tracked->file, tracked->error);
                     });
                   }),
                   tracked);
}

// Clearing is asynchronous. clearing_ counts the calls still running, and finish_clearing waits on
// it when the application quits.
void ShellApp::clear_website_data(WebKitWebsiteDataManager* manager) {
  struct Clearing {
    ShellApp* app;
    // Its own reference keeps the manager alive until the engine is done, even if the view it came
    // from is closed meanwhile.
    GObjectPtr<WebKitWebsiteDataManager> manager;
  };
  ++clearing_;
  auto* clearing = new Clearing{this, GObjectPtr<WebKitWebsiteDataManager>(
                                          WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(manager)))};
  // A timespan of 0 means data of any age, not just recent data.
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
        std::unique_ptr<Clearing> done(static_cast<Clearing*>(data));
        // Counted down before the result is looked at, so a failed clearing also counts as ended
        // and doesn't hold up finish_clearing.
        --done->app->clearing_;
        guarded("clearing website data", [&] {
          GErrorPtr error;
          if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                        out(error)))
            warn("clearing website data failed: " + error_text(error));
        });
      },
      clearing);
}

// The completion callbacks run on the main context, so waiting means iterating it here; just
// blocking would keep clearing_ from ever falling to 0.
void ShellApp::finish_clearing() {
  // Bounded: a stuck network process must not keep a quitting application alive.
  bool timed_out = false;
  // The timer does two jobs: it sets the flag, and it wakes the blocking iteration below, which
  // could otherwise sleep for good when no other event arrives.
  const guint timer = g_timeout_add_seconds(
      5,
      [](gpointer flag) noexcept -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (clearing_ > 0 && !timed_out) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has removed itself, so only an unfired one is removed. Left in place, it
  // would later write to timed_out, a local of a call that has returned.
  if (!timed_out) g_source_remove(timer);
}

}  // namespace quillbox::gtk_shell
