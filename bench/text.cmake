# The text benchmark: libcsv as a peer parser, Python's csv module as the anchor, and a generated data set.
find_path(TARNNQ_LIBCSV_INCLUDE_DIR csv.h REQUIRED)
find_library(TARNNQ_LIBCSV_LIBRARY csv REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
target_include_directories(${target} SYSTEM PRIVATE ${TARNNQ_LIBCSV_INCLUDE_DIR})
target_link_libraries(${target} PRIVATE ${TARNNQ_LIBCSV_LIBRARY})
# Every path the program uses is fixed here, at build time: the scripts in the source tree, the data set in the
# build tree (generated on first use, never committed).
target_compile_definitions(${target} PRIVATE
  TARNNQ_PYTHON3="${Python3_EXECUTABLE}"
  TARNNQ_TEXT_DATA_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/text_data.py"
  TARNNQ_TEXT_ANCHOR_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/text_anchor.py"
  TARNNQ_TEXT_DATA_DIR="${CMAKE_CURRENT_BINARY_DIR}/text-data")
