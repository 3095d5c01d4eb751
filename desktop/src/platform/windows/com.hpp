// Owners and callbacks for the engine's COM objects: every interface pointer has an owner that
// releases it, and every callback the engine calls catches whatever the program throws, since
// no exception may unwind into the engine.
#pragma once

#include <windows.h>
// After windows.h.
#include <objbase.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/shell_support.hpp"
#include "platform/windows/text.hpp"

namespace taluvex::platform::windows {

// Owns one reference to a COM object.
template <typename T>
class Com {
 public:
  Com() = default;
  // Takes over a reference already counted (what an out parameter or a factory returns).
  static Com adopt(T* object) {
    Com owner;
    owner.object_ = object;
    return owner;
  }
  // Adds a reference of its own.
  static Com share(T* object) {
    if (object != nullptr) object->AddRef();
    return adopt(object);
  }
  Com(const Com& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  Com(Com&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Com& operator=(Com other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Com() { reset(); }

  void reset() noexcept {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For an out parameter: what was held is released first.
  T** out() {
    reset();
    return &object_;
  }

  // The same object through another of its interfaces, or empty when it has none.
  template <typename Other>
  Com<Other> as(const IID& iid) const {
    Com<Other> other;
    if (object_ != nullptr && FAILED(object_->QueryInterface(iid, reinterpret_cast<void**>(other.out())))) {
      other.reset();
    }
    return other;
  }

 private:
  T* object_ = nullptr;
};

// The text of a string the engine hands over (CoTaskMemAlloc'd), which is then freed.
inline std::string take_co_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string converted = wide_to_utf8_replacing(text);
  CoTaskMemFree(text);
  return converted;
}

// A copy the engine takes over and frees (for the getters the engine calls on our objects).
inline HRESULT co_string_copy(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
  return S_OK;
}

// The engine's interfaces have no virtual destructor by design: they end through Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Reference counting for the objects the program hands to the engine.
template <typename Interface, const IID& interface_id>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, interface_id)) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override {
    return static_cast<ULONG>(InterlockedIncrement(&count_));
  }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const LONG left = InterlockedDecrement(&count_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  LONG count_ = 1;
};

template <typename Interface, const IID& interface_id, typename Signature = decltype(&Interface::Invoke)>
class Callback;

// An event or completion handler of the engine around a function of the program. The
// function's exceptions stop here; the engine is told S_OK in every case.
template <typename Interface, const IID& interface_id, typename... Arguments>
class Callback<Interface, interface_id, HRESULT (STDMETHODCALLTYPE Interface::*)(Arguments...)> final
    : public ComObject<Interface, interface_id> {
 public:
  using Function = std::function<void(Arguments...)>;

  // Owned by the caller once made; the engine keeps references of its own.
  static Com<Interface> make(Function function) {
    return Com<Interface>::adopt(new Callback(std::move(function)));
  }

  HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) noexcept override {
    or_nothing([&] {
      if (function_) function_(arguments...);
    });
    return S_OK;
  }

 private:
  explicit Callback(Function function) : function_(std::move(function)) {}
  Function function_;
};

#pragma GCC diagnostic pop

// A handler of interface `Interface` (whose IID is `interface_id`) that calls `function`.
template <typename Interface, const IID& interface_id, typename Function>
Com<Interface> callback(Function&& function) {
  return Callback<Interface, interface_id>::make(std::forward<Function>(function));
}

}  // namespace taluvex::platform::windows
