// The GLib kit of the GTK backend: owning handles for GLib's C types, and the wall that keeps
// exceptions out of C callbacks. Every callback the backend gives GLib, GTK, WebKit or GDBus
// runs its body through guarded().
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <gio/gio.h>
#include <glib-object.h>

#include "core/diagnostics.hpp"
#include "shell/guarded.hpp"
#include "shell/page_texts.hpp"

namespace quillbox::gtk_shell {

using shell::guarded;

struct GObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* error) const noexcept {
    if (error) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* variant) const noexcept {
    if (variant) g_variant_unref(variant);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// The message of a GError, or `fallback` when there is none.
inline std::string error_text(const GErrorPtr& error, const char* fallback = "unknown error") {
  return error && error->message ? error->message : fallback;
}

// Fills a GErrorPtr through a GError** out-parameter: call(..., out(error)).
class ErrorOut {
 public:
  explicit ErrorOut(GErrorPtr& owner) : owner_(owner) {}
  ~ErrorOut() { owner_.reset(raw_); }
  ErrorOut(const ErrorOut&) = delete;
  ErrorOut& operator=(const ErrorOut&) = delete;
  operator GError**() { return &raw_; }

 private:
  GErrorPtr& owner_;
  GError* raw_ = nullptr;
};
inline ErrorOut out(GErrorPtr& error) {
  return ErrorOut(error);
}

// A GDBus interface's handlers behind the wall: `call` and `property` are ordinary functions
// of GDBus's signatures; an exception in either is reported, and a property then reads as an
// error instead of a missing value without one.
template <auto call, auto property>
constexpr GDBusInterfaceVTable walled_vtable() {
  return GDBusInterfaceVTable{
      +[](GDBusConnection* connection, const gchar* sender, const gchar* path,
          const gchar* interface, const gchar* method, GVariant* parameters,
          GDBusMethodInvocation* invocation, gpointer self) noexcept {
        guarded("D-Bus call", [&] {
          call(connection, sender, path, interface, method, parameters, invocation, self);
        });
      },
      +[](GDBusConnection* connection, const gchar* sender, const gchar* path,
          const gchar* interface, const gchar* name, GError** error,
          gpointer self) noexcept -> GVariant* {
        GVariant* value = nullptr;
        guarded("D-Bus property",
                [&] { value = property(connection, sender, path, interface, name, error, self); });
        if (value == nullptr && error != nullptr && *error == nullptr)
          g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "cannot read %s", name);
        return value;
      },
      nullptr,
      {}};
}

}  // namespace quillbox::gtk_shell
