# TarnNqUtility_internal: the library as a static archive, for the test and benchmark programs that reach its
# internals (a testing seam, a function that an internal header declares). The shared library exports only its
# public API: a seam is declared in its family's internal/ header without the export macro, so it is hidden there,
# and the programs that call one link this copy instead (tarnnq_add_test's INTERNAL). Nothing here is installed.
#
# Linux and the other ELF systems: the archive holds the shared library's own objects, compiled once; hidden
# visibility does not matter to a static link. Windows: a DLL's objects carry dllexport and its users dllimport,
# so the copy is compiled again with the export macros empty (GenerateExportHeader's <TARGET>_STATIC_DEFINE), and
# the companions get static copies too. A program that replaces the global operator new links these static copies
# on Windows (a DLL calls the C++ runtime's own operator new, which the program's replacement does not reach).
if(WIN32)
  function(tarnnq_static_copy target)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(absolute "")
    foreach(source IN LISTS sources)
      if(NOT IS_ABSOLUTE "${source}")
        set(source "${dir}/${source}")
      endif()
      list(APPEND absolute "${source}")
    endforeach()
    string(TOUPPER ${target} upper)
    add_library(${target}_static STATIC EXCLUDE_FROM_ALL ${absolute})
    target_include_directories(${target}_static PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/companions
                                                       ${PROJECT_BINARY_DIR}/exports)
    # The export macros expand to nothing.
    target_compile_definitions(${target}_static PUBLIC ${upper}_STATIC_DEFINE)
    tarnnq_project_flags(${target}_static)
  endfunction()
  tarnnq_static_copy(TarnNqCommon)
  tarnnq_static_copy(TarnNqDevTools)
  tarnnq_static_copy(TarnNqUtility)
  target_link_libraries(TarnNqDevTools_static PUBLIC TarnNqCommon_static)
  target_link_libraries(TarnNqUtility_static PUBLIC TarnNqCommon_static TarnNqDevTools_static TBB::tbb Threads::Threads)
  add_library(TarnNqUtility_internal ALIAS TarnNqUtility_static)
else()
  add_library(TarnNqUtility_internal STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:TarnNqUtility>)
  target_include_directories(TarnNqUtility_internal PUBLIC
    $<TARGET_PROPERTY:TarnNqUtility,INTERFACE_INCLUDE_DIRECTORIES>)
  # Whatever the shared library links, its objects need here too.
  target_link_libraries(TarnNqUtility_internal PUBLIC $<TARGET_PROPERTY:TarnNqUtility,LINK_LIBRARIES>)
  tarnnq_project_flags(TarnNqUtility_internal)
endif()
