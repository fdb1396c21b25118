/*
 * Asks OpenGL for its renderer's name through a short-lived context and, if that is a software
 * one, switches Qt Quick to its own software renderer. This needs the application object and must
 * happen before the first Qt Quick window.
 */
#include "map/mapcompositing.h"

#include "map/glrenderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace {

QByteArray openGlRendererName()
{
    QOpenGLContext context;
    // An empty result means no usable OpenGL, which isSoftwareGlRenderer counts as software.
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto *name =
            reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    // Copied while the context is still current, because the string belongs to the driver.
    QByteArray renderer(name ? name : "");
    context.doneCurrent();
    return renderer;
}

// Qt 6 chooses the renderer through the graphics API; Qt 5 names the backend.
void useSoftwareSceneGraph()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
#else
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
#endif
}

} // namespace

void chooseMapCompositing()
{
    static bool chosen = false;
    if (chosen)
        return;
    chosen = true;
    // Qt reads an empty variable as unset, and so does this.
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")
        || !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE"))
        return;
    if (isSoftwareGlRenderer(openGlRendererName()))
        useSoftwareSceneGraph();
}
