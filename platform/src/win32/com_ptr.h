// Owners for COM and Windows Runtime resources: interface pointers, BSTRs,
// VARIANTs and HSTRINGs, each released exactly once by its owner.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>
#include <winstring.h>

#include <string>
#include <string_view>
#include <utility>

namespace platform::win32 {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over one reference the caller already holds.
  explicit ComPtr(T* p) : p_(p) {}
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr& operator=(const ComPtr& o) {
    if (this != &o) {
      if (o.p_ != nullptr) o.p_->AddRef();
      reset();
      p_ = o.p_;
    }
    return *this;
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  // For out-parameters: drops what is held and hands out the slot.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  // QueryInterface for `iid`; empty when the object does not offer it.
  template <typename U>
  ComPtr<U> query(REFIID iid, HRESULT* hr_out = nullptr) const {
    ComPtr<U> out;
    HRESULT hr = E_POINTER;
    if (p_ != nullptr) hr = p_->QueryInterface(iid, out.put_void());
    if (FAILED(hr)) out.reset();
    if (hr_out != nullptr) *hr_out = hr;
    return out;
  }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::wstring_view s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  BSTR get() const { return b_; }
  BSTR* put() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  std::wstring_view view() const {
    return b_ == nullptr ? std::wstring_view() : std::wstring_view(b_, SysStringLen(b_));
  }

 private:
  BSTR b_ = nullptr;
};

class Variant {
 public:
  Variant() { VariantInit(&v_); }
  ~Variant() { VariantClear(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  VARIANT& get() { return v_; }
  VARIANT* put() {
    VariantClear(&v_);
    return &v_;
  }

 private:
  VARIANT v_;
};

class HString {
 public:
  HString() = default;
  ~HString() { WindowsDeleteString(h_); }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;

  HRESULT assign(std::wstring_view s) {
    WindowsDeleteString(std::exchange(h_, nullptr));
    return WindowsCreateString(s.data(), static_cast<UINT32>(s.size()), &h_);
  }
  HSTRING get() const { return h_; }
  HSTRING* put() {
    WindowsDeleteString(std::exchange(h_, nullptr));
    return &h_;
  }
  std::wstring_view view() const {
    UINT32 n = 0;
    const wchar_t* p = WindowsGetStringRawBuffer(h_, &n);
    return p == nullptr ? std::wstring_view() : std::wstring_view(p, n);
  }

 private:
  HSTRING h_ = nullptr;
};

}  // namespace platform::win32
