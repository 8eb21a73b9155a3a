// The source the examples' shared precompiled header is built with (examples/CMakeLists.txt); it holds nothing.
