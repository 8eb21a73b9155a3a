# Compiler and linker settings shared by every target of the project.
#
# tarnnq_library_flags(target): what a shared library of the kit is built with.
#   -fvisibility=hidden / -fvisibility-inlines-hidden: only what carries an export macro is visible.
#   -fno-semantic-interposition (GCC): calls inside the library bind directly, not through the PLT.
#   -Wl,-z,now / -Wl,-z,relro: symbols are bound at load, so no hot call ever goes through the lazy resolver.
# tarnnq_project_flags(target): warnings and sanitizers, for every target we build (libraries, tests, tools).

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
  if(TARNNQ_SANITIZER_FLAGS)
    target_link_options(${target} PRIVATE ${TARNNQ_SANITIZER_FLAGS})
  endif()
endfunction()

function(tarnnq_library_flags target)
  tarnnq_project_flags(${target})
  target_compile_options(${target} PRIVATE ${TARNNQ_THREAD_SAFETY_FLAGS})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  endif()
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${target} PRIVATE -Wl,-z,now -Wl,-z,relro -Wl,--no-undefined)
  endif()
endfunction()

# tarnnq_shared_library(target): a versioned shared library of the kit, exported as Tarnwick::<target>.
function(tarnnq_shared_library target)
  add_library(${target} SHARED)
  add_library(Tarnwick::${target} ALIAS ${target})
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${target})
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Installed, a library of the kit finds the kit's other libraries (TarnNqUtility needs TarnNqCommon) beside it.
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "\$ORIGIN")
  endif()
  string(TOUPPER ${target} upper)
  target_compile_definitions(${target} PRIVATE ${upper}_BUILDING)
  tarnnq_library_flags(${target})
endfunction()
