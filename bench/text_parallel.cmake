# The parallel CSV benchmark: the data set and Python anchor of the text benchmark, shared through fixed paths.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
target_compile_definitions(${target} PRIVATE
  TARNNQ_PYTHON3="${Python3_EXECUTABLE}"
  TARNNQ_TEXT_DATA_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/text_data.py"
  TARNNQ_TEXT_ANCHOR_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/text_anchor.py"
  TARNNQ_TEXT_DATA_DIR="${CMAKE_CURRENT_BINARY_DIR}/text-data")
