# `kestrum-agent status` on Windows, under wine in a wine prefix of its own (so a profile folder of
# its own): the documented report, with a Claude Code session found under the profile's
# .claude\projects; then again with the roaming application-data folder on a drive that is not
# there. Run by CTest as: cmake -DPROGRAM=<exe> -DFIXTURE=<session.jsonl> -DWORK=<dir>
#   -P check_windows_status.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(ENV{WINEPREFIX} ${WORK}/prefix)
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
execute_process(COMMAND wineboot -i RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wineboot failed: ${rc}")
endif()

# The profile folder wine made for this user (C:\users\<name>).
file(GLOB profiles LIST_DIRECTORIES true ${WORK}/prefix/drive_c/users/*)
list(FILTER profiles EXCLUDE REGEX "/Public$")
list(LENGTH profiles n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one profile folder, found: ${profiles}")
endif()
get_filename_component(user ${profiles} NAME)
set(profile_windows "C:\\users\\${user}")

# A live Claude Code session (written now) for a project under the profile.
file(READ ${FIXTURE} session)
string(REPLACE "@HOME@/src/acme-web" "C:\\\\users\\\\${user}\\\\src\\\\acme-web" session "${session}")
set(project_dir ${profiles}/.claude/projects/C--users-${user}-src-acme-web)
file(MAKE_DIRECTORY ${project_dir} ${profiles}/src/acme-web)
file(WRITE ${project_dir}/5b0c2f4e-8a31-4c7d-9e15-3f6a2b8d1c04.jsonl "${session}")

# No release manifest is reachable: a closed loopback port answers at once.
set(ENV{KESTRUM_UPDATE_URL} "http://127.0.0.1:9/latest.json")
# Ends the prefix's wine server, waits for its end and removes the folder wine keeps its socket and
# lock in (named in the prefix's file "wineserver", in the temporary folder), which wine leaves.
function(stop_wine_server)
  execute_process(COMMAND wineserver -k OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND wineserver -w OUTPUT_QUIET ERROR_QUIET)
  if(EXISTS ${WORK}/prefix/wineserver)
    file(READ ${WORK}/prefix/wineserver server_dir)
    string(STRIP "${server_dir}" server_dir)
    set(tmp "$ENV{TMPDIR}")
    if(NOT tmp)
      set(tmp /tmp)
    endif()
    if(server_dir MATCHES "^[^/]+$")
      file(REMOVE_RECURSE ${tmp}/${server_dir})
    endif()
  endif()
endfunction()
# Runs `status` in the folder `dir` and hands its output back in `out`; any exit but 0 fails.
function(run_status dir what)
  execute_process(COMMAND wine ${PROGRAM} status WORKING_DIRECTORY ${dir}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE err TIMEOUT 120)
  stop_wine_server()
  message(STATUS "status output${what}:\n${output}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "status exited with ${rc}")
  endif()
  set(out "${output}" PARENT_SCOPE)
endfunction()
run_status(${WORK} "")

string(REGEX REPLACE "\r\n" "\n" out "${out}")
string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
list(LENGTH lines count)
set(expected_heads "version:   " "server:    " "paired:    false" "tracking:  false" "updates:   "
    "latest:    unknown (" "chat match: off" "AI tools detected on this box: claude-code" "samples this tick: 1"
    "  claude-code ")
list(LENGTH expected_heads want)
if(NOT count EQUAL want)
  message(FATAL_ERROR "expected ${want} lines, got ${count}")
endif()
foreach(i RANGE 0 9)
  list(GET lines ${i} line)
  list(GET expected_heads ${i} head)
  string(FIND "${line}" "${head}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "line ${i}: expected to begin with '${head}', got '${line}'")
  endif()
endforeach()
list(GET lines 9 sample)
string(FIND "${sample}" "${profile_windows}\\src\\acme-web" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the session's project is not the folder under the profile: '${sample}'")
endif()
# The configuration went to the roaming application-data folder.
if(NOT EXISTS ${profiles}/AppData/Roaming/kestrum/config.json)
  message(FATAL_ERROR "no config.json under AppData\\Roaming\\kestrum")
endif()

# The roaming folder on a drive that is gone (a removed disk, a share not mapped): the system knows
# no roaming folder then, so the report comes from the defaults and the data folder is the
# documented stand-in, "kestrum" in the current folder; nothing under the profile changes.
if(EXISTS ${WORK}/prefix/dosdevices/q:)
  message(FATAL_ERROR "drive Q: is mapped in the test's wine prefix")
endif()
# The configuration there says "tracking": true, so a report read from it would show.
file(READ ${profiles}/AppData/Roaming/kestrum/config.json config_before)
string(REPLACE "\"tracking\": false" "\"tracking\": true" config_before "${config_before}")
string(FIND "${config_before}" "\"tracking\": true" at)
if(at EQUAL -1)
  message(FATAL_ERROR "config.json has no tracking setting to turn on:\n${config_before}")
endif()
file(WRITE ${profiles}/AppData/Roaming/kestrum/config.json "${config_before}")
cmake_policy(SET CMP0009 NEW)  # the profile's links to the Unix home are not followed
file(GLOB_RECURSE files_before ${profiles}/*)
execute_process(COMMAND wine reg add "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
                        /v AppData /t REG_EXPAND_SZ /d "Q:\\Roaming" /f
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not move the roaming folder: ${rc}")
endif()
file(MAKE_DIRECTORY ${WORK}/cwd)
run_status(${WORK}/cwd " with the roaming folder on a missing drive")
string(FIND "${out}" "tracking:  false" at)
string(FIND "${out}" "AI tools detected on this box: claude-code" tools_at)
if(at EQUAL -1 OR tools_at EQUAL -1)
  message(FATAL_ERROR "expected the whole report from the default configuration")
endif()
file(READ ${profiles}/AppData/Roaming/kestrum/config.json config_after)
file(GLOB_RECURSE files_after ${profiles}/*)
list(REMOVE_ITEM files_after ${files_before})
if(NOT config_after STREQUAL config_before OR files_after)
  message(FATAL_ERROR "written under the profile: ${files_after}")
endif()
file(GLOB_RECURSE written RELATIVE ${WORK}/cwd ${WORK}/cwd/*)
list(FILTER written EXCLUDE REGEX "^kestrum/")
if(written)
  message(FATAL_ERROR "written in the current folder outside kestrum: ${written}")
endif()
file(REMOVE_RECURSE ${WORK})
