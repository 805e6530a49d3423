# The activity-capture calls of the desktop: foreground window, idle time, screen grab and window
# icons over XCB; JPEG and PNG encoding; on-screen text through Tesseract (and its image library,
# Leptonica, whose messages it silences).
pkg_check_modules(KESTRUM_XCB REQUIRED IMPORTED_TARGET xcb xcb-res xcb-screensaver xcb-shm xcb-ewmh xcb-icccm)
pkg_check_modules(KESTRUM_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(KESTRUM_PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(KESTRUM_TESSERACT REQUIRED IMPORTED_TARGET tesseract)
pkg_check_modules(KESTRUM_LEPTONICA REQUIRED IMPORTED_TARGET lept)
find_package(OpenMP REQUIRED COMPONENTS CXX)  # the recogniser's runtime, limited to one thread

set(_capture_dir ${CMAKE_CURRENT_LIST_DIR}/${KESTRUM_OS_DIR}/capture)
list(APPEND KESTRUM_DESKTOP_SOURCES
  ${_capture_dir}/desktop_entries.cpp
  ${_capture_dir}/image_codec.cpp
  ${_capture_dir}/text_engine.cpp
  ${_capture_dir}/x11_activity.cpp
)
list(APPEND KESTRUM_DESKTOP_LIBS
  PkgConfig::KESTRUM_XCB PkgConfig::KESTRUM_TURBOJPEG PkgConfig::KESTRUM_PNG PkgConfig::KESTRUM_TESSERACT
  PkgConfig::KESTRUM_LEPTONICA OpenMP::OpenMP_CXX)
list(APPEND KESTRUM_DESKTOP_FAKE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/fakes/capture/fake_activity.cpp
)
