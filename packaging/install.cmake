# Installation, the exported CMake package and CPack.
#
# Under the prefix (default /opt/hueframe):
#   bin/            the program folder: hueframe, Kestojpg.so and an empty Temp/
#                   (on Windows the program folder is the prefix itself)
#   include/hueframe/{platform,surfaces,effects,encoder}/
#   lib/            the static libraries and lib/cmake/Hueframe/
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND NOT WIN32)
    set(CMAKE_INSTALL_PREFIX /opt/hueframe CACHE PATH "Installation prefix" FORCE)
endif()

if(WIN32)
    set(HUEFRAME_PROGRAM_DIR .)
else()
    set(HUEFRAME_PROGRAM_DIR ${CMAKE_INSTALL_BINDIR})
endif()
set(HUEFRAME_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/hueframe)
set(HUEFRAME_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Hueframe)

install(TARGETS hueframe RUNTIME DESTINATION ${HUEFRAME_PROGRAM_DIR} COMPONENT program)
install(TARGETS Kestojpg RUNTIME DESTINATION ${HUEFRAME_PROGRAM_DIR} COMPONENT program
        LIBRARY DESTINATION ${HUEFRAME_PROGRAM_DIR} COMPONENT program)
install(DIRECTORY DESTINATION ${HUEFRAME_PROGRAM_DIR}/Temp COMPONENT program)

# The libraries, under names that say whose they are.
foreach(library platform surfaces effects)
    set_target_properties(${library} PROPERTIES OUTPUT_NAME hueframe_${library}
                          EXPORT_NAME ${library})
endforeach()
set_target_properties(hueframe_warnings PROPERTIES EXPORT_NAME warnings)
install(TARGETS platform surfaces effects hueframe_warnings EXPORT HueframeTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The headers, included as <hueframe/...>: the same tree as in the build.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/ DESTINATION ${HUEFRAME_INCLUDE_DIR}/platform
        COMPONENT development FILES_MATCHING PATTERN "*.h" PATTERN posix EXCLUDE
        PATTERN win32 EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/surfaces ${PROJECT_SOURCE_DIR}/effects
        DESTINATION ${HUEFRAME_INCLUDE_DIR} COMPONENT development FILES_MATCHING PATTERN "*.h")
# The encoder library's C interface, for programs that load it themselves.
install(FILES ${PROJECT_SOURCE_DIR}/encoder/Kestojpg.h DESTINATION ${HUEFRAME_INCLUDE_DIR}/encoder
        COMPONENT development)
install(EXPORT HueframeTargets NAMESPACE Hueframe:: DESTINATION ${HUEFRAME_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/HueframeConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/HueframeConfig.cmake
                              INSTALL_DESTINATION ${HUEFRAME_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/HueframeConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/HueframeConfig.cmake
        ${CMAKE_BINARY_DIR}/HueframeConfigVersion.cmake DESTINATION ${HUEFRAME_CMAKE_DIR}
        COMPONENT development)

# Packages: a .deb on Linux, a .zip of the program folder on Windows.
set(CPACK_PACKAGE_NAME hueframe)
set(CPACK_PACKAGE_VENDOR "Hueframe")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "One-shot greyscale picture converter and bitmap library")
set(CPACK_PACKAGE_CONTACT "Hueframe developers <hueframe@localhost>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_COMPONENTS_ALL program)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_PACKAGE_FILE_NAME hueframe-${PROJECT_VERSION}-windows-x86_64)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /opt/hueframe)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
    find_program(HUEFRAME_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(HUEFRAME_DPKG_SHLIBDEPS)
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
        # Opened when a picture needs them, so not among the linked libraries
        # dpkg-shlibdeps reads.
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpng16-16, libgif7")
    else()
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libjpeg62-turbo, libpng16-16, libgif7")
    endif()
endif()
include(CPack)
