# TarnNqUtility_internal: the library as a static archive, for the test and benchmark programs that reach its
# internals (a testing seam, a function that an internal header declares). The shared library exports only its
# public API: a seam is declared in its family's internal/ header without the export macro, so it is hidden there,
# and the programs that call one link this copy instead (tarnnq_add_test's INTERNAL). Nothing here is installed.
#
# Every system: the archive holds the shared library's own objects, compiled once; hidden visibility does not
# matter to a static link. Windows: the kit's other DLLs' objects go in too, so that a program which replaces the
# global operator new (tarnnq_add_test's REPLACES_ALLOCATOR) has it reach all of the kit's code, as an ELF
# program's replacement does (a DLL calls the C++ runtime's own operator new). Those objects are the DLLs' own, with
# their dllexport and, for calls between the kit's DLLs, dllimport: cmake/TarnNqImportPointers.cmake writes the
# import slots that such calls read, and the programs that link the copy see the export macros empty
# (GenerateExportHeader's <TARGET>_STATIC_DEFINE) so that their own calls bind to the copy directly. A program that
# links it exports what the DLLs export, which is harmless.
if(WIN32)
  set(objects $<TARGET_OBJECTS:TarnNqUtility> $<TARGET_OBJECTS:TarnNqCommon> $<TARGET_OBJECTS:TarnNqDevTools>)
  set(pointers ${PROJECT_BINARY_DIR}/internal-copy/ImportPointers.cpp)
  add_custom_command(OUTPUT ${pointers}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOUTPUT=${pointers}
            -P ${PROJECT_SOURCE_DIR}/cmake/TarnNqImportPointers.cmake -- ${objects}
    DEPENDS TarnNqUtility TarnNqCommon TarnNqDevTools ${PROJECT_SOURCE_DIR}/cmake/TarnNqImportPointers.cmake
    COMMENT "Writing the import slots of the kit's DLLs for their static copy"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_library(TarnNqUtility_internal STATIC EXCLUDE_FROM_ALL ${objects} ${pointers})
  target_include_directories(TarnNqUtility_internal PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/companions
                                                           ${PROJECT_BINARY_DIR}/exports)
  target_compile_definitions(TarnNqUtility_internal
    INTERFACE TARNNQUTILITY_STATIC_DEFINE TARNNQCOMMON_STATIC_DEFINE TARNNQDEVTOOLS_STATIC_DEFINE)
  target_link_libraries(TarnNqUtility_internal PUBLIC TBB::tbb Threads::Threads)
  tarnnq_project_flags(TarnNqUtility_internal)
else()
  add_library(TarnNqUtility_internal STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:TarnNqUtility>)
  target_include_directories(TarnNqUtility_internal PUBLIC
    $<TARGET_PROPERTY:TarnNqUtility,INTERFACE_INCLUDE_DIRECTORIES>)
  # Whatever the shared library links, its objects need here too.
  target_link_libraries(TarnNqUtility_internal PUBLIC $<TARGET_PROPERTY:TarnNqUtility,LINK_LIBRARIES>)
  tarnnq_project_flags(TarnNqUtility_internal)
endif()
