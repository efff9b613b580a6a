// Names of the field enumerations in declaration order: the JSON form of each
// value and the order of the reader's "expected" list.
#pragma once

#include <array>
#include <string_view>

#include "elevation-protocol/field_enums.h"

namespace elevation {

template <typename E>
struct EnumNames;

template <>
struct EnumNames<InstallOperation> {
  static constexpr std::array<std::string_view, 2> names = {"install", "uninstall"};
};
template <>
struct EnumNames<ServiceControlAction> {
  static constexpr std::array<std::string_view, 5> names = {"start", "stop", "disable", "manual", "auto"};
};
template <>
struct EnumNames<WifiSecurity> {
  static constexpr std::array<std::string_view, 2> names = {"wpa2_personal", "wpa2_wpa3_personal"};
};
template <>
struct EnumNames<ExternalStorageMode> {
  static constexpr std::array<std::string_view, 3> names = {"allow", "deny_write", "deny_all"};
};
template <>
struct EnumNames<QualifiedOperationKind> {
  static constexpr std::array<std::string_view, 3> names = {"set_dword", "set_string", "delete"};
};

template <typename E>
std::string_view name_of(E v) {
  return EnumNames<E>::names[static_cast<std::size_t>(v)];
}

}  // namespace elevation
