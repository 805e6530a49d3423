# Installs the desktop entry (KESTRUM_DESKTOP_TEMPLATE) into <prefix>/KESTRUM_DESKTOP_DIR, naming
# the installed program `KESTRUM_DESKTOP_PROGRAM`; run at install time, when the prefix is known.
# The program's path is quoted by the desktop-entry rules: inside quotes '"', '`', '$' and '\' get
# a backslash, '%' is doubled, and then every backslash is doubled again as the file's string
# escape.
set(path "${KESTRUM_DESKTOP_PROGRAM}")
string(REPLACE "\\" "\\\\" path "${path}")
string(REPLACE "\"" "\\\"" path "${path}")
string(REPLACE "`" "\\`" path "${path}")
string(REPLACE "$" "\\$" path "${path}")
string(REPLACE "%" "%%" path "${path}")
string(REPLACE "\\" "\\\\" path "${path}")
set(KESTRUM_DESKTOP_EXEC "\"${path}\"")
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KESTRUM_DESKTOP_DIR}/Kestrum.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${KESTRUM_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
