# Install rules, the CMake package (config, version, targets) and the pkg-config file.
include(CMakePackageConfigHelpers)

set(TARNNQ_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/TarnNqUtility")

install(TARGETS TarnNqCommon TarnNqDevTools TarnNqUtility
  EXPORT TarnNqUtilityTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  # The headers alone install with `cmake --install <tree> --component headers`, before anything is built.
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT headers
  FILE_SET export_header DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT headers)

install(EXPORT TarnNqUtilityTargets
  NAMESPACE Tarnwick::
  FILE TarnNqUtilityTargets.cmake
  DESTINATION ${TARNNQ_CMAKE_DIR})

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/TarnNqUtilityConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/TarnNqUtilityConfig.cmake"
  INSTALL_DESTINATION ${TARNNQ_CMAKE_DIR})
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/TarnNqUtilityConfigVersion.cmake"
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/TarnNqUtilityConfig.cmake"
  "${PROJECT_BINARY_DIR}/TarnNqUtilityConfigVersion.cmake"
  DESTINATION ${TARNNQ_CMAKE_DIR})

# The pkg-config file finds its prefix from where it lies (pkg-config's ${pcfiledir}: <prefix>/<libdir>/pkgconfig),
# so it stays right for `cmake --install <tree> --prefix <elsewhere>` and for a prefix moved as a whole. An absolute
# libdir or includedir is written as it is.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TARNNQ_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(TARNNQ_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH TARNNQ_PC_UP "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" TARNNQ_PC_UP "${TARNNQ_PC_UP}")
  set(TARNNQ_PC_PREFIX "\${pcfiledir}/${TARNNQ_PC_UP}")
  set(TARNNQ_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TARNNQ_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(TARNNQ_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file("${PROJECT_SOURCE_DIR}/cmake/TarnNqUtility.pc.in"
  "${PROJECT_BINARY_DIR}/TarnNqUtility.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/TarnNqUtility.pc"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
