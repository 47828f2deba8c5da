// The Windows backend's kit: the wall every Win32 and COM callback goes through, owned COM
// pointers, text conversion and the COM callback objects WebView2 takes.
#pragma once

#include <windows.h>
// The WebView2 SDK's header needs the COM types of windows.h first.
#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/diagnostics.hpp"
#include "core/windows_text.hpp"
#include "shell/guarded.hpp"
#include "shell/page_texts.hpp"

namespace quillbox::windows_shell {

using Microsoft::WRL::ComPtr;

using shell::guarded;

using windows::narrow;
using windows::widen;

// A string of the webview's (CoTaskMemAlloc'd), taken over and freed.
inline std::string take_text(LPWSTR text) {
  std::string out = text ? narrow(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

inline std::string hresult_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
  return windows::error_text(static_cast<unsigned long>(result)) + " (" + code + ")";
}

// The IUnknown part of a COM object of ours implementing one interface (IID `iid`); it starts
// with one reference, which its creator owns.
template <class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 private:
  const IID& iid_;
  std::atomic<ULONG> count_{1};
};

// A COM object implementing one WebView2 callback interface (every one of them is IUnknown
// plus Invoke) with a function; its calls go through guarded().
template <class Interface, class... Args>
class Callback final : public ComObject<Interface> {
 public:
  Callback(const IID& iid, std::function<HRESULT(Args...)> body)
      : ComObject<Interface>(iid), body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    HRESULT result = S_OK;
    guarded("webview callback", [&] { result = body_(args...); });
    return result;
  }

 private:
  std::function<HRESULT(Args...)> body_;
};

// callback<ICoreWebView2XHandler>(IID_ICoreWebView2XHandler, [](...) { ... }): the handler,
// owned by the returned pointer.
template <class Interface, class... Args, class F>
ComPtr<Interface> make_callback(const IID& iid, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...),
                                F&& body) {
  ComPtr<Interface> handler;
  handler.Attach(new Callback<Interface, Args...>(
      iid, std::function<HRESULT(Args...)>(std::forward<F>(body))));
  return handler;
}

template <class Interface, class F>
ComPtr<Interface> callback(const IID& iid, F&& body) {
  return make_callback<Interface>(iid, &Interface::Invoke, std::forward<F>(body));
}

}  // namespace quillbox::windows_shell
