# The writer benchmark: the text benchmark's generated data set and Python's csv.writer as the anchor.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
target_compile_definitions(${target} PRIVATE
  TARNNQ_PYTHON3="${Python3_EXECUTABLE}"
  TARNNQ_TEXT_DATA_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/text_data.py"
  TARNNQ_WRITER_ANCHOR_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/text_writer_anchor.py"
  TARNNQ_TEXT_DATA_DIR="${CMAKE_CURRENT_BINARY_DIR}/text-data")
