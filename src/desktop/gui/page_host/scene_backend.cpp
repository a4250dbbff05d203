#include "desktop/gui/page_host/scene_backend.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <array>
#include <string>

namespace tolvin::shellapp::SceneBackend {

bool rendersOnProcessor(std::string_view glRenderer) {
    // Mesa's processor rasterisers and the one every Mesa build falls back to. A real card's
    // name may mention LLVM (its shader compiler), so whole names are matched, not "LLVM".
    static constexpr std::array<std::string_view, 3> kProcessorRenderers{"llvmpipe", "softpipe",
                                                                         "Software Rasterizer"};
    for (const std::string_view name : kProcessorRenderers) {
        if (glRenderer.find(name) != std::string_view::npos) return true;
    }
    return false;
}

namespace {

// The renderer's name, or nothing where the display offers no OpenGL.
std::string openGlRenderer() {
    QOpenGLContext context;
    if (!context.create()) return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::string renderer = name ? name : "";
    context.doneCurrent();
    return renderer;
}

}  // namespace

void chooseForThisDisplay() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
        qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
        return;
    }
    if (rendersOnProcessor(openGlRenderer())) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

}  // namespace tolvin::shellapp::SceneBackend
