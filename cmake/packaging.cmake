# Desktop integration and the Debian package. The program and its page are installed by
# src/CMakeLists.txt; the components are described there. Nothing here applies to Windows.
if(WIN32)
    return()
endif()

set(ROVADEL_APP_ID org.quelbo.Rovadel)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/${ROVADEL_APP_ID}.desktop
        DESTINATION share/applications COMPONENT rovadel)
# With the homepage the build names (ROVADEL_HOMEPAGE; the source file holds its default).
file(READ ${ROVADEL_METAINFO} metainfo)
string(REGEX REPLACE "<url type=\"homepage\">[^<]*</url>"
       "<url type=\"homepage\">${ROVADEL_HOMEPAGE}</url>" metainfo "${metainfo}")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/packaging/${ROVADEL_APP_ID}.metainfo.xml
     CONTENT "${metainfo}")
install(FILES ${CMAKE_BINARY_DIR}/packaging/${ROVADEL_APP_ID}.metainfo.xml
        DESTINATION share/metainfo COMPONENT rovadel)
install(FILES ${PROJECT_SOURCE_DIR}/resources/rovadel.png
        DESTINATION share/icons/hicolor/256x256/apps RENAME ${ROVADEL_APP_ID}.png
        COMPONENT rovadel)
install(FILES ${PROJECT_SOURCE_DIR}/resources/rovadel.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME ${ROVADEL_APP_ID}.svg
        COMPONENT rovadel)

# `cpack -G DEB` in the build folder. The package takes Leaflet from libjs-leaflet instead of a
# copy (component page_debian). Depends names what the executable links (checked against its
# NEEDED entries by tests/packaging) plus Leaflet; adb is only recommended, since a user may
# point Rovadel at an adb from the Android SDK instead.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rovadel)
set(CPACK_PACKAGE_VENDOR Quelbo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "replay GPX tracks as an Android device's mock location")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Rovadel is a desktop tool for people who test location-aware Android apps.\n"
    "It draws a GPX track on an interactive map and walks it at the speed set on\n"
    "a slider, moving a marker along it and sending each position through adb to\n"
    "a companion app on the device, which turns it into the mock location. Every\n"
    "adb command and its output show in a log view.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER Quelbo)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A Qt 6 build makes the same package on Debian's Qt 6 libraries.
if(ROVADEL_QT STREQUAL "6")
    set(rovadel_qt_depends
        "libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), \
libqt6quick6 (>= 6.4), libqt6webenginecore6 (>= 6.4), libqt6webenginewidgets6 (>= 6.4)")
else()
    set(rovadel_qt_depends
        "libqt5core5a (>= 5.15), libqt5gui5 (>= 5.15) | libqt5gui5-gles (>= 5.15), \
libqt5widgets5 (>= 5.15), libqt5quick5 (>= 5.15) | libqt5quick5-gles (>= 5.15), \
libqt5webenginecore5 (>= 5.15), libqt5webenginewidgets5 (>= 5.15)")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 5), \
${rovadel_qt_depends}, libjs-leaflet (>= 1.7)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS adb)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL rovadel page_debian)

# The tile source is the user's to edit: as a conffile, dpkg keeps the edits over upgrades.
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/rovadel/tiles.js\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
