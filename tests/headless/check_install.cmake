# Installs the build (BUILD_DIR) into a fresh prefix (PREFIX) as the README says, with --strip, and
# checks what lands there: a stripped `kestrum-agent` and a systemd user unit that runs it and names
# no target a user service manager lacks.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --strip
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install --strip failed: ${rc}")
endif()

set(program ${PREFIX}/bin/kestrum-agent)
if(NOT EXISTS ${program})
  message(FATAL_ERROR "no ${program}")
endif()
execute_process(COMMAND readelf -S ${program} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${program}")
endif()
if(sections MATCHES "\\.debug_|\\.symtab")
  message(FATAL_ERROR "the installed program is not stripped")
endif()
file(SIZE ${program} size)
message(STATUS "installed kestrum-agent: ${size} bytes")

set(unit ${PREFIX}/share/systemd/user/kestrum-agent.service)
file(READ ${unit} text)
if(NOT text MATCHES "\nExecStart=${program} run\n")
  message(FATAL_ERROR "the unit does not run ${program}")
endif()
if(text MATCHES "\n(Wants|After|Requires|BindsTo)=[^\n]*network-online")
  message(FATAL_ERROR "the user unit names network-online.target, which a user manager does not have")
endif()
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(SYSTEMD_ANALYZE)
  # The runtime folder lies in the temporary folder, not in the build tree: the user units it reads
  # name sockets below it, whose paths must stay within 108 bytes wherever the checkout is.
  set(tmp "$ENV{TMPDIR}")
  if(NOT tmp)
    set(tmp /tmp)
  endif()
  string(RANDOM LENGTH 8 suffix)
  set(runtime ${tmp}/kestrum-unit-${suffix})
  file(MAKE_DIRECTORY ${runtime})
  file(CHMOD ${runtime} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_RUNTIME_DIR=${runtime}
                          ${SYSTEMD_ANALYZE} --user verify ${unit}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  file(REMOVE_RECURSE ${runtime})
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify: ${rc} ${out}")
  endif()
endif()
