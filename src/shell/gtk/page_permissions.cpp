// Pages' permission requests and notifications: what WebKit asks, handed to the policies, and
// their answers carried back to WebKit.
#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/backend.hpp"

namespace quillbox::gtk_shell {

namespace {

// Maps the request's GObject type to the policies' permission; a kind not listed becomes `other`
// and is still put to them.
shell::Permission permission_of(WebKitPermissionRequest* request) {
  using shell::Permission;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return Permission::notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return Permission::geolocation;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Tested before audio and video, so a display request is reported as screen capture whatever
    // those two say.
    if (webkit_user_media_permission_is_for_display_device(media))
      return Permission::screen_capture;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    // Both together must come before either alone, or a request for camera and microphone would be
    // reported as camera only.
    if (audio && video) return Permission::camera_and_microphone;
    if (video) return Permission::camera;
    if (audio) return Permission::microphone;
    return Permission::other;
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return Permission::device_info;
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return Permission::pointer_lock;
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return Permission::media_key_system;
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request))
    return Permission::website_data_access;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return Permission::clipboard_read;
  return Permission::other;
}

// A WebKit object kept for a later answer.
template <class T>
std::shared_ptr<T> kept(T* object) {
  // The added reference is dropped by the deleter when the last copy of the pointer goes, so
  // callbacks can share the object freely.
  g_object_ref(object);
  return std::shared_ptr<T>(object, [](T* kept) { g_object_unref(kept); });
}

}  // namespace

bool ShellApp::permission_request(ShellWindow& window, WebKitPermissionRequest* request) {
  if (!core_.builder().on_permission_request) return false;  // WebKit refuses
  const char* uri = webkit_web_view_get_uri(window.web_view());
  shell::PermissionRequest asked;
  asked.permission = permission_of(request);
  // The view's address may be null, which a std::string cannot be built from; own_content then
  // judges an empty one.
  asked.url = uri ? uri : "";
  asked.own_content = core_.own_content(asked.url);
  // Answered once; a request dropped unanswered is refused by WebKit.
  auto pending = kept(request);
  // The answer may come after this function has returned: the callback's copies share one
  // reference that keeps the request alive. Dropping them all without a call releases it.
  core_.builder().on_permission_request(*this, window, asked, [pending](bool allow) {
    if (allow)
      webkit_permission_request_allow(pending.get());
    else
      webkit_permission_request_deny(pending.get());
  });
  return true;
}

bool ShellApp::page_notification(ShellWindow& window, WebKitNotification* notification) {
  if (!core_.builder().on_page_notification) return false;
  auto page = kept(notification);
  shell::PageNotification shown;
  shown.title = webkit_notification_get_title(notification) ?: "";
  shown.body = webkit_notification_get_body(notification) ?: "";
  // Both callbacks keep WebKit's notification alive for as long as the receiver of `shown` holds
  // them.
  shown.clicked = [page] { webkit_notification_clicked(page.get()); };
  shown.closed = [page] { webkit_notification_close(page.get()); };
  const auto id = core_.builder().on_page_notification(*this, window, std::move(shown));
  // Without an id there is no desktop notification to withdraw, so nothing is connected, yet the
  // page's notification counts as handled.
  if (!id) return true;
  // The page closes its notification: the desktop's goes too.
  struct Closing {
    ShellApp* app;
    shell::NotificationId id;
  };
  // `Closing` belongs to the signal connection: its destroy function frees it when the handler is
  // disconnected or the notification is finalised. The id is captured here because the signal
  // carries only the page's object.
  g_signal_connect_data(
      notification, "closed", G_CALLBACK(+[](WebKitNotification*, gpointer data) noexcept {
        guarded("notification closed", [&] {
          const auto* closing = static_cast<Closing*>(data);
          closing->app->close_notification(closing->id);
        });
      }),
      new Closing{this, *id}, +[](gpointer data, GClosure*) { delete static_cast<Closing*>(data); },
      G_CONNECT_DEFAULT);
  return true;
}

void ShellApp::initialize_notification_permissions(WebKitWebContext* context) {
  // The application's own sites may notify from the first page on (Notification.permission
  // is "granted"), as their requests would be answered.
  GList* allowed = nullptr;
  // Prepending reverses the order, which does not matter for a set of origins. With no sites the
  // list stays null, which is GLib's empty list.
  for (const std::string& site : shell::origins_notifying_from_start(core_.builder().own_origins))
    allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(site.c_str()));
  // The null third argument means that no origin is refused in advance. The list and its origins
  // still belong to this function, so both are released afterwards.
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

}  // namespace quillbox::gtk_shell
