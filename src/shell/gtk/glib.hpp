// The GLib kit of the GTK backend: owning handles for GLib's C types, and the wall that keeps
// exceptions out of C callbacks. Every callback the backend gives GLib, GTK, WebKit or GDBus
// runs its body through guarded().
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <gio/gio.h>
#include <glib-object.h>

#include "core/diagnostics.hpp"

namespace quillbox::gtk_shell {

// Runs `body` and reports any exception on standard error: no exception crosses into C.
template <class F>
void guarded(const char* where, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    try {
      warn(std::string(where) + ": " + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      warn(std::string(where) + ": unknown exception");
    } catch (...) {
    }
  }
}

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

// Most bytes of text a native window is given: a title or a label beyond this would only be
// refused by the display server, which ends the process. Cut at a UTF-8 character boundary.
inline constexpr std::size_t native_title_bytes = 8 * 1024;
inline constexpr std::size_t native_label_bytes = 128 * 1024;
inline std::string native_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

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
