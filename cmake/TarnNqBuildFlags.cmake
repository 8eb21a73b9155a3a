# Compiler and linker settings shared by every target of the project.
#
# tarnnq_library_flags(target): what a shared library of the kit is built with. Each setting below has a cache
# option (ON by default) so that a build without it can be measured against the default one (bench/README.md).
#   TARNNQ_HIDDEN_VISIBILITY: -fvisibility=hidden / -fvisibility-inlines-hidden; only what carries an export
#     macro is visible.
#   TARNNQ_NO_SEMANTIC_INTERPOSITION (GCC): -fno-semantic-interposition; calls inside the library bind directly,
#     not through the PLT.
#   TARNNQ_BIND_NOW: -Wl,-z,now / -Wl,-z,relro; symbols are bound at load, so no hot call ever goes through the
#     lazy resolver. As nothing is bound lazily, calls out of the library (into libc, libstdc++, TBB) also skip
#     the PLT stub and jump through the read-only GOT directly (-fno-plt).
# tarnnq_project_flags(target): warnings, sanitizers and the Windows header's trimming macros, for every target we
# build (libraries, tests, tools).

option(TARNNQ_HIDDEN_VISIBILITY "Build the libraries with hidden visibility (only exported names visible)" ON)
option(TARNNQ_NO_SEMANTIC_INTERPOSITION "Build the libraries with -fno-semantic-interposition (GCC)" ON)
option(TARNNQ_BIND_NOW "Link the libraries with -z now -z relro and call out of them without the PLT" ON)

set(TARNNQ_WARNING_FLAGS -Wall -Wextra -Wpedantic)
if(TARNNQ_WARNINGS_AS_ERRORS)
  list(APPEND TARNNQ_WARNING_FLAGS -Werror)
endif()
if(TARNNQ_THREAD_SAFETY_ANALYSIS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TARNNQ_THREAD_SAFETY_ANALYSIS needs clang")
  endif()
  # Checked on the library's own code; tests misuse locks on purpose to pin what misuse does.
  set(TARNNQ_THREAD_SAFETY_FLAGS -Wthread-safety -Wthread-safety-beta)
endif()

set(TARNNQ_SANITIZER_FLAGS "")
if(TARNNQ_SANITIZER STREQUAL "address")
  set(TARNNQ_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(TARNNQ_SANITIZER STREQUAL "thread")
  set(TARNNQ_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT TARNNQ_SANITIZER STREQUAL "")
  message(FATAL_ERROR "TARNNQ_SANITIZER must be empty, 'address' or 'thread'")
endif()

function(tarnnq_project_flags target)
  target_compile_options(${target} PRIVATE ${TARNNQ_WARNING_FLAGS} ${TARNNQ_SANITIZER_FLAGS})
  # A unity build (CMAKE_UNITY_BUILD) compiles a target's sources #included into a few files, so GCC takes each
  # source for a header and warns of every class in it with a member of a type from its anonymous namespace,
  # which is harmless in a source of its own.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>:-Wno-subobject-linkage>)
  endif()
  if(WIN32)
    # <windows.h> without its rarely used parts and without the min / max macros that break std::min and std::max.
    target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
  endif()
  if(TARNNQ_SANITIZER_FLAGS)
    target_link_options(${target} PRIVATE ${TARNNQ_SANITIZER_FLAGS})
  endif()
endfunction()

function(tarnnq_library_flags target)
  tarnnq_project_flags(${target})
  target_compile_options(${target} PRIVATE ${TARNNQ_THREAD_SAFETY_FLAGS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(TARNNQ_HIDDEN_VISIBILITY)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
  if(TARNNQ_NO_SEMANTIC_INTERPOSITION AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  endif()
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
    if(TARNNQ_BIND_NOW)
      target_compile_options(${target} PRIVATE -fno-plt)
      target_link_options(${target} PRIVATE -Wl,-z,now -Wl,-z,relro)
    endif()
  endif()
endfunction()

# tarnnq_shared_library(target): a versioned shared library of the kit, exported as Tarnwick::<target>.
# Installed, each finds the kit's other libraries beside itself ($ORIGIN): a consumer's own run path does not
# reach the libraries its libraries need. Its export macro <TARGET>_API comes from <target>/Export.h, which
# GenerateExportHeader writes into the build tree and which is installed with the public headers: default
# visibility, or on Windows dllexport while the library is built (<TARGET>_BUILDING) and dllimport when used.
include(GenerateExportHeader)
function(tarnnq_shared_library target)
  add_library(${target} SHARED)
  add_library(Tarnwick::${target} ALIAS ${target})
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${target})
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Installed side by side: each library of the kit finds the others (TarnNqUtility needs TarnNqDevTools)
    # next to itself, whatever the consumer's own search path.
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  string(TOUPPER ${target} upper)
  set_target_properties(${target} PROPERTIES DEFINE_SYMBOL ${upper}_BUILDING)
  set(exports ${PROJECT_BINARY_DIR}/exports)
  # The reference's group of the module: utility, common, devtools (docs/families.dox).
  string(REGEX REPLACE "^TarnNq" "" group ${target})
  string(TOLOWER ${group} group)
  set(export_doc "
/// @file
/// Marks the declarations that ${target} exports; everything else in the shared library is hidden. ${upper}_API
/// exports a class or function (default visibility; dllexport or dllimport on Windows). Generated by CMake's
/// GenerateExportHeader.
/// @ingroup ${group}
/// @def ${upper}_NO_EXPORT
/// Keeps a declaration out of ${target}'s exports (hidden visibility).
/// @def ${upper}_DEPRECATED
/// Marks a declaration deprecated.
/// @def ${upper}_DEPRECATED_EXPORT
/// ${upper}_API and ${upper}_DEPRECATED together.
/// @def ${upper}_DEPRECATED_NO_EXPORT
/// ${upper}_NO_EXPORT and ${upper}_DEPRECATED together.")
  generate_export_header(${target}
    EXPORT_MACRO_NAME ${upper}_API
    EXPORT_FILE_NAME ${exports}/${target}/Export.h
    CUSTOM_CONTENT_FROM_VARIABLE export_doc)
  # A file set of its own: the build tree may lie inside the source tree, and base directories cannot nest.
  target_sources(${target}
    PUBLIC FILE_SET export_header TYPE HEADERS BASE_DIRS ${exports} FILES ${exports}/${target}/Export.h)
  tarnnq_library_flags(${target})
endfunction()
