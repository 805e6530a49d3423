# The desktop's OS layer: windows, webview, tray (desktop_ui.cmake) and the activity-capture calls
# (desktop_capture.cmake). Only the desktop program links kestrum_platform_desktop; the headless
# program never links a GUI or X11 library. Each included file appends its sources to
# KESTRUM_DESKTOP_SOURCES, its libraries to KESTRUM_DESKTOP_LIBS (linked PRIVATE) and its fakes'
# sources to KESTRUM_DESKTOP_FAKE_SOURCES.
set(KESTRUM_DESKTOP_SOURCES "")
set(KESTRUM_DESKTOP_LIBS "")
set(KESTRUM_DESKTOP_FAKE_SOURCES "")
include(${CMAKE_CURRENT_LIST_DIR}/desktop_ui.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/desktop_capture.cmake)

add_library(kestrum_platform_desktop STATIC ${KESTRUM_DESKTOP_SOURCES})
target_link_libraries(kestrum_platform_desktop PUBLIC kestrum_platform PRIVATE ${KESTRUM_DESKTOP_LIBS})
# In-memory desktop backend for tests without a display.
add_library(kestrum_platform_desktop_fakes STATIC ${KESTRUM_DESKTOP_FAKE_SOURCES})
target_link_libraries(kestrum_platform_desktop_fakes PUBLIC kestrum_platform)
