#pragma once

// The Direct3D 11 device an editor renders with: the default adapter's
// hardware device at feature level 11_0 or 10_x, else WARP, Windows' own
// software rasteriser (for machines whose adapter offers no usable device,
// and remote sessions).

#include <d3d11.h>
#include <wrl/client.h>

#include <expected>

#include "talvo/gui/render/render_error.hpp"

namespace talvo::gui {

struct D3d11Device {
    Microsoft::WRL::ComPtr<ID3D11Device> device;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
    bool warp = false;  // the software rasteriser
};

std::expected<D3d11Device, RenderError> create_d3d11_device();

// The text form of a failed call's result ("DXGI_ERROR_DEVICE_REMOVED" for
// the usual ones, else the code in hex).
std::string hresult_text(HRESULT result);

}  // namespace talvo::gui
