// How the windows and the engine put their pictures together: through the graphics processor,
// or on the processor when the only OpenGL there is renders on the processor itself.
#pragma once

#include <string>
#include <string_view>

namespace shell::qt {

enum class Compositing { GraphicsProcessor, Processor };

struct CompositingChoice {
  Compositing compositing = Compositing::GraphicsProcessor;
  std::string reason;  // for the log: the OpenGL renderer, or the user's own setting
};

// Whether an OpenGL renderer's name is one that rasterises on the processor (Mesa's llvmpipe,
// softpipe and swrast, SwiftShader).
bool renders_on_processor(std::string_view gl_renderer);

// Before the QApplication exists: decides what needs no OpenGL to know, a user's own
// QT_QUICK_BACKEND or QSG_RHI_BACKEND, or (on X11) a server that offers no direct rendering, so
// that OpenGL can only render on the processor; and sets the application up for it (without the
// shared OpenGL context the graphics processor's way needs, whose driver takes tens of
// milliseconds to load).
void prepare_compositing(bool x11);

// Decides once, after the QApplication exists and before the first window and web view: what
// prepare_compositing decided, or else the shared OpenGL context's renderer. Processor
// compositing makes the engine composite its pages in software and the windows plain raster
// windows, so that a small repaint (the title bar's overlay) redraws only itself instead of
// composing the whole window through a software OpenGL again.
CompositingChoice choose_compositing();

// The choice made (GraphicsProcessor until choose_compositing ran).
Compositing compositing();

}  // namespace shell::qt
