# kestrum_embed_assets(<library> DIR <folder> [DEPENDS <target>...])
# Builds a static library that defines EMBEDDED_ASSETS (app/assets.h) from every file of <folder>.
# The table is regenerated on every build (cheap: node compares and rewrites only on change), so a
# folder produced at build time by another target is picked up.
find_program(KESTRUM_NODE node REQUIRED)
function(kestrum_embed_assets lib)
  cmake_parse_arguments(ARG "" "DIR" "DEPENDS" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/generated/assets/${lib}.cpp)
  add_custom_target(${lib}_generate
    COMMAND ${KESTRUM_NODE} ${PROJECT_SOURCE_DIR}/cmake/embed_assets.mjs ${ARG_DIR} ${out}
    BYPRODUCTS ${out}
    COMMENT "Embedding ${ARG_DIR}"
    VERBATIM)
  if(ARG_DEPENDS)
    add_dependencies(${lib}_generate ${ARG_DEPENDS})
  endif()
  add_library(${lib} STATIC ${out})
  add_dependencies(${lib} ${lib}_generate)
  target_link_libraries(${lib} PUBLIC kestrum_app)
endfunction()
