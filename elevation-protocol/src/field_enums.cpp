#include "elevation-protocol/field_enums.h"

#include "enum_names.h"

namespace elevation {

std::string_view enum_name(InstallOperation v) {
  return name_of(v);
}
std::string_view enum_name(ServiceControlAction v) {
  return name_of(v);
}
std::string_view enum_name(WifiSecurity v) {
  return name_of(v);
}
std::string_view enum_name(ExternalStorageMode v) {
  return name_of(v);
}
std::string_view enum_name(QualifiedOperationKind v) {
  return name_of(v);
}

}  // namespace elevation
