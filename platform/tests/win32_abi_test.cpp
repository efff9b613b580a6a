// The hand-declared COM and runtime interfaces against the toolchain's own
// headers where those declare the same thing: interface ids, the vtable slot
// of every method, record layouts and enumeration values. A wrong slot calls
// another method than meant, which no compiler notices.
//
// The ids of parameterized runtime interfaces are derived from their type
// signature; the derivation is first checked against ids the toolchain ships
// and then used for every id declared here. The toolchain's
// windows.foundation.h, which declares IAsyncOperation<boolean> and its
// handler, does not compile as C++ with GCC (it typedefs an enum before
// declaring it), so their two ids are quoted here. (Its IVectorView<HSTRING>
// id does not follow the rule, so it cannot serve as a check.)
#include <gtest/gtest.h>

#include <windows.h>
#include <activation.h>
#include <asyncinfo.h>
#include <inspectable.h>
#include <uiautomationclient.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/uia.h"
#include "win32/uia_abi.h"
#include "win32/winrt_abi.h"

namespace {

namespace ours = platform::win32::winrt;

// The vtable slot of a virtual method: GCC's member function pointer holds
// one more than the method's byte offset in the vtable.
template <typename C, typename M>
std::ptrdiff_t slot(M C::*method) {
  struct Raw {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } raw{};
  static_assert(sizeof(method) == sizeof(raw));
  std::memcpy(&raw, &method, sizeof(raw));
  EXPECT_EQ(raw.ptr & 1, 1u) << "not a virtual method";
  return static_cast<std::ptrdiff_t>((raw.ptr - 1) / sizeof(void*));
}

std::string guid_text(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof(buf), "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned long>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buf;
}

// SHA-1 (FIPS 180-4), enough for the name-based ids below.
std::array<std::uint8_t, 20> sha1(std::string_view data) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string m(data);
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  m.push_back(static_cast<char>(0x80));
  while (m.size() % 64 != 56) m.push_back('\0');
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<char>((bits >> (i * 8)) & 0xFF));
  auto rol = [](std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
  for (std::size_t off = 0; off < m.size(); off += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = (std::uint32_t(std::uint8_t(m[off + i * 4])) << 24) | (std::uint32_t(std::uint8_t(m[off + i * 4 + 1])) << 16) |
             (std::uint32_t(std::uint8_t(m[off + i * 4 + 2])) << 8) | std::uint32_t(std::uint8_t(m[off + i * 4 + 3]));
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
      else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
      else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      else f = b ^ c ^ d, k = 0xCA62C1D6;
      const std::uint32_t t = rol(a, 5) + f + e + k + w[i];
      e = d, d = c, c = rol(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::array<std::uint8_t, 20> out{};
  for (int i = 0; i < 20; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

// The runtime's id of a parameterized interface: a name-based (version 5)
// UUID of the signature in the namespace 11f47ad5-7b73-42c0-abae-878b1e16adee.
std::string pinterface_id(std::string_view signature) {
  static constexpr std::uint8_t ns[16] = {0x11, 0xf4, 0x7a, 0xd5, 0x7b, 0x73, 0x42, 0xc0,
                                          0xab, 0xae, 0x87, 0x8b, 0x1e, 0x16, 0xad, 0xee};
  auto digest = sha1(std::string(reinterpret_cast<const char*>(ns), 16) + std::string(signature));
  digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x50);
  digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
  GUID g{};
  g.Data1 = (std::uint32_t(digest[0]) << 24) | (std::uint32_t(digest[1]) << 16) | (std::uint32_t(digest[2]) << 8) |
            digest[3];
  g.Data2 = static_cast<std::uint16_t>((digest[4] << 8) | digest[5]);
  g.Data3 = static_cast<std::uint16_t>((digest[6] << 8) | digest[7]);
  std::memcpy(g.Data4, &digest[8], 8);
  return guid_text(g);
}

constexpr std::string_view kAsyncOperation = "{9fc2b0bb-e446-44e2-aa61-9cab8f636af2}";
constexpr std::string_view kCompletedHandler = "{fcdcf02c-e5d8-4478-915a-4d90b74b83a5}";
constexpr std::string_view kVectorView = "{bbe1fa4c-b0e3-4583-baef-1f1b2e483e56}";

// From the toolchain's windows.foundation.h.
constexpr std::string_view kToolAsyncOperationBoolean = "cdb5efb3-5788-509d-9be1-71ccb8a3362a";
constexpr std::string_view kToolCompletedHandlerBoolean = "c1d3d1a2-ae17-5a5f-b5a2-bdcc8844889a";

std::string pinterface(std::string_view generic, std::string_view argument) {
  return "pinterface(" + std::string(generic) + ";" + std::string(argument) + ")";
}

TEST(Win32Abi, SignatureDerivedIdsMatchTheToolchainsAndEveryDeclaredOne) {
  // The derivation itself, against ids the toolchain ships.
  EXPECT_EQ(pinterface_id(pinterface(kAsyncOperation, "b1")), kToolAsyncOperationBoolean);
  EXPECT_EQ(pinterface_id(pinterface(kCompletedHandler, "b1")), kToolCompletedHandlerBoolean);

  const std::string decoder = "rc(Windows.Graphics.Imaging.BitmapDecoder;{acef22ba-1d74-4c91-9dfc-9620745233e6})";
  const std::string bitmap = "rc(Windows.Graphics.Imaging.SoftwareBitmap;{689e0708-7eef-483f-963f-da938818e073})";
  const std::string result = "rc(Windows.Media.Ocr.OcrResult;{9bd235b2-175b-3d6a-92e2-388c206e2f63})";
  const std::string line = "rc(Windows.Media.Ocr.OcrLine;{0043a16f-e31f-3a24-899c-d444bd088124})";
  const std::string word = "rc(Windows.Media.Ocr.OcrWord;{3c2a477a-5cd9-3525-ba2a-23d1e0a68a1d})";
  struct Case {
    const GUID& declared;
    std::string signature;
  };
  const Case cases[] = {
      {ours::kIidAsyncOperationUInt32, pinterface(kAsyncOperation, "u4")},
      {ours::kIidCompletedHandlerUInt32, pinterface(kCompletedHandler, "u4")},
      {ours::kIidAsyncOperationBitmapDecoder, pinterface(kAsyncOperation, decoder)},
      {ours::kIidCompletedHandlerBitmapDecoder, pinterface(kCompletedHandler, decoder)},
      {ours::kIidAsyncOperationSoftwareBitmap, pinterface(kAsyncOperation, bitmap)},
      {ours::kIidCompletedHandlerSoftwareBitmap, pinterface(kCompletedHandler, bitmap)},
      {ours::kIidAsyncOperationOcrResult, pinterface(kAsyncOperation, result)},
      {ours::kIidCompletedHandlerOcrResult, pinterface(kCompletedHandler, result)},
      {ours::kIidVectorViewOcrLine, pinterface(kVectorView, line)},
      {ours::kIidVectorViewOcrWord, pinterface(kVectorView, word)},
  };
  for (const Case& c : cases) EXPECT_EQ(guid_text(c.declared), pinterface_id(c.signature)) << c.signature;
}

TEST(Win32Abi, RuntimeBasicsMatchTheToolchainsDeclarations) {
  EXPECT_TRUE(IsEqualGUID(ours::kIidActivationFactory, __uuidof(::IActivationFactory)));
  EXPECT_TRUE(IsEqualGUID(ours::kIidAsyncInfo, __uuidof(::IAsyncInfo)));

  // IUnknown (3) and IInspectable (3) come first everywhere.
  EXPECT_EQ(slot(&ours::IActivationFactory::ActivateInstance), 6);
  EXPECT_EQ(slot(&ours::IActivationFactory::ActivateInstance), slot(&::IActivationFactory::ActivateInstance));

  EXPECT_EQ(slot(&ours::IAsyncInfo::slot_get_Id), slot(&::IAsyncInfo::get_Id));
  EXPECT_EQ(slot(&ours::IAsyncInfo::get_Status), slot(&::IAsyncInfo::get_Status));
  EXPECT_EQ(slot(&ours::IAsyncInfo::get_ErrorCode), slot(&::IAsyncInfo::get_ErrorCode));
  EXPECT_EQ(slot(&ours::IAsyncInfo::slot_Cancel), slot(&::IAsyncInfo::Cancel));
  EXPECT_EQ(slot(&ours::IAsyncInfo::slot_Close), slot(&::IAsyncInfo::Close));
  EXPECT_EQ(static_cast<int>(ours::AsyncStatus::Started), static_cast<int>(::Started));
  EXPECT_EQ(static_cast<int>(ours::AsyncStatus::Completed), static_cast<int>(::Completed));
  EXPECT_EQ(static_cast<int>(ours::AsyncStatus::Canceled), static_cast<int>(::Canceled));
  EXPECT_EQ(static_cast<int>(ours::AsyncStatus::Error), static_cast<int>(::Error));

}

TEST(Win32Abi, UiAutomationIdsMatchTheToolchainsConstants) {
  EXPECT_EQ(platform::kUiaBoundingRectangleProperty, UIA_BoundingRectanglePropertyId);
  EXPECT_EQ(platform::kUiaControlTypeProperty, UIA_ControlTypePropertyId);
  EXPECT_EQ(platform::kUiaNameProperty, UIA_NamePropertyId);
  EXPECT_EQ(platform::kUiaHasKeyboardFocusProperty, UIA_HasKeyboardFocusPropertyId);
  EXPECT_EQ(platform::kUiaIsEnabledProperty, UIA_IsEnabledPropertyId);
  EXPECT_EQ(platform::kUiaIsPasswordProperty, UIA_IsPasswordPropertyId);
  EXPECT_EQ(platform::kUiaNativeWindowHandleProperty, UIA_NativeWindowHandlePropertyId);
  EXPECT_EQ(platform::kUiaIsOffscreenProperty, UIA_IsOffscreenPropertyId);
  EXPECT_EQ(static_cast<int>(platform::UiaPattern::Invoke), UIA_InvokePatternId);
  EXPECT_EQ(static_cast<int>(platform::UiaPattern::Value), UIA_ValuePatternId);
  EXPECT_EQ(static_cast<int>(platform::UiaPattern::ExpandCollapse), UIA_ExpandCollapsePatternId);
  EXPECT_EQ(static_cast<int>(platform::UiaPattern::SelectionItem), UIA_SelectionItemPatternId);
  EXPECT_EQ(static_cast<int>(platform::UiaPattern::Toggle), UIA_TogglePatternId);
  EXPECT_EQ(static_cast<int>(platform::UiaPattern::ScrollItem), UIA_ScrollItemPatternId);
}

}  // namespace
