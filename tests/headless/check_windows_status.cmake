# `kestrum-agent status` on Windows, under wine in a wine prefix of its own (so a profile folder of
# its own): the documented report, with a Claude Code session found under the profile's
# .claude\projects. Run by CTest as: cmake -DPROGRAM=<exe> -DFIXTURE=<session.jsonl> -DWORK=<dir>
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
execute_process(COMMAND wine ${PROGRAM} status
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
execute_process(COMMAND wineserver -k OUTPUT_QUIET ERROR_QUIET)
message(STATUS "status output:\n${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "status exited with ${rc}")
endif()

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
file(REMOVE_RECURSE ${WORK})
