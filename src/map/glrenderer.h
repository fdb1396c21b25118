#ifndef GLRENDERER_H
#define GLRENDERER_H

#include <QByteArray>

// Whether an OpenGL renderer, by the name its driver gives (GL_RENDERER), draws on the CPU:
// Mesa's llvmpipe, softpipe and swrast, OpenSWR, Windows' GDI Generic and WARP, Apple's
// software renderer. An empty name (no OpenGL at all) counts as software too.
bool isSoftwareGlRenderer(const QByteArray &renderer);

#endif // GLRENDERER_H
