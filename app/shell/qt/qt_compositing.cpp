#include "qt_compositing.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "shell/linux/x11_direct_rendering.h"

namespace shell::qt {
namespace {

Compositing chosen = Compositing::GraphicsProcessor;
std::optional<CompositingChoice> early;  // what was decided before the application

const char* set_variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::string lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The renderer of the context the engine would share, or nothing when there is no OpenGL.
std::optional<std::string> shared_gl_renderer() {
  QOpenGLContext* shared = QOpenGLContext::globalShareContext();
  if (shared == nullptr || !shared->isValid()) return std::nullopt;
  QOffscreenSurface surface;
  surface.setFormat(shared->format());
  surface.create();
  if (!surface.isValid() || !shared->makeCurrent(&surface)) return std::nullopt;
  const auto* name = shared->functions()->glGetString(GL_RENDERER);
  std::string renderer = name ? reinterpret_cast<const char*>(name) : "";
  shared->doneCurrent();
  return renderer;
}

std::optional<CompositingChoice> decide_without_opengl(bool x11) {
  if (const char* backend = set_variable("QT_QUICK_BACKEND")) {
    return CompositingChoice{std::string_view(backend) == "software"
                                 ? Compositing::Processor
                                 : Compositing::GraphicsProcessor,
                             std::string("QT_QUICK_BACKEND=") + backend};
  }
  if (const char* backend = set_variable("QSG_RHI_BACKEND")) {
    return CompositingChoice{Compositing::GraphicsProcessor,
                             std::string("QSG_RHI_BACKEND=") + backend};
  }
  if (!x11) return std::nullopt;
  if (gtk::x11_offers_direct_rendering().value_or(true)) return std::nullopt;
  return CompositingChoice{Compositing::Processor,
                           "the X server offers no direct rendering (DRI3, DRI2, NV-GLX)"};
}

CompositingChoice decide_from_renderer() {
  const auto renderer = shared_gl_renderer();
  if (!renderer) return {Compositing::Processor, "no OpenGL context"};
  return {renders_on_processor(*renderer) ? Compositing::Processor : Compositing::GraphicsProcessor,
          "OpenGL renderer " + *renderer};
}

}  // namespace

bool renders_on_processor(std::string_view gl_renderer) {
  static constexpr std::array kSoftwareRenderers{"llvmpipe", "softpipe", "swrast",
                                                 "software rasterizer", "swiftshader"};
  const std::string lower = lowercase(gl_renderer);
  return std::any_of(kSoftwareRenderers.begin(), kSoftwareRenderers.end(),
                     [&](const char* name) { return lower.find(name) != std::string::npos; });
}

void prepare_compositing(bool x11) {
  early = decide_without_opengl(x11);
  if (early && early->compositing == Compositing::Processor) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, false);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return;
  }
  // The engine shares its OpenGL context with the widgets'; Qt asks for this before the
  // application.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

CompositingChoice choose_compositing() {
  const CompositingChoice choice = early ? *early : decide_from_renderer();
  chosen = choice.compositing;
  if (chosen == Compositing::Processor) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  } else if (!set_variable("QT_WIDGETS_RHI")) {
    // Every window holds web views, which the toolkit then composites through the graphics API:
    // made so from the start, a window keeps its one native window instead of getting another
    // when its first web view comes (the desktop would see a window close and another open).
    qputenv("QT_WIDGETS_RHI", "1");
  }
  return choice;
}

Compositing compositing() {
  return chosen;
}

}  // namespace shell::qt
