// Activation of runtime classes and the blocking wait for their
// asynchronous operations.
#pragma once

#include <windows.h>
#include <roapi.h>

#include <atomic>

#include "com_ptr.h"
#include "winrt_abi.h"

namespace platform::win32::winrt {

// RoGetActivationFactory for `class_name`, asking for `iid`. A thread that has
// not entered COM gets CO_E_NOTINITIALIZED: the process then joins the
// multithreaded apartment and the request is made once more.
HRESULT activation_factory(const wchar_t* class_name, REFIID iid, void** factory);

template <typename T>
HRESULT activation_factory(const wchar_t* class_name, REFIID iid, ComPtr<T>& out) {
  return activation_factory(class_name, iid, out.put_void());
}

// Signals an event when the operation it is registered on completes.
template <typename Result>
class CompletionEvent final : public IAsyncOperationCompletedHandler<Result> {
 public:
  explicit CompletionEvent(HANDLE event) : event_(event) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kIidAgileObject) ||
        IsEqualGUID(iid, AsyncIds<Result>::handler)) {
      *out = static_cast<IAsyncOperationCompletedHandler<Result>*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperation<Result>*, AsyncStatus) override {
    SetEvent(event_);
    return S_OK;
  }

 private:
  ~CompletionEvent() = default;
  std::atomic<ULONG> refs_{1};
  HANDLE event_;  // owned by the waiter, which outlives the wait
};

// The operation's final status: Started until then; the error code of a
// failed operation; ERROR_CANCELLED as an HRESULT for a cancelled one.
HRESULT async_outcome(IInspectable* operation, bool* still_running);

// Blocks the calling thread until the operation has ended (without a time
// limit), then reads its result.
template <typename Result>
HRESULT await_operation(IAsyncOperation<Result>* operation, Result* result) {
  bool running = false;
  HRESULT hr = async_outcome(operation, &running);
  if (FAILED(hr)) return hr;
  if (running) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    auto* handler = new CompletionEvent<Result>(event);
    hr = operation->put_Completed(handler);
    handler->Release();
    if (SUCCEEDED(hr)) WaitForSingleObject(event, INFINITE);
    CloseHandle(event);
    if (FAILED(hr)) return hr;
    hr = async_outcome(operation, &running);
    if (FAILED(hr)) return hr;
  }
  return operation->GetResults(result);
}

}  // namespace platform::win32::winrt
