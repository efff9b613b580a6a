// The role vocabulary of the element lists: role words by UI Automation control
// type and by Win32 window class, and which roles a caller can act on.
#pragma once

#include <cstdint>
#include <string_view>

namespace desktop {

// UI Automation property ids read by the tree walk.
inline constexpr std::int32_t kUiaBoundingRectanglePropertyId = 30001;
inline constexpr std::int32_t kUiaControlTypePropertyId = 30003;
inline constexpr std::int32_t kUiaNamePropertyId = 30005;
inline constexpr std::int32_t kUiaIsPasswordPropertyId = 30019;
inline constexpr std::int32_t kUiaIsOffscreenPropertyId = 30022;

// The role word of a UI Automation control type id; "el" for types without a
// role of their own and for unknown ids.
std::string_view role_for_control_type(std::int32_t control_type);

// The role word of a Win32 child control by its window class name (compared
// in ASCII lower case; the first matching rule wins).
std::string_view role_for_class_name(std::string_view class_name);

// True for exactly the fourteen roles a caller can act on.
bool is_actionable_role(std::string_view role);

// True for the roles that only structure a window and never reach the list.
bool is_structural_role(std::string_view role);

}  // namespace desktop
