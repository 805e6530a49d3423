# The desktop's windows, web views, tray, single instance, restart and start with the session (GTK 3 + WebKit2GTK 4.1 on
# Linux; Xlib for the X connection's loss) and their in-memory fake. Included by desktop.cmake.
pkg_check_modules(KESTRUM_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 x11)
find_package(nlohmann_json 3 REQUIRED)
list(APPEND KESTRUM_DESKTOP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/${KESTRUM_OS_DIR}/desktop/autostart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/${KESTRUM_OS_DIR}/desktop/gtk_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/${KESTRUM_OS_DIR}/desktop/process_restart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/${KESTRUM_OS_DIR}/desktop/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/${KESTRUM_OS_DIR}/desktop/x11_connection.cpp)
list(APPEND KESTRUM_DESKTOP_LIBS PkgConfig::KESTRUM_GTK nlohmann_json::nlohmann_json)
list(APPEND KESTRUM_DESKTOP_FAKE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/fakes/desktop/fake_desktop.cpp)
