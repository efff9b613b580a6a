#include "winrt_await.h"

#include "com_apartment.h"

namespace platform::win32::winrt {

HRESULT activation_factory(const wchar_t* class_name, REFIID iid, void** factory) {
  HString name;
  HRESULT hr = name.assign(class_name);
  if (FAILED(hr)) return hr;
  hr = RoGetActivationFactory(name.get(), iid, factory);
  if (hr == CO_E_NOTINITIALIZED) {
    // Joining the apartment only matters for the retry; its own failure shows
    // as the retry's failure.
    (void)process_mta_usage();
    hr = RoGetActivationFactory(name.get(), iid, factory);
  }
  return hr;
}

HRESULT async_outcome(IInspectable* operation, bool* still_running) {
  *still_running = false;
  ComPtr<IAsyncInfo> info;
  HRESULT hr = operation->QueryInterface(kIidAsyncInfo, info.put_void());
  if (FAILED(hr)) return hr;
  AsyncStatus status = AsyncStatus::Started;
  hr = info->get_Status(&status);
  if (FAILED(hr)) return hr;
  switch (status) {
    case AsyncStatus::Started:
      *still_running = true;
      return S_OK;
    case AsyncStatus::Completed:
      return S_OK;
    case AsyncStatus::Canceled:
      return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    case AsyncStatus::Error:
      break;
  }
  HRESULT code = E_FAIL;
  if (FAILED(info->get_ErrorCode(&code))) return E_FAIL;
  return FAILED(code) ? code : E_FAIL;
}

}  // namespace platform::win32::winrt
