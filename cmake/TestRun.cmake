# A test run of a build tree has a temporary folder of its own: every test runs with
# TMPDIR=${KESTRUM_TEST_TMPDIR} (so do the programs it starts, and wine's server folder of the
# Windows tree's prefix), and requires the CTest fixture kestrum_test_run, whose first test makes
# the folder afresh and whose last one (tests/CMakeLists.txt, tests/run_folder.sh) fails the run
# when a process of the run is still there or something is left in the folder. The folder lies
# under /tmp, named after the build tree: short, so that the Unix sockets the tests make below it
# keep within their 108 bytes wherever the checkout is, and of this tree alone, so that other
# checkouts' runs on the same machine never meet it.
string(MD5 kestrum_tree_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${kestrum_tree_hash}" 0 8 kestrum_tree_hash)
set(KESTRUM_TEST_TMPDIR "/tmp/kestrum-run-${kestrum_tree_hash}")
# What each test gets (kestrum_add_test_binary hands these to its discovered tests).
set(KESTRUM_TEST_RUN_PROPERTIES FIXTURES_REQUIRED kestrum_test_run ENVIRONMENT "TMPDIR=${KESTRUM_TEST_TMPDIR}")

# The tests added with add_test in the calling folder join the run; a folder with such tests asks
# for it once, before them: cmake_language(DEFER CALL kestrum_tests_join_the_run).
function(kestrum_tests_join_the_run)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED kestrum_test_run)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "TMPDIR=${KESTRUM_TEST_TMPDIR}")
  endforeach()
endfunction()
