/*
 * Creates a Direct3D 11 device and its immediate context, trying hardware first and WARP second,
 * and turns failed results into text. If both attempts fail, the error carries both results.
 */
#include "talvo/gui/render/d3d11_device.hpp"

#include <dxgi.h>

#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>

namespace talvo::gui {
namespace {

// Direct3D tries the levels in array order and takes the first that the driver supports.
HRESULT create_device(D3D_DRIVER_TYPE type, D3d11Device& made) {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
    return D3D11CreateDevice(nullptr, type, nullptr, 0, levels, UINT(std::size(levels)), D3D11_SDK_VERSION,
                             &made.device, nullptr, &made.context);
}

}  // namespace

std::string hresult_text(HRESULT result) {
    switch (result) {
        case DXGI_ERROR_DEVICE_REMOVED: return "DXGI_ERROR_DEVICE_REMOVED";
        case DXGI_ERROR_DEVICE_RESET: return "DXGI_ERROR_DEVICE_RESET";
        case DXGI_ERROR_DEVICE_HUNG: return "DXGI_ERROR_DEVICE_HUNG";
        case DXGI_ERROR_DRIVER_INTERNAL_ERROR: return "DXGI_ERROR_DRIVER_INTERNAL_ERROR";
        case DXGI_ERROR_UNSUPPORTED: return "DXGI_ERROR_UNSUPPORTED";
        case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
        case E_INVALIDARG: return "E_INVALIDARG";
        default: break;
    }
    // Eight digits hold any 32-bit value, and the unsigned cast avoids a minus sign: E_FAIL gives
    // "0x80004005".
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, std::uint32_t(result), 16).ptr;
    return "0x" + std::string(digits, end);
}

std::expected<D3d11Device, RenderError> create_d3d11_device() {
    D3d11Device made;
    const HRESULT hardware = create_device(D3D_DRIVER_TYPE_HARDWARE, made);
    if (SUCCEEDED(hardware)) return made;
    // Reusing made is fine, since taking a ComPtr's address with & releases what it held.
    const HRESULT warp = create_device(D3D_DRIVER_TYPE_WARP, made);
    if (SUCCEEDED(warp)) {
        made.warp = true;
        return made;
    }
    return std::unexpected(RenderError{RenderError::Kind::NoDevice,
                                       "hardware " + hresult_text(hardware) + ", WARP " + hresult_text(warp)});
}

}  // namespace talvo::gui
