# Helpers shared by every target of the project.

# Warnings for our own code only (third-party test frameworks are left alone).
function(quarn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # GCC 12 at -O3 reports an overlapping memcpy inside libstdc++'s
  # `"literal" + std::string&&` (GCC bug 105329), a false positive that
  # moves between our files as inlining changes.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
endfunction()

# quarn_library(name SOURCES ... DEPS ...): one static library per directory,
# included as "quarn_xxx/header.h" from src/.
function(quarn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  quarn_warnings(${name})
endfunction()

# quarn_embed(target NAMESPACE ns FILES symbol=path ...): turns data files into
# std::string_view accessors, regenerated whenever a file changes. The header
# is "<target>_embedded.h" in the target's binary directory.
function(quarn_embed target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  set(out_h ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.h)
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.cpp)
  set(deps)
  set(args)
  foreach(pair ${ARG_FILES})
    string(REPLACE "=" ";" parts ${pair})
    list(GET parts 0 sym)
    list(GET parts 1 path)
    if(NOT IS_ABSOLUTE ${path})
      set(path ${CMAKE_CURRENT_SOURCE_DIR}/${path})
    endif()
    list(APPEND deps ${path})
    list(APPEND args "${sym}=${path}")
  endforeach()
  add_custom_command(
    OUTPUT ${out_h} ${out_cpp}
    COMMAND quarn_embed_tool ${out_h} ${out_cpp} ${ARG_NAMESPACE} ${args}
    DEPENDS quarn_embed_tool ${deps}
    COMMENT "Embedding data files into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
