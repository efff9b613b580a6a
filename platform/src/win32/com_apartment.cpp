#include "com_apartment.h"

#include <objbase.h>

namespace platform::win32 {

HRESULT process_mta_usage() {
  static const HRESULT outcome = [] {
    CO_MTA_USAGE_COOKIE cookie = nullptr;
    return CoIncrementMTAUsage(&cookie);
  }();
  return outcome;
}

}  // namespace platform::win32
