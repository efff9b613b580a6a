// The closed word sets carried by some verb fields, and the registry operation
// of a qualified configuration. A value's JSON form is its name.
#pragma once

#include <string>
#include <string_view>

namespace elevation {

enum class InstallOperation { Install, Uninstall };
enum class ServiceControlAction { Start, Stop, Disable, Manual, Auto };
enum class WifiSecurity { Wpa2Personal, Wpa2Wpa3Personal };
enum class ExternalStorageMode { Allow, DenyWrite, DenyAll };
enum class QualifiedOperationKind { SetDword, SetString, Delete };

// The name of a value ("install", "auto", "deny_write", ...).
std::string_view enum_name(InstallOperation v);
std::string_view enum_name(ServiceControlAction v);
std::string_view enum_name(WifiSecurity v);
std::string_view enum_name(ExternalStorageMode v);
std::string_view enum_name(QualifiedOperationKind v);

// One registry change of a qualified configuration. `value` is empty when the
// request gave none; whether that suits `kind` is for the caller to judge.
struct QualifiedRegistryOperation {
  std::string subkey;
  std::string name;
  QualifiedOperationKind kind = QualifiedOperationKind::SetDword;
  std::string value;

  bool operator==(const QualifiedRegistryOperation&) const = default;
};

}  // namespace elevation
