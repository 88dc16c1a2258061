#pragma once

// Renders captured draw frames with Direct3D 11 as the GL renderer does on
// Linux: premultiplied blending (one, one minus source alpha) of colour and
// alpha, textures held premultiplied and sampled bilinearly with clamped
// edges, clip rectangles as scissors. Every call must come from the thread
// that owns the device's immediate context.

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>

#include "talvo/gui/render/render_error.hpp"
#include "talvo/gui/toolkit/draw_frame.hpp"
#include "talvo/gui/toolkit/image.hpp"

namespace talvo::gui {

class D3d11Renderer {
public:
    static std::expected<std::unique_ptr<D3d11Renderer>, RenderError> create(ID3D11Device* device,
                                                                             ID3D11DeviceContext* context);
    D3d11Renderer(const D3d11Renderer&) = delete;
    D3d11Renderer& operator=(const D3d11Renderer&) = delete;

    // Uploads (or replaces) a texture from a premultiplied image. An invalid
    // image or id 0 is ignored.
    void upload_texture(TextureId id, const Image& premultiplied);
    void remove_texture(TextureId id);
    bool has_texture(TextureId id) const { return textures_.contains(id.value); }

    // Clears `target` (of the given pixel size) and draws `frame` into it.
    // Commands naming an unknown texture are skipped. Fails only when the
    // device is lost (DeviceLost) or a buffer cannot be made.
    std::expected<void, RenderError> render(const DrawFrame& frame, ID3D11RenderTargetView* target, int width,
                                            int height);

private:
    D3d11Renderer() = default;
    std::expected<void, RenderError> fill_buffers(const DrawFrame& frame);

    template <typename T>
    using Com = Microsoft::WRL::ComPtr<T>;
    struct Texture {
        Com<ID3D11Texture2D> texture;
        Com<ID3D11ShaderResourceView> view;
    };

    Com<ID3D11Device> device_;
    Com<ID3D11DeviceContext> context_;
    Com<ID3D11VertexShader> vertex_shader_;
    Com<ID3D11PixelShader> pixel_shader_;
    Com<ID3D11InputLayout> layout_;
    Com<ID3D11Buffer> projection_;
    Com<ID3D11BlendState> blend_;
    Com<ID3D11RasterizerState> rasterizer_;
    Com<ID3D11DepthStencilState> depth_;
    Com<ID3D11SamplerState> sampler_;
    Com<ID3D11Buffer> vertices_;
    Com<ID3D11Buffer> indices_;
    std::size_t vertex_capacity_ = 0;
    std::size_t index_capacity_ = 0;
    std::map<std::uint32_t, Texture> textures_;
};

}  // namespace talvo::gui
