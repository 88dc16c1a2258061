/*
 * Runs a render loop on its own thread, from device creation to presenting. start launches run and
 * blocks on state_ until the first surface exists or has failed. After that, frames arrive through
 * the mailbox, and the textures map keeps what a replacement surface needs. A lost device drops
 * the whole Surface, and a later packet builds another.
 */
#include "talvo/gui/render/d3d11_render_thread.hpp"

#include <dxgi1_2.h>
#include <windows.h>

#include <chrono>
#include <map>

#include "talvo/gui/render/d3d11_device.hpp"
#include "talvo/gui/render/d3d11_renderer.hpp"

namespace talvo::gui {
namespace {

template <typename T>
using Com = Microsoft::WRL::ComPtr<T>;

// Everything that a lost device takes with it.
struct Surface {
    // Declared first so that it is destroyed last, after the objects made from it.
    D3d11Device device;
    Com<IDXGISwapChain1> swap_chain;
    Com<ID3D11RenderTargetView> target;
    std::unique_ptr<D3d11Renderer> renderer;
    UINT width = 0, height = 0;
};

bool lost(HRESULT result) {
    return result == DXGI_ERROR_DEVICE_REMOVED || result == DXGI_ERROR_DEVICE_RESET ||
           result == DXGI_ERROR_DEVICE_HUNG || result == DXGI_ERROR_DRIVER_INTERNAL_ERROR;
}

// The view holds its own reference to the back buffer, so the local pointer may go at return.
HRESULT make_target(Surface& s) {
    s.target.Reset();
    Com<ID3D11Texture2D> back;
    HRESULT result = s.swap_chain->GetBuffer(0, IID_PPV_ARGS(&back));
    if (SUCCEEDED(result)) result = s.device.device->CreateRenderTargetView(back.Get(), nullptr, &s.target);
    return result;
}

std::expected<Surface, RenderError> make_surface(HWND window, const std::map<std::uint32_t, Image>& textures) {
    auto device = create_d3d11_device();
    if (!device) return std::unexpected(device.error());
    Surface s;
    s.device = std::move(*device);
    RECT client{};
    GetClientRect(window, &client);
    // A side of 0 in the description would make DXGI take the window's size itself; at least 1
    // keeps width and height equal to the real buffers.
    s.width = UINT(client.right > 0 ? client.right : 1);
    s.height = UINT(client.bottom > 0 ? client.bottom : 1);

    Com<IDXGIDevice> dxgi_device;
    Com<IDXGIAdapter> adapter;
    Com<IDXGIFactory2> factory;
    // The factory is reached through the device's own adapter, because the swap chain must come
    // from the factory that belongs to the device.
    HRESULT result = s.device.device.As(&dxgi_device);
    if (SUCCEEDED(result)) result = dxgi_device->GetAdapter(&adapter);
    if (SUCCEEDED(result)) result = adapter->GetParent(IID_PPV_ARGS(&factory));
    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Width = s.width;
    desc.Height = s.height;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    // Flip-model swap chains need at least two buffers and no multisampling.
    desc.BufferCount = 2;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    desc.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
    if (SUCCEEDED(result))
        result = factory->CreateSwapChainForHwnd(s.device.device.Get(), window, &desc, nullptr, nullptr, &s.swap_chain);
    if (SUCCEEDED(result)) factory->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER);
    if (SUCCEEDED(result)) result = make_target(s);
    if (FAILED(result)) return std::unexpected(RenderError{RenderError::Kind::NoSurface, hresult_text(result)});
    auto renderer = D3d11Renderer::create(s.device.device.Get(), s.device.context.Get());
    if (!renderer) return std::unexpected(renderer.error());
    s.renderer = std::move(*renderer);
    // The map is empty at the first start; after a loss this restores the textures before any
    // frame uses them.
    for (const auto& [id, image] : textures) s.renderer->upload_texture(TextureId{id}, image);
    return s;
}

// Follows the window's size: the swap chain's buffers are resized when the
// frame asks for another size.
HRESULT fit(Surface& s, int width, int height) {
    // An empty size, as from a minimised window, keeps the present buffers.
    if (width <= 0 || height <= 0 || (UINT(width) == s.width && UINT(height) == s.height)) return S_OK;
    // ResizeBuffers fails while a reference to a back buffer remains, and both the view and the
    // context's binding hold one.
    s.target.Reset();
    s.device.context->OMSetRenderTargets(0, nullptr, nullptr);
    HRESULT result = s.swap_chain->ResizeBuffers(0, UINT(width), UINT(height), DXGI_FORMAT_UNKNOWN, 0);
    if (SUCCEEDED(result)) {
        s.width = UINT(width);
        s.height = UINT(height);
    }
    // The view was dropped above, so it is made again even if resizing failed. The stored size is
    // then still the old one, and the next packet tries again.
    const HRESULT target = make_target(s);
    return FAILED(result) ? result : target;
}

}  // namespace

std::expected<std::unique_ptr<D3d11RenderThread>, RenderError> D3d11RenderThread::start(void* window) {
    std::unique_ptr<D3d11RenderThread> t(new D3d11RenderThread());
    t->thread_ = std::thread(&D3d11RenderThread::run, t.get(), window);
    while (t->state_.load(std::memory_order_acquire) == 0) t->state_.wait(0, std::memory_order_acquire);
    // The acquire load pairs with the release store in run, so start_error_ is complete when 2 is
    // seen.
    if (t->state_.load(std::memory_order_acquire) == 2) {
        t->thread_.join();
        return std::unexpected(t->start_error_);
    }
    return t;
}

D3d11RenderThread::~D3d11RenderThread() {
    // Closing comes before joining because run leaves its loop only when the mailbox is closed.
    // The join must end before the members that run uses are destroyed.
    mailbox_.close();
    if (thread_.joinable()) thread_.join();
}

void D3d11RenderThread::run(void* window_handle) {
    HWND window = static_cast<HWND>(window_handle);
    std::map<std::uint32_t, Image> textures;  // kept for a new device
    auto surface = make_surface(window, textures);
    if (!surface) {
        start_error_ = surface.error();
        state_.store(2, std::memory_order_release);
        state_.notify_all();
        return;
    }
    state_.store(1, std::memory_order_release);
    state_.notify_all();

    while (!mailbox_.closed()) {
        std::optional<FramePacket> packet = mailbox_.take(std::chrono::milliseconds(200));
        if (!packet) continue;
        // Uploads are applied even without a surface or window, so the map stays complete for the
        // next device.
        for (TextureUpload& u : packet->uploads) {
            if (u.remove) {
                textures.erase(u.id.value);
                if (surface) surface->renderer->remove_texture(u.id);
            } else {
                // The upload reads the image before the next statement moves it into the map.
                if (surface) surface->renderer->upload_texture(u.id, u.image);
                textures[u.id.value] = std::move(u.image);
            }
        }
        // A window that is gone (the host destroyed its parent first) takes
        // no more frames; the editor closes the thread soon after.
        if (!IsWindow(window)) continue;
        // Each packet makes one attempt, so a failure here is retried with the next one, and only
        // successes are counted.
        if (!surface) {
            surface = make_surface(window, textures);
            if (!surface) continue;
            recreated_.fetch_add(1, std::memory_order_release);
        }
        HRESULT result = fit(*surface, packet->width_px, packet->height_px);
        if (SUCCEEDED(result)) {
            const auto drawn = surface->renderer->render(packet->frame, surface->target.Get(), int(surface->width),
                                                         int(surface->height));
            // A failed draw is treated as a lost device, which forces a full rebuild. Interval 0
            // presents without waiting for vertical sync.
            result = drawn ? surface->swap_chain->Present(0, 0) : DXGI_ERROR_DEVICE_REMOVED;
        }
        // The exchange clears the flag, so one request causes one loss.
        if (simulate_loss_.exchange(false, std::memory_order_acq_rel)) result = DXGI_ERROR_DEVICE_REMOVED;
        // Other failures keep the surface and skip only the count. On a loss the old swap chain
        // must be released before make_surface runs, as a window can hold only one flip-model
        // chain. The packet that met the loss is not drawn again.
        if (lost(result)) {
            // Everything of the old device goes; the next frame makes a new one.
            surface = std::unexpected(RenderError{RenderError::Kind::DeviceLost, hresult_text(result)});
            continue;
        }
        if (SUCCEEDED(result)) presented_.fetch_add(1, std::memory_order_release);
    }
}

}  // namespace talvo::gui
