#ifndef MAPCOMPOSITING_H
#define MAPCOMPOSITING_H

// Chooses how the web view's frames are composited into the window, before the first view
// exists. The view is a Qt Quick item; with OpenGL that a software rasteriser provides (Xvfb,
// virtual machines, remote desktops), Qt Quick's OpenGL renderer costs several times what its
// software renderer does for the same picture, so that one is taken there. QT_QUICK_BACKEND,
// when set, decides instead. Only the first call does anything.
void chooseMapCompositing();

#endif // MAPCOMPOSITING_H
