# cmake -DNPM=<npm> -DUI_DIR=<ui folder> -P npm_ci_if_stale.cmake
# Runs `npm ci` when node_modules is missing or older than package-lock.json.
set(marker ${UI_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${marker} OR ${UI_DIR}/package-lock.json IS_NEWER_THAN ${marker})
  message(STATUS "npm ci in ${UI_DIR}")
  execute_process(
    COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${UI_DIR}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${rc})")
  endif()
  file(TOUCH ${marker})
endif()
