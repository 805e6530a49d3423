# Fails when PROGRAM needs a shared library of the desktop stack (GTK, GDK, WebKit, X11, XCB,
# the tray indicator, libmicrohttpd, Tesseract).
execute_process(COMMAND readelf -d ${PROGRAM} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dyn}")
message(STATUS "needed: ${needed}")
foreach(line IN LISTS needed)
  if(line MATCHES "lib(gtk|gdk|webkit|javascriptcore|X11|xcb|Xext|ayatana|appindicator|microhttpd|tesseract|turbojpeg)")
    message(FATAL_ERROR "the headless program links a desktop library: ${line}")
  endif()
endforeach()
