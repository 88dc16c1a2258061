// Draws captured frames with OpenGL through one shader program, one vertex array and two buffers
// that are refilled for each frame. Creation compiles and links the shaders and records the vertex
// layout in the vertex array, so rendering only has to bind it. Textures are kept by id in a map
// that owns their GL names, and must be uploaded before a frame that uses them is rendered.
// Rendering clears first, then uploads the geometry and draws the commands in order, each with its
// own texture and scissor.
#define GL_GLEXT_PROTOTYPES 1
#include "talvo/gui/render/gl_renderer.hpp"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstddef>

namespace talvo::gui {
namespace {

constexpr const char* k_vertex_shader = R"(#version 330 core
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_colour;
uniform mat4 projection;
out vec2 uv;
out vec4 colour;
void main() {
    uv = in_uv;
    colour = in_colour;
    gl_Position = projection * vec4(in_pos, 0.0, 1.0);
}
)";

// Vertex colour and texel are both premultiplied, so is their product.
constexpr const char* k_fragment_shader = R"(#version 330 core
in vec2 uv;
in vec4 colour;
uniform sampler2D atlas;
out vec4 out_colour;
void main() {
    out_colour = colour * texture(atlas, uv);
}
)";

// The caller owns the returned shader and must delete it. On failure it is deleted here and the
// first 1023 characters of the log become the error.
std::expected<GLuint, std::string> compile(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        glDeleteShader(shader);
        return std::unexpected(std::string(log));
    }
    return shader;
}

}  // namespace

std::expected<std::unique_ptr<GlRenderer>, GlError> GlRenderer::create() {
    auto vs = compile(GL_VERTEX_SHADER, k_vertex_shader);
    if (!vs) return std::unexpected(GlError{GlError::Kind::ShaderFailed, vs.error()});
    auto fs = compile(GL_FRAGMENT_SHADER, k_fragment_shader);
    if (!fs) {
        glDeleteShader(*vs);
        return std::unexpected(GlError{GlError::Kind::ShaderFailed, fs.error()});
    }
    std::unique_ptr<GlRenderer> r(new GlRenderer());
    r->program_ = glCreateProgram();
    glAttachShader(r->program_, *vs);
    glAttachShader(r->program_, *fs);
    glLinkProgram(r->program_);
    // Deleting an attached shader only marks it; it goes away along with the program.
    glDeleteShader(*vs);
    glDeleteShader(*fs);
    GLint linked = 0;
    glGetProgramiv(r->program_, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[1024] = {};
        glGetProgramInfoLog(r->program_, sizeof log, nullptr, log);
        return std::unexpected(GlError{GlError::Kind::ShaderFailed, log});
    }
    r->projection_location_ = glGetUniformLocation(r->program_, "projection");
    r->sampler_location_ = glGetUniformLocation(r->program_, "atlas");

    glGenVertexArrays(1, &r->vao_);
    glGenBuffers(1, &r->vbo_);
    glGenBuffers(1, &r->ebo_);
    // The vertex array must be bound first, because it records the index buffer binding and the
    // attribute setup that follow. Each attribute pointer also captures the buffer bound to
    // GL_ARRAY_BUFFER at the time of the call, so that binding has to come before them.
    glBindVertexArray(r->vao_);
    glBindBuffer(GL_ARRAY_BUFFER, r->vbo_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r->ebo_);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(DrawVertex),
                          reinterpret_cast<void*>(offsetof(DrawVertex, pos)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(DrawVertex),
                          reinterpret_cast<void*>(offsetof(DrawVertex, uv)));
    // GL_TRUE scales the colour bytes to 0 to 1, so 255 reaches the shader as 1.0.
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(DrawVertex),
                          reinterpret_cast<void*>(offsetof(DrawVertex, color)));
    glBindVertexArray(0);
    return r;
}

// The context must still be current here. Names that are still 0 are skipped, which covers a
// renderer dropped when linking fails.
GlRenderer::~GlRenderer() {
    for (auto& [id, name] : textures_) glDeleteTextures(1, &name);
    if (ebo_) glDeleteBuffers(1, &ebo_);
    if (vbo_) glDeleteBuffers(1, &vbo_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    if (program_) glDeleteProgram(program_);
}

void GlRenderer::upload_texture(TextureId id, const Image& image) {
    if (id.value == 0 || !image.valid()) return;
    GLuint name = 0;
    // A known id keeps its GL name and only its contents are replaced, so repeated uploads do not
    // pile up textures.
    if (auto it = textures_.find(id.value); it != textures_.end()) {
        name = it->second;
    } else {
        glGenTextures(1, &name);
        textures_[id.value] = name;
    }
    glBindTexture(GL_TEXTURE_2D, name);
    // The default minifying filter needs mipmaps; with only level 0 uploaded, the texture would be
    // incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are tightly packed. Both settings are context-wide, so they are set again in case other
    // code changed them.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());
}

void GlRenderer::remove_texture(TextureId id) {
    auto it = textures_.find(id.value);
    if (it == textures_.end()) return;
    glDeleteTextures(1, &it->second);
    textures_.erase(it);
}

void GlRenderer::render(const DrawFrame& frame, int fb_width, int fb_height) {
    glViewport(0, 0, fb_width, fb_height);
    const Rgba c = frame.clear;
    // glClear obeys the scissor test, so a rectangle left enabled would limit the clear to part of
    // the framebuffer.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(float(c.r) / 255.0f, float(c.g) / 255.0f, float(c.b) / 255.0f, float(c.a) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (fb_width <= 0 || fb_height <= 0 || frame.commands.empty()) return;

    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_SCISSOR_TEST);

    // Dividing by t - b, which is negative, flips the y axis: for a frame 600 high starting at 0,
    // y = 0 maps to 1 and y = 600 to -1. The array is in column order, as the GL_FALSE below says.
    const float l = frame.origin.x, r = frame.origin.x + frame.size.x;
    const float t = frame.origin.y, b = frame.origin.y + frame.size.y;
    const float projection[16] = {
        2.0f / (r - l),
        0.0f,
        0.0f,
        0.0f,  //
        0.0f,
        2.0f / (t - b),
        0.0f,
        0.0f,  //
        0.0f,
        0.0f,
        -1.0f,
        0.0f,  //
        (r + l) / (l - r),
        (t + b) / (b - t),
        0.0f,
        1.0f,
    };
    glUseProgram(program_);
    glUniformMatrix4fv(projection_location_, 1, GL_FALSE, projection);
    glUniform1i(sampler_location_, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    // A new data store for each frame lets the driver keep the old one until earlier draws have
    // finished with it.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(frame.vertices.size() * sizeof(DrawVertex)), frame.vertices.data(),
                 GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(frame.indices.size() * sizeof(std::uint16_t)),
                 frame.indices.data(), GL_STREAM_DRAW);

    const float sx = frame.pixels_per_point.x, sy = frame.pixels_per_point.y;
    for (const DrawCommand& cmd : frame.commands) {
        auto tex = textures_.find(cmd.texture.value);
        if (tex == textures_.end()) continue;
        if (std::size_t(cmd.first_index) + cmd.index_count > frame.indices.size()) continue;
        const float x0 = std::floor(cmd.clip.min.x * sx), y0 = std::floor(cmd.clip.min.y * sy);
        const float x1 = std::ceil(cmd.clip.max.x * sx), y1 = std::ceil(cmd.clip.max.y * sy);
        // Skips empty and NaN rectangles; a negative width or height would be a GL error.
        if (!(x1 > x0) || !(y1 > y0)) continue;
        // GL counts scissor rows from the bottom, so the lower edge gives the start: rows 10 to 50
        // of a 600 pixel high framebuffer begin at 550 and are 40 high.
        glScissor(GLint(x0), GLint(float(fb_height) - y1), GLsizei(x1 - x0), GLsizei(y1 - y0));
        glBindTexture(GL_TEXTURE_2D, tex->second);
        // With an index buffer bound, the pointer argument is a byte offset into it, so first
        // index 6 becomes 12.
        glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(cmd.index_count), GL_UNSIGNED_SHORT,
                                 reinterpret_cast<void*>(std::size_t(cmd.first_index) * sizeof(std::uint16_t)),
                                 GLint(cmd.base_vertex));
    }
    // Leaves the scissor test off and the vertex array unbound, so later GL code cannot be clipped
    // by the last command or alter the recorded layout by accident.
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glUseProgram(0);
}

}  // namespace talvo::gui
