// The UI Automation client interfaces this component calls, declared from
// their documented interface ids and method order. The toolchain's own
// UI Automation client header carries only the constants, not the
// interfaces. Methods this component never calls keep their vtable slot
// under a reserved name (slot_<DocumentedName>) without a parameter list;
// they must never be called.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

namespace platform::win32::uia {

using PropertyId = int;
using PatternId = int;
using ControlTypeId = int;
using UiaHwnd = void*;

inline constexpr GUID kClsidCUIAutomation = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
inline constexpr GUID kClsidCUIAutomation8 = {0xe22ad333, 0xb25f, 0x460c, {0x83, 0xd0, 0x05, 0x81, 0x10, 0x73, 0x95, 0xc9}};
inline constexpr GUID kIidIUIAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
inline constexpr GUID kIidIUIAutomation2 = {0x34723aff, 0x0c9d, 0x49d0, {0x98, 0x96, 0x7a, 0xb5, 0x2d, 0xf8, 0xcd, 0x8a}};
inline constexpr GUID kIidIUIAutomationElement = {0xd22108aa, 0x8ac5, 0x49a5, {0x83, 0x7b, 0x37, 0xbb, 0xb3, 0xd7, 0x59, 0x1e}};
inline constexpr GUID kIidInvokePattern = {0xfb377fbe, 0x8ea6, 0x46d5, {0x9c, 0x73, 0x64, 0x99, 0x64, 0x2d, 0x30, 0x59}};
inline constexpr GUID kIidSelectionItemPattern = {0xa8efa66a, 0x0fda, 0x421a, {0x91, 0x94, 0x38, 0x02, 0x1f, 0x35, 0x78, 0xea}};
inline constexpr GUID kIidExpandCollapsePattern = {0x619be086, 0x1f4e, 0x4ee4, {0xba, 0xfa, 0x21, 0x01, 0x28, 0x73, 0x87, 0x30}};
inline constexpr GUID kIidTogglePattern = {0x94cf8058, 0x9b8d, 0x4ab9, {0x8b, 0xfd, 0x4c, 0xd0, 0xa3, 0x3c, 0x8c, 0x70}};
inline constexpr GUID kIidValuePattern = {0xa94cd8b1, 0x0844, 0x4cd6, {0x9d, 0x2d, 0x64, 0x05, 0x37, 0xab, 0x39, 0xe9}};
inline constexpr GUID kIidScrollItemPattern = {0xb488300f, 0xd015, 0x4f19, {0x9c, 0x29, 0xbb, 0x59, 0x5e, 0x36, 0x45, 0xef}};

enum TreeScope : int {
  TreeScope_Element = 0x1,
  TreeScope_Children = 0x2,
  TreeScope_Descendants = 0x4,
  TreeScope_Subtree = TreeScope_Element | TreeScope_Children | TreeScope_Descendants,
};

#define KX_UIA_SLOT(name) virtual HRESULT STDMETHODCALLTYPE slot_##name() = 0

struct IUIAutomationCondition : IUnknown {};

struct IUIAutomationCacheRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddProperty(PropertyId property) = 0;
  KX_UIA_SLOT(AddPattern);
  KX_UIA_SLOT(Clone);
  KX_UIA_SLOT(get_TreeScope);
  KX_UIA_SLOT(put_TreeScope);
  KX_UIA_SLOT(get_TreeFilter);
  KX_UIA_SLOT(put_TreeFilter);
  KX_UIA_SLOT(get_AutomationElementMode);
  KX_UIA_SLOT(put_AutomationElementMode);
};

struct IUIAutomationElementArray;

struct IUIAutomationElement : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
  KX_UIA_SLOT(GetRuntimeId);
  virtual HRESULT STDMETHODCALLTYPE FindFirst(TreeScope scope, IUIAutomationCondition* condition,
                                              IUIAutomationElement** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAll(TreeScope scope, IUIAutomationCondition* condition,
                                            IUIAutomationElementArray** found) = 0;
  KX_UIA_SLOT(FindFirstBuildCache);
  virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(TreeScope scope, IUIAutomationCondition* condition,
                                                      IUIAutomationCacheRequest* cache_request,
                                                      IUIAutomationElementArray** found) = 0;
  KX_UIA_SLOT(BuildUpdatedCache);
  KX_UIA_SLOT(GetCurrentPropertyValue);
  KX_UIA_SLOT(GetCurrentPropertyValueEx);
  KX_UIA_SLOT(GetCachedPropertyValue);
  KX_UIA_SLOT(GetCachedPropertyValueEx);
  KX_UIA_SLOT(GetCurrentPatternAs);
  KX_UIA_SLOT(GetCachedPatternAs);
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(PatternId pattern, IUnknown** pattern_object) = 0;
  KX_UIA_SLOT(GetCachedPattern);
  KX_UIA_SLOT(GetCachedParent);
  KX_UIA_SLOT(GetCachedChildren);
  KX_UIA_SLOT(get_CurrentProcessId);
  virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(ControlTypeId* value) = 0;
  KX_UIA_SLOT(get_CurrentLocalizedControlType);
  virtual HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR* value) = 0;
  KX_UIA_SLOT(get_CurrentAcceleratorKey);
  KX_UIA_SLOT(get_CurrentAccessKey);
  virtual HRESULT STDMETHODCALLTYPE get_CurrentHasKeyboardFocus(BOOL* value) = 0;
  KX_UIA_SLOT(get_CurrentIsKeyboardFocusable);
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL* value) = 0;
  KX_UIA_SLOT(get_CurrentAutomationId);
  KX_UIA_SLOT(get_CurrentClassName);
  KX_UIA_SLOT(get_CurrentHelpText);
  KX_UIA_SLOT(get_CurrentCulture);
  KX_UIA_SLOT(get_CurrentIsControlElement);
  KX_UIA_SLOT(get_CurrentIsContentElement);
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsPassword(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentNativeWindowHandle(UiaHwnd* value) = 0;
  KX_UIA_SLOT(get_CurrentItemType);
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsOffscreen(BOOL* value) = 0;
  KX_UIA_SLOT(get_CurrentOrientation);
  KX_UIA_SLOT(get_CurrentFrameworkId);
  KX_UIA_SLOT(get_CurrentIsRequiredForForm);
  KX_UIA_SLOT(get_CurrentItemStatus);
  virtual HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle(RECT* value) = 0;
  KX_UIA_SLOT(get_CurrentLabeledBy);
  KX_UIA_SLOT(get_CurrentAriaRole);
  KX_UIA_SLOT(get_CurrentAriaProperties);
  KX_UIA_SLOT(get_CurrentIsDataValidForForm);
  KX_UIA_SLOT(get_CurrentControllerFor);
  KX_UIA_SLOT(get_CurrentDescribedBy);
  KX_UIA_SLOT(get_CurrentFlowsTo);
  KX_UIA_SLOT(get_CurrentProviderDescription);
  KX_UIA_SLOT(get_CachedProcessId);
  virtual HRESULT STDMETHODCALLTYPE get_CachedControlType(ControlTypeId* value) = 0;
  KX_UIA_SLOT(get_CachedLocalizedControlType);
  virtual HRESULT STDMETHODCALLTYPE get_CachedName(BSTR* value) = 0;
  KX_UIA_SLOT(get_CachedAcceleratorKey);
  KX_UIA_SLOT(get_CachedAccessKey);
  KX_UIA_SLOT(get_CachedHasKeyboardFocus);
  KX_UIA_SLOT(get_CachedIsKeyboardFocusable);
  KX_UIA_SLOT(get_CachedIsEnabled);
  KX_UIA_SLOT(get_CachedAutomationId);
  KX_UIA_SLOT(get_CachedClassName);
  KX_UIA_SLOT(get_CachedHelpText);
  KX_UIA_SLOT(get_CachedCulture);
  KX_UIA_SLOT(get_CachedIsControlElement);
  KX_UIA_SLOT(get_CachedIsContentElement);
  virtual HRESULT STDMETHODCALLTYPE get_CachedIsPassword(BOOL* value) = 0;
  KX_UIA_SLOT(get_CachedNativeWindowHandle);
  KX_UIA_SLOT(get_CachedItemType);
  KX_UIA_SLOT(get_CachedIsOffscreen);
  KX_UIA_SLOT(get_CachedOrientation);
  KX_UIA_SLOT(get_CachedFrameworkId);
  KX_UIA_SLOT(get_CachedIsRequiredForForm);
  KX_UIA_SLOT(get_CachedItemStatus);
  virtual HRESULT STDMETHODCALLTYPE get_CachedBoundingRectangle(RECT* value) = 0;
  KX_UIA_SLOT(get_CachedLabeledBy);
  KX_UIA_SLOT(get_CachedAriaRole);
  KX_UIA_SLOT(get_CachedAriaProperties);
  KX_UIA_SLOT(get_CachedIsDataValidForForm);
  KX_UIA_SLOT(get_CachedControllerFor);
  KX_UIA_SLOT(get_CachedDescribedBy);
  KX_UIA_SLOT(get_CachedFlowsTo);
  KX_UIA_SLOT(get_CachedProviderDescription);
  KX_UIA_SLOT(GetClickablePoint);
};

struct IUIAutomationElementArray : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationElement** element) = 0;
};

struct IUIAutomation : IUnknown {
  KX_UIA_SLOT(CompareElements);
  KX_UIA_SLOT(CompareRuntimeIds);
  virtual HRESULT STDMETHODCALLTYPE GetRootElement(IUIAutomationElement** root) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(UiaHwnd hwnd, IUIAutomationElement** element) = 0;
  KX_UIA_SLOT(ElementFromPoint);
  KX_UIA_SLOT(GetFocusedElement);
  KX_UIA_SLOT(GetRootElementBuildCache);
  KX_UIA_SLOT(ElementFromHandleBuildCache);
  KX_UIA_SLOT(ElementFromPointBuildCache);
  KX_UIA_SLOT(GetFocusedElementBuildCache);
  KX_UIA_SLOT(CreateTreeWalker);
  KX_UIA_SLOT(get_ControlViewWalker);
  KX_UIA_SLOT(get_ContentViewWalker);
  KX_UIA_SLOT(get_RawViewWalker);
  KX_UIA_SLOT(get_RawViewCondition);
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewCondition(IUIAutomationCondition** condition) = 0;
  KX_UIA_SLOT(get_ContentViewCondition);
  virtual HRESULT STDMETHODCALLTYPE CreateCacheRequest(IUIAutomationCacheRequest** cache_request) = 0;
  KX_UIA_SLOT(CreateTrueCondition);
  KX_UIA_SLOT(CreateFalseCondition);
  virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition(PropertyId property, VARIANT value,
                                                            IUIAutomationCondition** condition) = 0;
  KX_UIA_SLOT(CreatePropertyConditionEx);
  virtual HRESULT STDMETHODCALLTYPE CreateAndCondition(IUIAutomationCondition* first, IUIAutomationCondition* second,
                                                       IUIAutomationCondition** condition) = 0;
  KX_UIA_SLOT(CreateAndConditionFromArray);
  KX_UIA_SLOT(CreateAndConditionFromNativeArray);
  KX_UIA_SLOT(CreateOrCondition);
  KX_UIA_SLOT(CreateOrConditionFromArray);
  KX_UIA_SLOT(CreateOrConditionFromNativeArray);
  KX_UIA_SLOT(CreateNotCondition);
  KX_UIA_SLOT(AddAutomationEventHandler);
  KX_UIA_SLOT(RemoveAutomationEventHandler);
  KX_UIA_SLOT(AddPropertyChangedEventHandlerNativeArray);
  KX_UIA_SLOT(AddPropertyChangedEventHandler);
  KX_UIA_SLOT(RemovePropertyChangedEventHandler);
  KX_UIA_SLOT(AddStructureChangedEventHandler);
  KX_UIA_SLOT(RemoveStructureChangedEventHandler);
  KX_UIA_SLOT(AddFocusChangedEventHandler);
  KX_UIA_SLOT(RemoveFocusChangedEventHandler);
  KX_UIA_SLOT(RemoveAllEventHandlers);
  KX_UIA_SLOT(IntNativeArrayToSafeArray);
  KX_UIA_SLOT(IntSafeArrayToNativeArray);
  KX_UIA_SLOT(RectToVariant);
  KX_UIA_SLOT(VariantToRect);
  KX_UIA_SLOT(SafeArrayToRectNativeArray);
  KX_UIA_SLOT(CreateProxyFactoryEntry);
  KX_UIA_SLOT(get_ProxyFactoryMapping);
  KX_UIA_SLOT(GetPropertyProgrammaticName);
  KX_UIA_SLOT(GetPatternProgrammaticName);
  KX_UIA_SLOT(PollForPotentialSupportedPatterns);
  KX_UIA_SLOT(PollForPotentialSupportedProperties);
  KX_UIA_SLOT(CheckNotSupported);
  KX_UIA_SLOT(get_ReservedNotSupportedValue);
  KX_UIA_SLOT(get_ReservedMixedAttributeValue);
  KX_UIA_SLOT(ElementFromIAccessible);
  KX_UIA_SLOT(ElementFromIAccessibleBuildCache);
};

struct IUIAutomation2 : IUIAutomation {
  KX_UIA_SLOT(get_AutoSetFocus);
  KX_UIA_SLOT(put_AutoSetFocus);
  KX_UIA_SLOT(get_ConnectionTimeout);
  virtual HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(DWORD milliseconds) = 0;
  KX_UIA_SLOT(get_TransactionTimeout);
  virtual HRESULT STDMETHODCALLTYPE put_TransactionTimeout(DWORD milliseconds) = 0;
};

struct IUIAutomationInvokePattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};

struct IUIAutomationSelectionItemPattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Select() = 0;
  KX_UIA_SLOT(AddToSelection);
  KX_UIA_SLOT(RemoveFromSelection);
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsSelected(BOOL* value) = 0;
  KX_UIA_SLOT(get_CurrentSelectionContainer);
  KX_UIA_SLOT(get_CachedIsSelected);
  KX_UIA_SLOT(get_CachedSelectionContainer);
};

struct IUIAutomationExpandCollapsePattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Expand() = 0;
  virtual HRESULT STDMETHODCALLTYPE Collapse() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentExpandCollapseState(int* state) = 0;
  KX_UIA_SLOT(get_CachedExpandCollapseState);
};

struct IUIAutomationTogglePattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentToggleState(int* state) = 0;
  KX_UIA_SLOT(get_CachedToggleState);
};

struct IUIAutomationValuePattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* value) = 0;
  KX_UIA_SLOT(get_CurrentIsReadOnly);
  KX_UIA_SLOT(get_CachedValue);
  KX_UIA_SLOT(get_CachedIsReadOnly);
};

struct IUIAutomationScrollItemPattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ScrollIntoView() = 0;
};

#undef KX_UIA_SLOT

}  // namespace platform::win32::uia
