# The anchor of the incremental task makes two virtual calls by hand; GCC would otherwise compare the vtable
# entries with the one implementation it can see and inline it, which is not what the anchor stands for.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(${target} PRIVATE -fno-devirtualize-speculatively)
endif()
