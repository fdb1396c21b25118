# The companion app (android/): built with Debian's packages alone whenever they are installed
# (scripts/setup.sh lists them), installed to share/rovadel, and its checks in tests/android.
set(ROVADEL_APK_KEYSTORE "$ENV{ROVADEL_APK_KEYSTORE}" CACHE FILEPATH
    "Keystore that signs the companion app (empty: the machine's ~/.android/debug.keystore)")
set(ROVADEL_APK_KEY_ALIAS "$ENV{ROVADEL_APK_KEY_ALIAS}" CACHE STRING
    "Key alias in ROVADEL_APK_KEYSTORE; its passwords come from ROVADEL_APK_KEYSTORE_PASS and \
ROVADEL_APK_KEY_PASS in the build's environment")

set(rovadel_android_missing)
foreach(tool smali aapt zipalign apksigner keytool)
    string(TOUPPER ${tool} variable)
    find_program(ROVADEL_${variable} ${tool})
    if(NOT ROVADEL_${variable})
        list(APPEND rovadel_android_missing ${tool})
    endif()
endforeach()
find_file(ROVADEL_FRAMEWORK_RES framework-res.apk PATHS /usr/share/android-framework-res
          NO_DEFAULT_PATH)
if(NOT ROVADEL_FRAMEWORK_RES)
    list(APPEND rovadel_android_missing "framework-res.apk (android-framework-res)")
endif()
if(rovadel_android_missing)
    string(REPLACE ";" ", " rovadel_android_missing "${rovadel_android_missing}")
    message(STATUS "Companion app: not built, missing ${rovadel_android_missing}. Install "
                   "libsmali-java aapt zipalign apksigner android-framework-res enjarify dexdump "
                   "default-jdk-headless to build it.")
    set(ROVADEL_APK "")
    return()
endif()

set(ROVADEL_APK ${CMAKE_BINARY_DIR}/android/rovadel-companion.apk)
file(GLOB_RECURSE rovadel_android_sources CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/android/smali/*.smali ${PROJECT_SOURCE_DIR}/android/res/*)
# Each release updates the installed app in place: 0.1.0 is 100, 1.2.3 is 10203.
math(EXPR rovadel_version_code
     "${PROJECT_VERSION_MAJOR} * 10000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH}")
add_custom_command(
    OUTPUT ${ROVADEL_APK}
    COMMAND ${CMAKE_COMMAND} -E env ROVADEL_FRAMEWORK_RES=${ROVADEL_FRAMEWORK_RES}
            ${PROJECT_SOURCE_DIR}/android/build-apk.sh ${ROVADEL_APK}
            ${CMAKE_BINARY_DIR}/android/work ${PROJECT_VERSION} ${rovadel_version_code}
            "${ROVADEL_APK_KEYSTORE}" "${ROVADEL_APK_KEY_ALIAS}"
    DEPENDS ${PROJECT_SOURCE_DIR}/android/build-apk.sh ${PROJECT_SOURCE_DIR}/android/AndroidManifest.xml
            ${rovadel_android_sources}
    COMMENT "Building the companion app android/rovadel-companion.apk"
    VERBATIM)
add_custom_target(android_apk ALL DEPENDS ${ROVADEL_APK})
message(STATUS "Companion app: ${ROVADEL_APK}")

install(FILES ${ROVADEL_APK} DESTINATION share/rovadel COMPONENT rovadel)

if(ROVADEL_BUILD_TESTS)
    add_subdirectory(tests/android)
endif()
