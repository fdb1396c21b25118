/*
 * Checks which OpenGL renderer names isSoftwareGlRenderer() takes for drawing on the CPU, using
 * plain strings, so no OpenGL context or application object is needed.
 */
#include "map/glrenderer.h"

#include <QtTest>

class tst_GlRenderer : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
};

void tst_GlRenderer::names_data()
{
    QTest::addColumn<QByteArray>("renderer");
    QTest::addColumn<bool>("software");
    // A missing or blank name counts as software rendering, not as unknown hardware.
    QTest::newRow("no OpenGL") << QByteArray() << true;
    QTest::newRow("blank") << QByteArray("  ") << true;
    QTest::newRow("Mesa llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
    QTest::newRow("Mesa softpipe") << QByteArray("softpipe") << true;
    QTest::newRow("Mesa swrast") << QByteArray("Software Rasterizer") << true;
    QTest::newRow("OpenSWR") << QByteArray("SWR (LLVM 11.0.1, 256 bits)") << true;
    QTest::newRow("Windows GDI") << QByteArray("GDI Generic") << true;
    // The telling words stand in the middle of the string, so a test of its beginning alone would
    // miss them.
    QTest::newRow("Windows WARP") << QByteArray(
            "ANGLE (Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0)")
                                  << true;
    QTest::newRow("Apple") << QByteArray("Apple Software Renderer") << true;
    QTest::newRow("Intel") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
    // LLVM appears in this hardware name as well as in the llvmpipe and SWR ones, so it cannot
    // decide the answer by itself.
    QTest::newRow("AMD") << QByteArray("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)")
                         << false;
    QTest::newRow("NVIDIA") << QByteArray("NVIDIA GeForce GTX 1660/PCIe/SSE2") << false;
    QTest::newRow("virgl") << QByteArray("virgl (NVIDIA GeForce GTX 1660)") << false;
    // "Answrite" contains the letters swr, which count only as a word of their own, as in the
    // OpenSWR row.
    QTest::newRow("swr inside a word") << QByteArray("Answrite GPU") << false;
}

void tst_GlRenderer::names()
{
    QFETCH(QByteArray, renderer);
    QFETCH(bool, software);
    QCOMPARE(isSoftwareGlRenderer(renderer), software);
}

QTEST_APPLESS_MAIN(tst_GlRenderer)
#include "tst_glrenderer.moc"
