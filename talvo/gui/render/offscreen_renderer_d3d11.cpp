/*
 * Draws a frame into a Direct3D 11 texture and copies the pixels into an image in ordinary memory.
 * Creation makes the device first and then a renderer on it, and the backend keeps both together.
 * Each render makes a fresh target and a staging texture of the frame's size, draws into the
 * first, copies it to the second and maps that for reading. Texture uploads go straight to the
 * renderer, so they must come before the render that uses them.
 */
#include <cstring>

#include "talvo/gui/render/d3d11_device.hpp"
#include "talvo/gui/render/d3d11_renderer.hpp"
#include "talvo/gui/render/frame_size.hpp"
#include "talvo/gui/render/offscreen_renderer.hpp"

namespace talvo::gui {

struct OffscreenRenderer::Backend {
    D3d11Device device;
    // Declared after the device so that it is destroyed before it.
    std::unique_ptr<D3d11Renderer> renderer;
};

OffscreenRenderer::OffscreenRenderer(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

OffscreenRenderer::~OffscreenRenderer() = default;

std::expected<std::unique_ptr<OffscreenRenderer>, RenderError> OffscreenRenderer::create() {
    auto device = create_d3d11_device();
    if (!device) return std::unexpected(device.error());
    auto backend = std::make_unique<Backend>();
    backend->device = std::move(*device);
    auto renderer = D3d11Renderer::create(backend->device.device.Get(), backend->device.context.Get());
    if (!renderer) return std::unexpected(renderer.error());
    backend->renderer = std::move(*renderer);
    return std::unique_ptr<OffscreenRenderer>(new OffscreenRenderer(std::move(backend)));
}

void OffscreenRenderer::upload_texture(TextureId id, const Image& image) {
    backend_->renderer->upload_texture(id, image);
}

std::expected<Image, RenderError> OffscreenRenderer::render(const DrawFrame& frame) {
    const auto size = frame_pixel_size(frame);
    if (!size) return std::unexpected(size.error());
    ID3D11Device* device = backend_->device.device.Get();
    ID3D11DeviceContext* context = backend_->device.context.Get();

    // A render-target texture, and a staging copy the processor reads.
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = size->width;
    desc.Height = size->height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> target, staging;
    Microsoft::WRL::ComPtr<ID3D11RenderTargetView> view;
    HRESULT result = device->CreateTexture2D(&desc, nullptr, &target);
    // Each step runs only if the one before succeeded, so the result keeps the first failure for
    // the single check below.
    if (SUCCEEDED(result)) result = device->CreateRenderTargetView(target.Get(), nullptr, &view);
    // The same description serves the staging texture, since the copy needs equal size and format.
    // A staging texture may have no bind flags, and only CPU read access lets it be mapped.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (SUCCEEDED(result)) result = device->CreateTexture2D(&desc, nullptr, &staging);
    if (FAILED(result))
        return std::unexpected(RenderError{RenderError::Kind::FramebufferIncomplete, hresult_text(result)});

    if (auto drawn = backend_->renderer->render(frame, view.Get(), int(size->width), int(size->height)); !drawn)
        return std::unexpected(drawn.error());
    context->CopyResource(staging.Get(), target.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // With no flags, this waits until the graphics processor has finished the copy.
    result = context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(result)) return std::unexpected(RenderError{RenderError::Kind::DeviceLost, hresult_text(result)});
    Image image;
    image.width = int(size->width);
    image.height = int(size->height);
    // Bytes of real pixels in a row, such as 1200 for width 300. The mapped row may be longer, so
    // rows are copied singly and the padding is left out.
    const std::size_t row = std::size_t(size->width) * 4;
    image.rgba.resize(row * size->height);
    // Rows run top to bottom, each RowPitch bytes apart.
    for (std::uint32_t y = 0; y < size->height; ++y)
        std::memcpy(image.rgba.data() + y * row, static_cast<const std::uint8_t*>(mapped.pData) + y * mapped.RowPitch,
                    row);
    context->Unmap(staging.Get(), 0);
    return image;
}

}  // namespace talvo::gui
