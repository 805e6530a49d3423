# Every Windows program of the build (the headless program, its variants and the test programs)
# carries packaging/windows/kestrum.manifest as its application manifest, compiled by the resource
# compiler: long-path awareness, and no code page (narrow texts keep the ANSI code page). The file
# holds no comment: a manifest the system cannot parse stops the program from starting. Included at
# the end of the top-level CMakeLists.txt, once every program is defined.
set(KESTRUM_WINDOWS_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/kestrum.manifest)
set(kestrum_manifest_rc ${CMAKE_BINARY_DIR}/generated/kestrum/manifest.rc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/manifest.rc.in ${kestrum_manifest_rc} @ONLY)

function(kestrum_add_manifest_under dir rc)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${rc})
      # A changed manifest compiles again (source properties belong to the program's folder).
      set_source_files_properties(${rc} TARGET_DIRECTORY ${target}
                                  PROPERTIES OBJECT_DEPENDS ${KESTRUM_WINDOWS_MANIFEST})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    kestrum_add_manifest_under(${subdir} ${rc})
  endforeach()
endfunction()
kestrum_add_manifest_under(${PROJECT_SOURCE_DIR} ${kestrum_manifest_rc})
