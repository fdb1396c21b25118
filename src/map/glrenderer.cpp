/*
 * Tells software OpenGL renderers from others by looking for known words in the driver's trimmed,
 * lower-cased name.
 */
#include "map/glrenderer.h"

bool isSoftwareGlRenderer(const QByteArray &renderer)
{
    const QByteArray name = renderer.trimmed().toLower();
    if (name.isEmpty())
        return true;
    // Entries must be lower case, since the name is lowered before the search.
    static const char *const software[] = {
            "llvmpipe",
            "softpipe",
            "software rasterizer",
            "swrast",
            "gdi generic",
            "basic render driver",
            "apple software renderer",
    };
    for (const char *word : software) {
        if (name.contains(word))
            return true;
    }
    // OpenSWR calls itself "SWR (LLVM ...)"; "swr" inside another word is not it.
    return name == "swr" || name.startsWith("swr ");
}
