# What `cmake --install` lays out and what CPack makes of it, for the tools' builds: the native one
# (exestub-tool, its manual page, sign-edition.sh and the CMake package; a .deb) and the x86_64
# Windows one (exestub-tool.exe and the README; a .zip). Everything is in the component `tool`, so
# that the test builds' GoogleTest stays out of both.
include(GNUInstallDirs)
set(CPACK_PACKAGE_NAME exestub-tool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Host tools that build, sign, tag and check editions of the exestub Windows installer bootstrap")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};exestub;tool;/")
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  # A folder to unpack anywhere: the one static executable and the README beside it.
  install(TARGETS exestub-tool RUNTIME DESTINATION . COMPONENT tool)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT tool)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME exestub-tool-${PROJECT_VERSION}-win64)
  include(CPack)
  return()
endif()

install(TARGETS exestub-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)

# The manual page, made from the help texts by the tool just built.
set(man_page ${CMAKE_BINARY_DIR}/man/exestub-tool.1)
set(make_man_page ${PROJECT_SOURCE_DIR}/tools/cli/make_man_page.py)
add_custom_command(OUTPUT ${man_page}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND python3 ${make_man_page} $<TARGET_FILE:exestub-tool> ${PROJECT_VERSION} ${man_page}
  DEPENDS exestub-tool ${make_man_page}
  COMMENT "Writing exestub-tool's manual page from its help texts"
  VERBATIM)
add_custom_target(exestub_man_page ALL DEPENDS ${man_page})
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/sign-edition.sh
  DESTINATION ${CMAKE_INSTALL_DATADIR}/exestub COMPONENT tool)

# find_package(exestub): the edition function over the installed tool.
include(CMakePackageConfigHelpers)
set(config_dir lib/cmake/exestub)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/exestubConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/exestubConfig.cmake
  INSTALL_DESTINATION ${config_dir}
  PATH_VARS CMAKE_INSTALL_BINDIR)
# Before 1.0 a new minor version may change the command line: only the same 0.MINOR matches.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/exestubConfigVersion.cmake
  COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
# exestub_add_edition.cmake and every file it includes.
install(FILES
  ${CMAKE_BINARY_DIR}/package/exestubConfig.cmake
  ${CMAKE_BINARY_DIR}/package/exestubConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/exestub_add_edition.cmake
  ${PROJECT_SOURCE_DIR}/cmake/exestub_payload.cmake
  ${PROJECT_SOURCE_DIR}/cmake/exestub_payload_list.cmake
  DESTINATION ${config_dir} COMPONENT tool)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "exestub developers <exestub@invalid>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# sign-edition.sh signs with osslsigncode and reads certificates with openssl.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "osslsigncode, openssl")
include(CPack)
