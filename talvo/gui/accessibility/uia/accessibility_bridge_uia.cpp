// The UI Automation side of the accessibility bridge. The editor's window
// answers WM_GETOBJECT with the root provider of a fragment tree: the root is
// the window (its host provider comes from the window itself), and each
// interactive widget of the last published frame is a child fragment with the
// range-value or toggle pattern where its record has a value or a selected
// state. Providers are created on demand and hold only a weak link to the
// bridge's shared state, so a client that keeps one after the editor closed
// gets UIA_E_ELEMENTNOTAVAILABLE. The providers are not marked for COM
// threading: UI Automation calls them on the window's thread. The shared state
// is still behind a mutex, so a call from any other thread is safe as well.
// Value sets, toggles and focus requests go back through the editor's request
// queue, which the GUI thread takes at its next frame the way it takes clicks.

#include <algorithm>
#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/win32/wide_text.hpp"
#include "talvo/gui/accessibility/accessibility_bridge.hpp"
#include "talvo/gui/accessibility/uia/uia_com.hpp"
#include "talvo/gui/accessibility/uia/uia_model.hpp"
#include "talvo/gui/accessibility/uia/window_provider.hpp"
#include "talvo/gui/window/win32_window.hpp"

namespace talvo::gui {

namespace {

using uia::Property;
namespace com = uia::com;

// The providers cast UI Automation's numeric ids straight to these enums and back, with no lookup
// table. The asserts keep that cast correct: a renumbered enumerator stops the build instead of
// answering for the wrong property.
static_assert(int(Property::BoundingRectangle) == UIA_BoundingRectanglePropertyId);
static_assert(int(Property::ControlType) == UIA_ControlTypePropertyId);
static_assert(int(Property::LocalizedControlType) == UIA_LocalizedControlTypePropertyId);
static_assert(int(Property::Name) == UIA_NamePropertyId);
static_assert(int(Property::HasKeyboardFocus) == UIA_HasKeyboardFocusPropertyId);
static_assert(int(Property::IsKeyboardFocusable) == UIA_IsKeyboardFocusablePropertyId);
static_assert(int(Property::IsEnabled) == UIA_IsEnabledPropertyId);
static_assert(int(Property::HelpText) == UIA_HelpTextPropertyId);
static_assert(int(Property::IsOffscreen) == UIA_IsOffscreenPropertyId);
static_assert(int(Property::IsRangeValuePatternAvailable) == UIA_IsRangeValuePatternAvailablePropertyId);
static_assert(int(Property::IsTogglePatternAvailable) == UIA_IsTogglePatternAvailablePropertyId);
static_assert(int(Property::RangeValueValue) == UIA_RangeValueValuePropertyId);
static_assert(int(Property::RangeValueIsReadOnly) == UIA_RangeValueIsReadOnlyPropertyId);
static_assert(int(Property::RangeValueMinimum) == UIA_RangeValueMinimumPropertyId);
static_assert(int(Property::RangeValueMaximum) == UIA_RangeValueMaximumPropertyId);
static_assert(int(Property::RangeValueLargeChange) == UIA_RangeValueLargeChangePropertyId);
static_assert(int(Property::RangeValueSmallChange) == UIA_RangeValueSmallChangePropertyId);
static_assert(int(Property::ToggleToggleState) == UIA_ToggleToggleStatePropertyId);
static_assert(int(uia::Pattern::RangeValue) == UIA_RangeValuePatternId);
static_assert(int(uia::Pattern::Toggle) == UIA_TogglePatternId);
static_assert(uia::k_append_runtime_id == UiaAppendRuntimeId);

// What the providers share with the bridge.
struct Shared {
    Shared(std::string name, AccessRequestQueue& queue, HWND w) : model(std::move(name)), requests(&queue), window(w) {}

    std::mutex mutex;
    uia::Model model;              // guarded by mutex
    AccessRequestQueue* requests;  // guarded by mutex; null once the bridge closed
    const HWND window;
};
using SharedLink = std::weak_ptr<Shared>;

// Runs `work(shared)` under the lock while the bridge is open. No exception
// leaves a provider.
template <typename Work>
HRESULT with_shared(const SharedLink& link, Work&& work) noexcept {
    try {
        // Holding a strong pointer keeps the state alive if the bridge goes away during the call.
        // It is declared before the lock so that the mutex is released before the state can be
        // freed.
        const std::shared_ptr<Shared> shared = link.lock();
        if (!shared) return HRESULT(UIA_E_ELEMENTNOTAVAILABLE);
        std::lock_guard lock(shared->mutex);
        // The state can outlive the closing for a moment, for instance while another call holds
        // it, so an expired link is not the only sign of a closed bridge.
        if (shared->requests == nullptr) return HRESULT(UIA_E_ELEMENTNOTAVAILABLE);
        return work(*shared);
    } catch (const std::bad_alloc&) { return E_OUTOFMEMORY; } catch (...) {
        return E_FAIL;
    }
}

// Maps the model's reason for turning a request down to the code a client sees. A disabled and a
// read-only widget give the same answer, and both a non-number and a value out of range are
// invalid arguments.
HRESULT refusal(const uia::RequestError& error) {
    using Kind = uia::RequestError::Kind;
    switch (error.kind) {
        case Kind::ElementNotAvailable: return HRESULT(UIA_E_ELEMENTNOTAVAILABLE);
        case Kind::NotEnabled:
        case Kind::ReadOnly: return HRESULT(UIA_E_ELEMENTNOTENABLED);
        case Kind::NotSupported: return HRESULT(UIA_E_INVALIDOPERATION);
        case Kind::NotANumber:
        case Kind::OutOfRange: return E_INVALIDARG;
    }
    return E_FAIL;
}

// The screen position of the client area's top left corner, carried in a ScreenRect whose size
// stays zero. Callers fetch it before they take the lock.
uia::ScreenRect client_origin(HWND window) {
    POINT p{0, 0};
    ClientToScreen(window, &p);
    return {double(p.x), double(p.y), 0, 0};
}

// The caller owns the result and frees it, here by way of VariantClear. Text that cannot be
// converted becomes an empty string, so a bad label does not fail the whole call.
BSTR to_bstr(const std::string& text) {
    const auto wide = platform::win32::to_wide(text);
    if (!wide) return SysAllocString(L"");
    return SysAllocStringLen(wide->data(), UINT(wide->size()));
}

// The order is left, top, width, height, not two corners: a widget at (100, 50) that is 300 wide
// and 40 high gives 100, 50, 300, 40. SafeArrayPutElement copies each number, so the local array
// may go away.
SAFEARRAY* double_array(const uia::ScreenRect& r) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, 4);
    if (array == nullptr) return nullptr;
    const double values[4] = {r.left, r.top, r.width, r.height};
    for (LONG i = 0; i < 4; ++i) SafeArrayPutElement(array, &i, const_cast<double*>(&values[i]));
    return array;
}

// The result may own a string or an array, so whoever receives it must clear it. An alternative
// without a branch here, or an array that could not be allocated, leaves the variant VT_EMPTY.
VARIANT to_variant(const uia::PropertyValue& value) {
    VARIANT v;
    VariantInit(&v);
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) {
                v.vt = VT_BOOL;
                // A VARIANT's true is -1, not 1, so the bool cannot be assigned directly.
                v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE;
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                v.vt = VT_I4;
                v.lVal = x;
            } else if constexpr (std::is_same_v<T, double>) {
                v.vt = VT_R8;
                v.dblVal = x;
            } else if constexpr (std::is_same_v<T, std::string>) {
                v.vt = VT_BSTR;
                v.bstrVal = to_bstr(x);
            } else if constexpr (std::is_same_v<T, uia::ScreenRect>) {
                if (SAFEARRAY* array = double_array(x)) {
                    v.vt = VT_R8 | VT_ARRAY;
                    v.parray = array;
                }
            }
        },
        value);
    return v;
}

class RootProvider;

HRESULT widget_provider(const SharedLink& link, HWND window, RootProvider* root, WidgetId id,
                        IRawElementProviderFragment** out);
HRESULT element_provider(const SharedLink& link, HWND window, RootProvider* root, uia::Element element,
                         IRawElementProviderFragment** out);

// The fragment for the window itself. It is created with one reference, which Impl holds, and
// clients add their own, so it may outlive the bridge; its calls that need the shared state then
// fail through the weak link.
class RootProvider final : public IRawElementProviderSimple,
                           public IRawElementProviderFragment,
                           public IRawElementProviderFragmentRoot {
public:
    RootProvider(SharedLink link, HWND window) : link_(std::move(link)), window_(window) {}

    IRawElementProviderSimple* simple() { return static_cast<IRawElementProviderSimple*>(this); }
    IRawElementProviderFragment* fragment() { return static_cast<IRawElementProviderFragment*>(this); }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // COM needs the same IUnknown pointer for an object every time. The class inherits
        // IUnknown by several bases, so the Simple one is picked for all such queries.
        if (iid == IID_IUnknown || iid == IID_IRawElementProviderSimple)
            *out = simple();
        else if (iid == IID_IRawElementProviderFragment)
            *out = fragment();
        else if (iid == IID_IRawElementProviderFragmentRoot)
            *out = static_cast<IRawElementProviderFragmentRoot*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        add_ref();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    // IRawElementProviderSimple
    HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
        if (options == nullptr) return E_POINTER;
        *options = ProviderOptions_ServerSideProvider;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID, IUnknown** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // Success with a null pointer tells the client that the window supports no pattern of its
        // own.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID id, VARIANT* out) override {
        if (out == nullptr) return E_POINTER;
        // Done before the lock is tried, so that a closed bridge still leaves the caller a variant
        // it can clear.
        VariantInit(out);
        return with_shared(link_, [&](Shared& s) {
            *out = to_variant(s.model.root_property(Property(id)));
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // Asked outside the lock: the system may talk to the window.
        const HRESULT open = with_shared(link_, [](Shared&) { return S_OK; });
        // On a closed bridge the client gets the not-available error instead of a host provider
        // for a window that no longer has a tree.
        return FAILED(open) ? open : UiaHostProviderFromHwnd(window_, out);
    }

    // IRawElementProviderFragment
    HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction, IRawElementProviderFragment** out) override;
    HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;  // the window's own
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* out) override {
        if (out == nullptr) return E_POINTER;
        *out = UiaRect{0, 0, 0, 0};  // the window's own
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFocus() override {
        // Moves no focus; the result only tells whether the bridge is still open.
        return with_shared(link_, [](Shared&) { return S_OK; });
    }
    HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** out) override {
        if (out == nullptr) return E_POINTER;
        *out = static_cast<IRawElementProviderFragmentRoot*>(this);
        add_ref();
        return S_OK;
    }

    // IRawElementProviderFragmentRoot
    HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double x, double y, IRawElementProviderFragment** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        const uia::ScreenRect origin = client_origin(window_);
        return with_shared(link_, [&](Shared& s) {
            // The model is asked in client coordinates. With the client area's corner at (100,
            // 50), a screen point of (130, 90) is looked up as (30, 40). A miss is a success with
            // a null result.
            const std::optional<WidgetId> hit = s.model.widget_at(x - origin.left, y - origin.top);
            return hit ? widget_provider(link_, window_, this, *hit, out) : S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return with_shared(link_, [&](Shared& s) {
            const std::optional<WidgetId> focused = s.model.focused();
            return focused ? widget_provider(link_, window_, this, *focused, out) : S_OK;
        });
    }

private:
    // Private, so the object can only live on the heap and end through `release`.
    ~RootProvider() = default;
    ULONG add_ref() { return ++count_; }
    ULONG release() {
        // The count is copied out first because `this` and its members are gone after the delete.
        const ULONG left = --count_;
        if (left == 0) delete this;
        return left;
    }

    std::atomic<ULONG> count_{1};
    const SharedLink link_;
    const HWND window_;
};

// Stands for a widget id, not for a record: each property or pattern call finds the id again in
// the last published frame. A provider thus follows its widget from frame to frame, and answers
// not available while the widget is absent. Several may exist for one widget at a time, since each
// request makes a new one.
class WidgetProvider final : public IRawElementProviderSimple,
                             public IRawElementProviderFragment,
                             public com::IRangeValueProvider,
                             public com::IToggleProvider {
public:
    WidgetProvider(SharedLink link, HWND window, RootProvider* root, WidgetId id)
        : link_(std::move(link)), window_(window), root_(root), id_(id) {
        // `root_` is a plain pointer, so this reference is what keeps the root alive for as long
        // as any of its widgets; the destructor gives it back.
        root_->AddRef();
    }

    IRawElementProviderSimple* simple() { return static_cast<IRawElementProviderSimple*>(this); }
    IRawElementProviderFragment* fragment() { return static_cast<IRawElementProviderFragment*>(this); }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // The pattern interfaces are handed out here whatever the widget is. GetPatternProvider is
        // where support is checked, and the pattern methods that read a state check the record
        // again.
        if (iid == IID_IUnknown || iid == IID_IRawElementProviderSimple)
            *out = simple();
        else if (iid == IID_IRawElementProviderFragment)
            *out = fragment();
        else if (iid == com::k_iid_range_value_provider)
            *out = static_cast<com::IRangeValueProvider*>(this);
        else if (iid == com::k_iid_toggle_provider)
            *out = static_cast<com::IToggleProvider*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        add_ref();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    // IRawElementProviderSimple
    HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
        if (options == nullptr) return E_POINTER;
        *options = ProviderOptions_ServerSideProvider;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // Support is judged from the current record, so the answer can change between frames if a
        // widget gains or loses its value or selected state.
        return with_record([&](Shared&, const AccessRecord& r) {
            if (pattern == UIA_RangeValuePatternId && uia::Model::supports(r, uia::Pattern::RangeValue))
                *out = static_cast<com::IRangeValueProvider*>(this);
            else if (pattern == UIA_TogglePatternId && uia::Model::supports(r, uia::Pattern::Toggle))
                *out = static_cast<com::IToggleProvider*>(this);
            // The pointer was stored without a reference, so one is added only when a pattern
            // matched. Otherwise the client gets success and null.
            if (*out != nullptr) add_ref();
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID id, VARIANT* out) override {
        if (out == nullptr) return E_POINTER;
        VariantInit(out);
        const uia::ScreenRect origin = client_origin(window_);
        return with_record([&](Shared& s, const AccessRecord& r) {
            *out = to_variant(s.model.property(r, Property(id), origin));
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // Null because a widget has no window of its own; only the root is tied to one.
        return S_OK;
    }

    // IRawElementProviderFragment
    HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction, IRawElementProviderFragment** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return with_shared(link_, [&](Shared& s) {
            // Two levels of optional are at work: an empty outer one means there is nothing in
            // that direction, and an empty Element inside it means the root.
            const auto to = s.model.navigate(id_, uia::Direction(direction));
            return to ? element_provider(link_, window_, root_, *to, out) : S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // The id depends only on `id_`; the record is looked up just so that a widget no longer in
        // the frame fails instead of returning an id.
        return with_record([&](Shared&, const AccessRecord&) {
            const auto id = uia::Model::runtime_id(id_);
            // Clients compare these numbers to tell that two separately created providers stand
            // for the same widget.
            SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, ULONG(id.size()));
            if (array == nullptr) return E_OUTOFMEMORY;
            for (LONG i = 0; i < LONG(id.size()); ++i)
                SafeArrayPutElement(array, &i, const_cast<std::int32_t*>(&id[i]));
            *out = array;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* out) override {
        if (out == nullptr) return E_POINTER;
        *out = UiaRect{0, 0, 0, 0};
        const uia::ScreenRect origin = client_origin(window_);
        return with_record([&](Shared& s, const AccessRecord& r) {
            // Read through the same property as GetPropertyValue, so both ways of asking agree. If
            // the model gives no rectangle, the zeros set above stay.
            const uia::PropertyValue value = s.model.property(r, Property::BoundingRectangle, origin);
            if (const auto* rect = std::get_if<uia::ScreenRect>(&value))
                *out = UiaRect{rect->left, rect->top, rect->width, rect->height};
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFocus() override {
        // The lock is released before ::SetFocus below, which sends messages to window procedures
        // before it returns. That call is limited to the window's own thread because Windows moves
        // the focus only for windows of the calling thread's message queue.
        const HRESULT result = with_shared(link_, [&](Shared& s) { return ask(s, s.model.focus(id_)); });
        // The window takes the keyboard focus too, as a click gives it.
        if (SUCCEEDED(result) && GetWindowThreadProcessId(window_, nullptr) == GetCurrentThreadId())
            ::SetFocus(window_);
        return result;
    }
    // Needs no shared state: the root is kept alive by this provider, so the call works even after
    // the bridge closed. QueryInterface adds the caller's reference.
    HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** out) override {
        if (out == nullptr) return E_POINTER;
        return root_->QueryInterface(IID_IRawElementProviderFragmentRoot, reinterpret_cast<void**>(out));
    }

    // IRangeValueProvider
    HRESULT STDMETHODCALLTYPE SetValue(double value) override {
        // Success means the request was queued, not that the value has changed. The editor applies
        // it in a later frame, and get_Value shows it once that frame is published.
        return with_shared(link_, [&](Shared& s) { return ask(s, s.model.set_value(id_, value)); });
    }
    HRESULT STDMETHODCALLTYPE get_Value(double* out) override { return range_field(out, &uia::RangeValue::value); }
    HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* out) override {
        if (out == nullptr) return E_POINTER;
        return with_range([&](const uia::RangeValue& range) { *out = range.read_only ? TRUE : FALSE; });
    }
    HRESULT STDMETHODCALLTYPE get_Maximum(double* out) override { return range_field(out, &uia::RangeValue::maximum); }
    HRESULT STDMETHODCALLTYPE get_Minimum(double* out) override { return range_field(out, &uia::RangeValue::minimum); }
    HRESULT STDMETHODCALLTYPE get_LargeChange(double* out) override {
        return range_field(out, &uia::RangeValue::large_change);
    }
    HRESULT STDMETHODCALLTYPE get_SmallChange(double* out) override {
        return range_field(out, &uia::RangeValue::small_change);
    }

    // IToggleProvider
    HRESULT STDMETHODCALLTYPE Toggle() override {
        return with_shared(link_, [&](Shared& s) { return ask(s, s.model.toggle(id_)); });
    }
    HRESULT STDMETHODCALLTYPE get_ToggleState(com::ToggleState* out) override {
        if (out == nullptr) return E_POINTER;
        return with_record([&](Shared&, const AccessRecord& r) {
            const auto state = uia::Model::toggle_state(r);
            // The cast makes both returns of the lambda an HRESULT; the bare macro has another
            // type, and the deduction of the return type would fail.
            if (!state) return HRESULT(UIA_E_INVALIDOPERATION);
            *out = *state == uia::ToggleState::On ? com::ToggleState_On : com::ToggleState_Off;
            return S_OK;
        });
    }

private:
    ~WidgetProvider() { root_->Release(); }
    ULONG add_ref() { return ++count_; }
    ULONG release() {
        const ULONG left = --count_;
        if (left == 0) delete this;
        return left;
    }

    // Runs `work(shared, record)` while this widget is in the last frame.
    template <typename Work>
    HRESULT with_record(Work&& work) {
        // The record pointer points into the model, so it is good only inside `work`, while the
        // lock is held. It must not be kept.
        return with_shared(link_, [&](Shared& s) {
            const AccessRecord* r = s.model.find(id_);
            return r ? work(s, *r) : HRESULT(UIA_E_ELEMENTNOTAVAILABLE);
        });
    }
    // Adds one more condition to `with_record`: a widget that is present but has no range gives an
    // invalid-operation error, and `read` is not run.
    template <typename Read>
    HRESULT with_range(Read&& read) {
        return with_record([&](Shared&, const AccessRecord& r) {
            const auto range = uia::Model::range_value(r);
            if (!range) return HRESULT(UIA_E_INVALIDOPERATION);
            read(*range);
            return S_OK;
        });
    }
    // One body for all the numeric getters; the member pointer says which field to copy. The
    // output is written only on success.
    HRESULT range_field(double* out, double uia::RangeValue::*field) {
        if (out == nullptr) return E_POINTER;
        return with_range([&](const uia::RangeValue& range) { *out = range.*field; });
    }
    // Must be called inside `with_shared`, which guards the queue and has checked that the pointer
    // is not null. A refused request never reaches the queue.
    static HRESULT ask(Shared& s, const std::expected<AccessRequest, uia::RequestError>& request) {
        if (!request) return refusal(request.error());
        s.requests->push(*request);
        return S_OK;
    }

    const SharedLink link_;
    const HWND window_;
    RootProvider* const root_;
    const WidgetId id_;
    std::atomic<ULONG> count_{1};
};

// The new object's first reference passes to the caller, so there is no AddRef here. A failed
// allocation throws, so call this only inside `with_shared`, which turns that into E_OUTOFMEMORY.
HRESULT widget_provider(const SharedLink& link, HWND window, RootProvider* root, WidgetId id,
                        IRawElementProviderFragment** out) {
    *out = (new WidgetProvider(link, window, root, id))->fragment();
    return S_OK;
}

// An empty element is the root, which already exists, so it needs an AddRef where a new widget
// provider does not.
HRESULT element_provider(const SharedLink& link, HWND window, RootProvider* root, uia::Element element,
                         IRawElementProviderFragment** out) {
    if (element) return widget_provider(link, window, root, *element, out);
    *out = root->fragment();
    root->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RootProvider::Navigate(NavigateDirection direction, IRawElementProviderFragment** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return with_shared(link_, [&](Shared& s) {
        // An empty Element as the starting point stands for the root itself.
        const auto to = s.model.navigate(uia::Element{}, uia::Direction(direction));
        return to ? element_provider(link_, window_, this, *to, out) : S_OK;
    });
}

// Both Navigate methods cast the client's direction straight to the model's enum, so the numbers
// have to match.
static_assert(int(uia::Direction::Parent) == NavigateDirection_Parent);
static_assert(int(uia::Direction::NextSibling) == NavigateDirection_NextSibling);
static_assert(int(uia::Direction::PreviousSibling) == NavigateDirection_PreviousSibling);
static_assert(int(uia::Direction::FirstChild) == NavigateDirection_FirstChild);
static_assert(int(uia::Direction::LastChild) == NavigateDirection_LastChild);

// The bridged windows of this process and their root providers.
struct Windows {
    std::mutex mutex;
    std::map<HWND, RootProvider*> roots;
};
Windows& bridged_windows() {
    static Windows windows;
    return windows;
}

void enter_window(HWND window, RootProvider* root) {
    Windows& w = bridged_windows();
    std::lock_guard lock(w.mutex);
    w.roots[window] = root;
}

void leave_window(HWND window) {
    Windows& w = bridged_windows();
    std::lock_guard lock(w.mutex);
    w.roots.erase(window);
}

}  // namespace

namespace uia {

IRawElementProviderSimple* window_provider(std::uintptr_t window) {
    Windows& w = bridged_windows();
    std::lock_guard lock(w.mutex);
    const auto it = w.roots.find(reinterpret_cast<HWND>(window));
    if (it == w.roots.end()) return nullptr;
    // Taken while the map is locked, so the bridge cannot remove the entry and drop the last
    // reference in between. The caller owns this reference and must release it; a window without a
    // bridge gives null.
    it->second->AddRef();
    return it->second->simple();
}

}  // namespace uia

// Owns the shared state and the first reference to the root, and answers for the window through
// the object hook. `shared` must stay declared before `root`, whose initialiser uses it.
struct AccessibilityBridge::Impl final : Win32ObjectHook {
    Impl(std::string name, AccessRequestQueue& queue, HWND w)
        : shared(std::make_shared<Shared>(std::move(name), queue, w)), window(w), root(new RootProvider(shared, w)) {}
    // Gives up only the bridge's own reference; a client that still holds the root keeps the
    // object alive.
    ~Impl() { root->Release(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The cut to 32 bits matters when the id arrives without sign extension: UiaRootObjectId is
    // -25, which may come as 4294967271 and equals -25 only once narrowed. Other object ids are
    // declined with nullopt.
    std::optional<long long> get_object(unsigned long long wparam, long long lparam) override {
        // The object id is a 32-bit number, whatever the width of lParam.
        if (LONG(lparam) != LONG(UiaRootObjectId)) return std::nullopt;
        return UiaReturnRawElementProvider(window, WPARAM(wparam), LPARAM(lparam), root->simple());
    }
    void window_destroyed() override {
        // Cleared first so that the bridge's destructor does not try to remove a hook from a
        // window that is gone, and so that `link` reports the bridge as unavailable.
        hooked = false;
        leave_window(window);
        // With zero parameters and a null provider, this call tells UI Automation to drop what it
        // keeps for the window.
        UiaReturnRawElementProvider(window, 0, 0, nullptr);
        close();
    }
    // From here on each call that goes through `with_shared` fails as not available. Taking the
    // lock also waits for a call in progress, so the queue is not in use once this returns.
    // Closing twice does no harm.
    void close() {
        std::lock_guard lock(shared->mutex);
        shared->requests = nullptr;
    }
    void tell_clients(const std::vector<uia::Notice>& notices);

    std::shared_ptr<Shared> shared;
    const HWND window;
    RootProvider* root;
    bool hooked = false;
};

// Must be called without the shared lock, because a client's handler may query the provider before
// the raise returns.
void AccessibilityBridge::Impl::tell_clients(const std::vector<uia::Notice>& notices) {
    for (const uia::Notice& n : notices) {
        WidgetProvider* provider = nullptr;
        try {
            // If memory runs out the remaining notices are dropped. The model is already updated,
            // so clients that ask still get the new state.
            provider = new WidgetProvider(shared, window, root, n.id);
        } catch (const std::bad_alloc&) { return; }
        if (n.kind == uia::Notice::Kind::FocusChanged) {
            UiaRaiseAutomationEvent(provider->simple(), uia::k_focus_changed_event);
        } else {
            VARIANT was = to_variant(n.old_value);
            VARIANT is = to_variant(n.new_value);
            UiaRaiseAutomationPropertyChangedEvent(provider->simple(), PROPERTYID(n.property), was, is);
            // The variants may own strings or arrays, and raising the event does not take them
            // over, so they are freed here.
            VariantClear(&was);
            VariantClear(&is);
        }
        // Gives back the creating reference; the provider lives on only if something else took its
        // own.
        provider->Release();
    }
}

AccessibilityBridge::AccessibilityBridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<AccessibilityBridge> AccessibilityBridge::start(std::string application_name,
                                                                AccessRequestQueue& requests, std::uintptr_t window) {
    HWND w = reinterpret_cast<HWND>(window);
    auto impl = std::make_unique<Impl>(std::move(application_name), requests, w);
    // If the window refuses the hook, there is no bridge. `hooked` is still false and the window
    // is not yet in the map, so destroying `impl` has nothing to undo there.
    if (!Win32ChildWindow::set_object_hook(w, impl.get())) {
        impl->close();
        return nullptr;
    }
    impl->hooked = true;
    enter_window(w, impl->root);
    return std::unique_ptr<AccessibilityBridge>(new AccessibilityBridge(std::move(impl)));
}

AccessibilityBridge::~AccessibilityBridge() {
    // Skipped when the window was destroyed first, as `window_destroyed` has then done these
    // steps. New lookups are stopped before existing clients are told to let go.
    if (impl_->hooked) {
        leave_window(impl_->window);
        Win32ChildWindow::remove_object_hook(impl_->window, impl_.get());
        // Clients let go of the window's providers.
        UiaReturnRawElementProvider(impl_->window, 0, 0, nullptr);
    }
    // Needed on both paths, because the caller's queue may be gone once the destructor returns.
    impl_->close();
    // Makes UI Automation release its references to the root, which must still exist here: Impl
    // drops its own only after this body ends.
    UiaDisconnectProvider(impl_->root->simple());
}

void AccessibilityBridge::publish(const std::vector<AccessRecord>& records, bool showing, float pixels_per_point,
                                  const WindowPlacement&) {
    std::vector<uia::Notice> notices;
    {
        std::lock_guard lock(impl_->shared->mutex);
        // The window is already gone, so there is nobody to publish to and the frame is dropped.
        if (impl_->shared->requests == nullptr) return;
        const uia::Snapshot& last = impl_->shared->model.snapshot();
        // Compared without the frame's event, which is no state.
        const bool same = showing == last.showing && pixels_per_point == last.pixels_per_point &&
                          records.size() == last.records.size() &&
                          std::equal(records.begin(), records.end(), last.records.begin(),
                                     [](const AccessRecord& a, const AccessRecord& b) {
                                         return a.id == b.id && a.rect == b.rect && a.info == b.info &&
                                                a.focusable == b.focusable && a.focused == b.focused &&
                                                a.help == b.help;
                                     });
        // An editor may publish every frame, so an unchanged one ends here without copying the
        // records or raising events.
        if (same) return;
        // Done whether or not a client is listening, so that one that connects later reads the
        // current frame. `last` refers into the model and must not be used after this.
        notices = impl_->shared->model.update({records, showing, pixels_per_point});
    }
    // Outside the lock: raising an event may call the providers back.
    if (!notices.empty() && UiaClientsAreListening()) impl_->tell_clients(notices);
}

AccessibilityBridge::Link AccessibilityBridge::link() const {
    // Connected means that the window still carries the hook, not that a client is attached.
    return impl_->hooked ? Link::Connected : Link::Unavailable;
}

}  // namespace talvo::gui
