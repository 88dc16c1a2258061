/*
 * Turns captured draw frames into Direct3D 11 draw calls through one pipeline that is built up
 * front and reused from frame to frame. Creation compiles the embedded HLSL, then makes the input
 * layout, the constant buffer and the fixed states; a failure there yields no renderer. Textures
 * are held by id in a map and looked up as commands are drawn, so an upload must come before the
 * frame that needs it. Rendering clears the target, copies the geometry into two growing buffers,
 * sets the pipeline and issues one indexed draw per usable command. Device loss is reported to the
 * caller, not repaired here.
 */
#include "talvo/gui/render/d3d11_renderer.hpp"

#include <d3dcompiler.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "talvo/gui/render/d3d11_device.hpp"

namespace talvo::gui {
namespace {

// The GL renderer's shaders in HLSL: the vertex colour and the texel are both
// premultiplied, so is their product.
constexpr char k_shaders[] = R"(
cbuffer Projection : register(b0) { float4x4 projection; };
struct VertexIn { float2 pos : POSITION; float2 uv : TEXCOORD0; float4 colour : COLOR0; };
struct PixelIn { float4 pos : SV_POSITION; float2 uv : TEXCOORD0; float4 colour : COLOR0; };
PixelIn vertex_main(VertexIn v) {
    PixelIn p;
    p.pos = mul(projection, float4(v.pos, 0.0, 1.0));
    p.uv = v.uv;
    p.colour = v.colour;
    return p;
}
Texture2D atlas : register(t0);
SamplerState linear_clamp : register(s0);
float4 pixel_main(PixelIn p) : SV_Target { return p.colour * atlas.Sample(linear_clamp, p.uv); }
)";

RenderError failure(RenderError::Kind kind, const char* what, HRESULT result) {
    return {kind, std::string(what) + ": " + hresult_text(result)};
}

// Compiles one entry point of the shared source, so both stages come from the same text and agree
// on PixelIn. The length passed leaves out the string's closing null. The compiler may produce no
// log, hence the test before it is appended to the error text.
std::expected<Microsoft::WRL::ComPtr<ID3DBlob>, RenderError> compile(const char* entry, const char* target) {
    Microsoft::WRL::ComPtr<ID3DBlob> code, log;
    const HRESULT result = D3DCompile(k_shaders, sizeof k_shaders - 1, "talvo", nullptr, nullptr, entry, target,
                                      D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &log);
    if (FAILED(result)) {
        std::string text = std::string(entry) + ": " + hresult_text(result);
        if (log) text += " " + std::string(static_cast<const char*>(log->GetBufferPointer()), log->GetBufferSize());
        return std::unexpected(RenderError{RenderError::Kind::ShaderFailed, text});
    }
    return code;
}

// Picks out the results that mean the device is gone, along with all that was made from it.
// fill_buffers uses this to choose between DeviceLost and NoContext, so that a caller can tell
// when a new device is needed.
bool device_lost(HRESULT result) {
    return result == DXGI_ERROR_DEVICE_REMOVED || result == DXGI_ERROR_DEVICE_RESET ||
           result == DXGI_ERROR_DEVICE_HUNG || result == DXGI_ERROR_DRIVER_INTERNAL_ERROR;
}

// The column-major orthographic projection of the GL renderer: the frame's
// visible area onto clip space, top up.
void projection_of(const DrawFrame& frame, float out[16]) {
    // With origin 0,0 and size 800 by 600 the scales are 2/800 and 2/-600 and the offsets -1 and
    // 1, so the point 0,0 lands on -1,1, the top left of clip space, and 800,600 on 1,-1. Depth
    // comes out as 0, inside Direct3D's 0 to 1 range. HLSL packs constant-buffer matrices by
    // column unless told otherwise, so the array needs no transposing.
    const float l = frame.origin.x, r = frame.origin.x + frame.size.x;
    const float t = frame.origin.y, b = frame.origin.y + frame.size.y;
    const float m[16] = {2.0f / (r - l), 0.0f, 0.0f, 0.0f,  0.0f, 2.0f / (t - b),    0.0f,
                         0.0f,           0.0f, 0.0f, -1.0f, 0.0f, (r + l) / (l - r), (t + b) / (b - t),
                         0.0f,           1.0f};
    std::memcpy(out, m, sizeof m);
}

}  // namespace

// The renderer takes its own references to the device and context. On an early return the
// half-built renderer is destroyed, and its ComPtr members release whatever had been made so far.
std::expected<std::unique_ptr<D3d11Renderer>, RenderError> D3d11Renderer::create(ID3D11Device* device,
                                                                                 ID3D11DeviceContext* context) {
    std::unique_ptr<D3d11Renderer> r(new D3d11Renderer());
    r->device_ = device;
    r->context_ = context;
    auto vs = compile("vertex_main", "vs_4_0");
    if (!vs) return std::unexpected(vs.error());
    auto ps = compile("pixel_main", "ps_4_0");
    if (!ps) return std::unexpected(ps.error());
    HRESULT result =
        device->CreateVertexShader((*vs)->GetBufferPointer(), (*vs)->GetBufferSize(), nullptr, &r->vertex_shader_);
    if (SUCCEEDED(result))
        result =
            device->CreatePixelShader((*ps)->GetBufferPointer(), (*ps)->GetBufferSize(), nullptr, &r->pixel_shader_);
    if (FAILED(result)) return std::unexpected(failure(RenderError::Kind::ShaderFailed, "shader objects", result));

    // The layout is matched against the input signature in the vertex shader's bytecode, so the
    // semantic names must agree with VertexIn and the compiled blob must still be at hand. UNORM
    // turns each colour byte into a float from 0 to 1, so 255 arrives as 1.0.
    const D3D11_INPUT_ELEMENT_DESC layout[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, UINT(offsetof(DrawVertex, pos)), D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, UINT(offsetof(DrawVertex, uv)), D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, UINT(offsetof(DrawVertex, color)), D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    result = device->CreateInputLayout(layout, UINT(std::size(layout)), (*vs)->GetBufferPointer(),
                                       (*vs)->GetBufferSize(), &r->layout_);
    if (FAILED(result)) return std::unexpected(failure(RenderError::Kind::ShaderFailed, "input layout", result));

    D3D11_BUFFER_DESC projection{};
    // A constant buffer's size must be a multiple of 16 bytes; one 4x4 float matrix takes 64.
    projection.ByteWidth = 16 * sizeof(float);
    projection.Usage = D3D11_USAGE_DEFAULT;
    projection.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    // From here on each object is made only if the one before it succeeded, so the single check at
    // the end reports the first failure.
    result = device->CreateBuffer(&projection, nullptr, &r->projection_);

    D3D11_BLEND_DESC blend{};
    // Source colours already carry their alpha, so their factor is one; multiplying again would
    // darken soft edges. Half-covered white, 0.5 in all four channels, over opaque black gives 0.5
    // + 0 * 0.5 = 0.5 in colour and 0.5 + 1 * 0.5 = 1 in alpha.
    blend.RenderTarget[0].BlendEnable = TRUE;
    blend.RenderTarget[0].SrcBlend = D3D11_BLEND_ONE;
    blend.RenderTarget[0].DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
    blend.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
    blend.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
    blend.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
    blend.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
    blend.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
    if (SUCCEEDED(result)) result = device->CreateBlendState(&blend, &r->blend_);

    D3D11_RASTERIZER_DESC rasterizer{};
    rasterizer.FillMode = D3D11_FILL_SOLID;
    // Triangles are drawn whatever their winding. Without ScissorEnable the rectangles that render
    // sets for its commands would have no effect.
    rasterizer.CullMode = D3D11_CULL_NONE;
    rasterizer.ScissorEnable = TRUE;
    rasterizer.DepthClipEnable = TRUE;
    if (SUCCEEDED(result)) result = device->CreateRasterizerState(&rasterizer, &r->rasterizer_);

    D3D11_DEPTH_STENCIL_DESC depth{};
    depth.DepthEnable = FALSE;
    depth.StencilEnable = FALSE;
    if (SUCCEEDED(result)) result = device->CreateDepthStencilState(&depth, &r->depth_);

    D3D11_SAMPLER_DESC sampler{};
    sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sampler.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
    sampler.MaxLOD = D3D11_FLOAT32_MAX;
    if (SUCCEEDED(result)) result = device->CreateSamplerState(&sampler, &r->sampler_);
    if (FAILED(result)) return std::unexpected(failure(RenderError::Kind::NoContext, "pipeline state", result));
    return r;
}

void D3d11Renderer::upload_texture(TextureId id, const Image& image) {
    if (id.value == 0 || !image.valid()) return;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = UINT(image.width);
    desc.Height = UINT(image.height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    // Rows are tightly packed at four bytes a pixel, so a 100 pixel wide image has a pitch of 400.
    // The last value matters only for 3D textures.
    const D3D11_SUBRESOURCE_DATA data{image.rgba.data(), UINT(image.width) * 4u, 0};
    // Built in a local first, so the map entry is replaced only once both the texture and its view
    // exist. After a failure the id has no entry, and render skips commands that name it.
    Texture made;
    if (FAILED(device_->CreateTexture2D(&desc, &data, &made.texture)) ||
        FAILED(device_->CreateShaderResourceView(made.texture.Get(), nullptr, &made.view))) {
        // A lost device: the texture is drawn again after the device is made anew.
        textures_.erase(id.value);
        return;
    }
    textures_[id.value] = std::move(made);
}

void D3d11Renderer::remove_texture(TextureId id) { textures_.erase(id.value); }

// Makes both buffers large enough, then copies the frame's geometry into them. Neither array may
// be empty, since Direct3D cannot make a buffer of zero bytes; render checks this before calling.
std::expected<void, RenderError> D3d11Renderer::fill_buffers(const DrawFrame& frame) {
    const auto ensure = [&](Com<ID3D11Buffer>& buffer, std::size_t& capacity, std::size_t bytes, UINT bind) -> HRESULT {
        if (buffer && capacity >= bytes) return S_OK;
        D3D11_BUFFER_DESC desc{};
        // Growing at least twofold keeps slowly growing frames from making a new buffer each time.
        // With a capacity of 1000 bytes, a need of 1200 makes 2000 and a need of 5000 makes 5000.
        desc.ByteWidth = UINT(std::max<std::size_t>(bytes, capacity * 2));
        desc.Usage = D3D11_USAGE_DYNAMIC;
        desc.BindFlags = bind;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
        buffer.Reset();
        const HRESULT result = device_->CreateBuffer(&desc, nullptr, &buffer);
        // Zero after a failure, so the capacity does not describe a buffer that has been released.
        capacity = SUCCEEDED(result) ? desc.ByteWidth : 0;
        return result;
    };
    const auto fill = [&](ID3D11Buffer* buffer, const void* bytes, std::size_t size) -> HRESULT {
        D3D11_MAPPED_SUBRESOURCE mapped{};
        // Discarding hands back fresh memory while the GPU may still be reading the previous
        // frame's contents, so the copy need not wait. The old contents are lost, which is fine
        // because the frame's data is written whole.
        const HRESULT result = context_->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped);
        if (FAILED(result)) return result;
        std::memcpy(mapped.pData, bytes, size);
        context_->Unmap(buffer, 0);
        return S_OK;
    };
    const std::size_t vertex_bytes = frame.vertices.size() * sizeof(DrawVertex);
    const std::size_t index_bytes = frame.indices.size() * sizeof(std::uint16_t);
    HRESULT result = ensure(vertices_, vertex_capacity_, vertex_bytes, D3D11_BIND_VERTEX_BUFFER);
    if (SUCCEEDED(result)) result = ensure(indices_, index_capacity_, index_bytes, D3D11_BIND_INDEX_BUFFER);
    if (SUCCEEDED(result)) result = fill(vertices_.Get(), frame.vertices.data(), vertex_bytes);
    if (SUCCEEDED(result)) result = fill(indices_.Get(), frame.indices.data(), index_bytes);
    if (FAILED(result))
        return std::unexpected(
            failure(device_lost(result) ? RenderError::Kind::DeviceLost : RenderError::Kind::NoContext,
                    "geometry buffers", result));
    return {};
}

std::expected<void, RenderError> D3d11Renderer::render(const DrawFrame& frame, ID3D11RenderTargetView* target,
                                                       int width, int height) {
    ID3D11RenderTargetView* targets[] = {target};
    context_->OMSetRenderTargets(1, targets, nullptr);
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    context_->RSSetViewports(1, &viewport);
    const Rgba c = frame.clear;
    const float clear[4] = {float(c.r) / 255.0f, float(c.g) / 255.0f, float(c.b) / 255.0f, float(c.a) / 255.0f};
    // This clear ignores the viewport and scissor rectangles, so the whole target is covered even
    // if the frame draws nothing.
    context_->ClearRenderTargetView(target, clear);
    if (width > 0 && height > 0 && !frame.commands.empty() && !frame.vertices.empty() && !frame.indices.empty()) {
        if (auto filled = fill_buffers(frame); !filled) return filled;
        float projection[16];
        projection_of(frame, projection);
        context_->UpdateSubresource(projection_.Get(), 0, nullptr, projection, 0, 0);

        const UINT stride = sizeof(DrawVertex), offset = 0;
        ID3D11Buffer* vertex_buffers[] = {vertices_.Get()};
        // The pipeline is set again for each frame drawn, so state left on the shared immediate
        // context by other code does not leak into these draws.
        context_->IASetInputLayout(layout_.Get());
        context_->IASetVertexBuffers(0, 1, vertex_buffers, &stride, &offset);
        context_->IASetIndexBuffer(indices_.Get(), DXGI_FORMAT_R16_UINT, 0);
        context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        ID3D11Buffer* constants[] = {projection_.Get()};
        context_->VSSetShader(vertex_shader_.Get(), nullptr, 0);
        context_->VSSetConstantBuffers(0, 1, constants);
        context_->PSSetShader(pixel_shader_.Get(), nullptr, 0);
        ID3D11SamplerState* samplers[] = {sampler_.Get()};
        context_->PSSetSamplers(0, 1, samplers);
        const float blend_factor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        context_->OMSetBlendState(blend_.Get(), blend_factor, 0xFFFFFFFFu);
        context_->OMSetDepthStencilState(depth_.Get(), 0);
        context_->RSSetState(rasterizer_.Get());

        const float sx = frame.pixels_per_point.x, sy = frame.pixels_per_point.y;
        for (const DrawCommand& cmd : frame.commands) {
            auto tex = textures_.find(cmd.texture.value);
            if (tex == textures_.end()) continue;
            // An index range running past the buffer drops the whole command: with 100 indices, a
            // start of 90 and a count of 12 reach 102 and are skipped.
            if (std::size_t(cmd.first_index) + cmd.index_count > frame.indices.size()) continue;
            // The GL renderer's scissor, counted from the top.
            const float x0 = std::max(std::floor(cmd.clip.min.x * sx), 0.0f);
            // Edges are rounded outward so that partly covered pixels stay in: 10.3 to 20.2 points
            // at a scale of 1.5 is 15.45 to 30.3, which becomes 15 to 31. Clamping to the target
            // keeps the later conversion to LONG in range.
            const float y0 = std::max(std::floor(cmd.clip.min.y * sy), 0.0f);
            const float x1 = std::min(std::ceil(cmd.clip.max.x * sx), float(width));
            const float y1 = std::min(std::ceil(cmd.clip.max.y * sy), float(height));
            // Written as negated comparisons so that a NaN edge is skipped too, as well as an
            // empty or inverted rectangle.
            if (!(x1 > x0) || !(y1 > y0)) continue;
            const D3D11_RECT scissor{LONG(x0), LONG(y0), LONG(x1), LONG(y1)};
            context_->RSSetScissorRects(1, &scissor);
            ID3D11ShaderResourceView* views[] = {tex->second.view.Get()};
            context_->PSSetShaderResources(0, 1, views);
            // The base vertex is added to each index, which lets 16-bit indices reach vertices
            // beyond the first 65536.
            context_->DrawIndexed(cmd.index_count, cmd.first_index, INT(cmd.base_vertex));
        }
    }
    // Draw calls return no result, so a device lost during them shows up only by asking here.
    const HRESULT removed = device_->GetDeviceRemovedReason();
    if (FAILED(removed)) return std::unexpected(failure(RenderError::Kind::DeviceLost, "device", removed));
    return {};
}

}  // namespace talvo::gui
