/*
 * Supplies the result codes, id constants, entry points and two COM pattern interfaces that
 * provider code needs to answer UI Automation. Nothing is implemented here: the entry points must
 * be resolved when linking, and a provider class has to implement the interfaces. The interfaces,
 * their ids and the toggle enum have their own namespace, while the constants and calls are
 * global.
 */
#pragma once

// UI Automation's provider-side declarations that MinGW-w64's headers do not
// carry in a form C++ takes: the range-value and toggle pattern interfaces,
// and the calls of uiautomationcore.dll with their constants (MinGW-w64's
// uiautomationcoreapi.h names a parameter `new`). Windows builds only.

#include <ole2.h>
#include <uiautomationclient.h>
#include <uiautomationcore.h>
#include <windows.h>

// The literal is too large for a signed 32-bit integer, so the cast is needed; it gives a negative
// HRESULT, which FAILED() recognises.
inline constexpr HRESULT UIA_E_ELEMENTNOTENABLED = HRESULT(0x80040200);
inline constexpr HRESULT UIA_E_ELEMENTNOTAVAILABLE = HRESULT(0x80040201);
inline constexpr HRESULT UIA_E_INVALIDOPERATION = HRESULT(0x80131509);
// Leads a fragment's runtime id, telling UI Automation to prefix its own id for the host window.
inline constexpr int UiaAppendRuntimeId = 3;
// Arrives as the lParam of WM_GETOBJECT; being negative, it has to be compared as a signed 32-bit
// value.
inline constexpr int UiaRootObjectId = -25;

extern "C" {
BOOL WINAPI UiaClientsAreListening(void);
HRESULT WINAPI UiaDisconnectProvider(IRawElementProviderSimple* provider);
HRESULT WINAPI UiaHostProviderFromHwnd(HWND window, IRawElementProviderSimple** provider);
HRESULT WINAPI UiaRaiseAutomationEvent(IRawElementProviderSimple* provider, EVENTID event);
HRESULT WINAPI UiaRaiseAutomationPropertyChangedEvent(IRawElementProviderSimple* provider, PROPERTYID property,
                                                      VARIANT old_value, VARIANT new_value);
LRESULT WINAPI UiaReturnRawElementProvider(HWND window, WPARAM wparam, LPARAM lparam,
                                           IRawElementProviderSimple* provider);
}

namespace talvo::gui::uia::com {

enum ToggleState { ToggleState_Off = 0, ToggleState_On = 1, ToggleState_Indeterminate = 2 };

// Clients call through the vtable, so the order and signatures of these methods are a binary
// contract and must not be rearranged, even though maximum comes before minimum.
struct IRangeValueProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetValue(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Value(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* read_only) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Maximum(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Minimum(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LargeChange(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SmallChange(double* value) = 0;
};

struct IToggleProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ToggleState(ToggleState* state) = 0;
};

// The interfaces carry no uuid of their own here, so a QueryInterface has to compare with these
// constants.
inline constexpr GUID k_iid_range_value_provider = {
    0x36dc7aef, 0x33e6, 0x4691, {0xaf, 0xe1, 0x2b, 0xe7, 0x27, 0x4b, 0x3d, 0x33}};
inline constexpr GUID k_iid_toggle_provider = {
    0x56d00bd0, 0xc4f4, 0x433c, {0xa8, 0x36, 0x1a, 0x52, 0xa5, 0x7e, 0x08, 0x92}};

}  // namespace talvo::gui::uia::com
