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

# The example tracks, where the README points a user to them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/rovadel/examples
        COMPONENT rovadel FILES_MATCHING PATTERN "*.gpx")

# The package's documents (component doc_debian, only in the .deb, whose paths the manual page
# names): the README, the DEP-5 copyright, the Debian changelog and the manual page, compressed
# as Debian's tools do (gzip -9n: no name or time stamp, so the same sources give the same
# bytes). The changelog's newest entry must be this version: a new version needs its entry
# first.
set(ROVADEL_DEBIAN_RELEASE 1)
set(debian_version ${PROJECT_VERSION}-${ROVADEL_DEBIAN_RELEASE})
set(debian_sources ${PROJECT_SOURCE_DIR}/packaging/debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${debian_sources}/changelog ${debian_sources}/copyright
             ${PROJECT_SOURCE_DIR}/packaging/rovadel.1 ${PROJECT_SOURCE_DIR}/README.md)
file(STRINGS ${debian_sources}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^rovadel \\(${debian_version}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog starts with '${changelog_top}', "
                        "not with an entry for rovadel (${debian_version})")
endif()
set(debian_docs ${CMAKE_BINARY_DIR}/debian/doc)
file(MAKE_DIRECTORY ${debian_docs})
foreach(pair "${debian_sources}/changelog=changelog.Debian.gz"
             "${PROJECT_SOURCE_DIR}/README.md=README.md.gz"
             "${PROJECT_SOURCE_DIR}/packaging/rovadel.1=rovadel.1.gz")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 target)
    execute_process(COMMAND gzip -9n -c ${source} OUTPUT_FILE ${debian_docs}/${target}
                    RESULT_VARIABLE gzip_result)
    if(NOT gzip_result EQUAL 0)
        message(FATAL_ERROR "gzip could not compress ${source}")
    endif()
endforeach()
install(FILES ${debian_sources}/copyright ${debian_docs}/changelog.Debian.gz
              ${debian_docs}/README.md.gz
        DESTINATION share/doc/rovadel COMPONENT doc_debian EXCLUDE_FROM_ALL)
install(FILES ${debian_docs}/rovadel.1.gz DESTINATION share/man/man1 COMPONENT doc_debian
        EXCLUDE_FROM_ALL)

# `cpack -G DEB` in the build folder. The package takes Leaflet from libjs-leaflet instead of a
# copy (component page_debian). Depends names what the executable links (checked against its
# NEEDED entries by tests/packaging) plus Leaflet; adb is only recommended, since a user may
# point Rovadel at an adb from the Android SDK instead.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rovadel)
set(CPACK_PACKAGE_VENDOR Quelbo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ROVADEL_DEBIAN_RELEASE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "replay GPX tracks as an Android device's mock location")
# What works with nothing on the phone first, then what the companion app adds. An empty line
# becomes Debian's " ." paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Rovadel is a desktop tool for people who test location-aware Android apps.\n"
    "It draws a GPX track on an interactive map and walks it at the speed set on\n"
    "a slider, moving a marker along it and sending each position to the phone\n"
    "through adb. Every adb command and its output show in a log view.\n"
    "\n"
    "With nothing installed on the phone, Android 12 and later follow Rovadel\n"
    "through their own test location providers: choose the test-provider bridge,\n"
    "/usr/lib/rovadel/testprovider/adb, as Rovadel's adb. Positions then arrive\n"
    "without speed or bearing.\n"
    "\n"
    "The companion app, /usr/share/rovadel/rovadel-companion.apk, works on\n"
    "Android 6 and later and gives each position its speed and bearing: install\n"
    "it with adb install and choose it as the phone's mock location app.\n"
    "\n"
    "Example tracks are in /usr/share/rovadel/examples.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(ROVADEL_MAINTAINER "Quelbo <rovadel@quelbo.org>" CACHE STRING
    "Maintainer of the .deb, a name and a mail address")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ROVADEL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ROVADEL_HOMEPAGE})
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
set(CPACK_COMPONENTS_ALL rovadel page_debian doc_debian)

# The tile source is the user's to edit: as a conffile, dpkg keeps the edits over upgrades.
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/rovadel/tiles.js\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
