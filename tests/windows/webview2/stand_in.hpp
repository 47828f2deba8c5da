// The test-only stand-in for WebView2Loader.dll: what its objects share. It never ships.
#pragma once

#include <windows.h>
// The SDK's header needs the COM types of windows.h first.
#include <WebView2.h>

#include <atomic>
#include <string>
#include <string_view>

namespace stand_in {

// One line of the call log (the file named by QUILLBOX_WV2_LOG).
void log(std::string_view line);
std::string narrow(const wchar_t* text);

// What every method the stand-in does not implement answers.
inline HRESULT unimplemented(const char* method) {
  log(std::string("unimplemented ") + method);
  return E_NOTIMPL;
}

// Reference counting and QueryInterface over a stub's interfaces.
template <class Stub>
class Object : public Stub {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* const* iid = Stub::interfaces(); *iid && !known; ++iid)
      known = IsEqualIID(riid, **iid);
    if (!known) return E_NOINTERFACE;
    *object = static_cast<Stub*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  virtual ~Object() = default;

 private:
  std::atomic<ULONG> count_{1};
};

}  // namespace stand_in
