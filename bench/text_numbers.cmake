# The file-to-numbers benchmark's anchor: DuckDB's npm package, installed into the build tree (never the source
# tree) when the build is configured. Without npm or the registry the script says so and installs nothing; the
# driver (bench/text_numbers.py) then skips DuckDB's side.
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/install-bench-npm.sh ${CMAKE_BINARY_DIR}
                RESULT_VARIABLE tarnnq_npm_result)
