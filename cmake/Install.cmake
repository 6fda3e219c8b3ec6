include(CMakePackageConfigHelpers)
install(TARGETS vexlo EXPORT VexloTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/vexlo.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT VexloTargets NAMESPACE vexlo:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vexlo)
configure_package_config_file(cmake/VexloConfig.cmake.in ${PROJECT_BINARY_DIR}/VexloConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vexlo)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VexloConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VexloConfig.cmake ${PROJECT_BINARY_DIR}/VexloConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vexlo)
file(RELATIVE_PATH VEXLO_PC_UP /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(cmake/vexlo.pc.in ${PROJECT_BINARY_DIR}/vexlo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vexlo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
