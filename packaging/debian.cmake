# The Debian packages: hueframe (the program component) and hueframe-dev (the
# development component), built by CPack from the deb preset's build, which
# has Debian's hardening flags and installs under /usr. Included by
# install.cmake.

# The Debian revision of this version of the project; the changelog's latest
# entry must be for the two together.
set(HUEFRAME_DEBIAN_REVISION 1)
set(HUEFRAME_DEBIAN_VERSION ${PROJECT_VERSION}-${HUEFRAME_DEBIAN_REVISION})
set(debian_source ${CMAKE_CURRENT_LIST_DIR}/debian)
file(STRINGS ${debian_source}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^hueframe \\(${HUEFRAME_DEBIAN_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog's latest entry is not for "
                        "${HUEFRAME_DEBIAN_VERSION}: ${changelog_head}")
endif()
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    message(FATAL_ERROR "The Debian packages install under /usr, not ${CMAKE_INSTALL_PREFIX}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${debian_source}/changelog)

# Each package has its copyright file and its changelog, compressed as
# Debian's tools do it (no name, no time).
execute_process(COMMAND gzip -9n -c ${debian_source}/changelog
                OUTPUT_FILE ${HUEFRAME_PACKAGING_DIR}/changelog.Debian.gz
                COMMAND_ERROR_IS_FATAL ANY)
set(debian_components program development)
set(debian_packages hueframe hueframe-dev)
foreach(component package IN ZIP_LISTS debian_components debian_packages)
    install(FILES ${debian_source}/copyright ${HUEFRAME_PACKAGING_DIR}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
    install(FILES ${debian_source}/${package}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
            COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
# Each package's synopsis is the first line of its own description, whose
# other lines CPack indents (an empty one becomes " .").
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${HUEFRAME_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
find_program(HUEFRAME_DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME hueframe)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION graphics)
# libpng and giflib are opened when a picture needs them, so they are not
# among the linked libraries dpkg-shlibdeps reads; the scripts add a group.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "adduser, libpng16-16, libgif7")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA ${debian_source}/postinst ${debian_source}/postrm)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "one-shot converter of dropped pictures into greyscale JPEGs
A calling program drops a picture (JPEG, BMP, PNG or GIF) as
/usr/lib/hueframe/Temp/Temp.jpg and starts hueframe with no arguments. It
makes an exact greyscale copy of the picture, composes it on a 629 x 561
canvas and writes that as Temp_mono.jpg beside the input, through its own
JPEG encoder library. The exit status tells the cause of a failure, and one
line on standard error explains it.

The work folder is /var/lib/hueframe/Temp, writable by the members of the
system group hueframe.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME hueframe-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# What a program built with the libraries needs: libjpeg's development files
# to link, libpng and giflib to open when it reads such a picture.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libjpeg62-turbo-dev, libpng16-16, libgif7")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "24-bit DIB surfaces and an exact greyscale effect (development files)
The bitmap library under the hueframe converter: cDIBSection, a 24-bit
device-independent bitmap surface that loads, draws and saves pictures,
and mDIBSectEffects::Grayscale, an exact greyscale copy, over a small
in-memory implementation of the Win32 graphics calls.

This package holds the C++ headers (included as <hueframe/...>), the
static libraries, the CMake package Hueframe, the pkg-config file
hueframe.pc, and the C interface of the encoder library, Kestojpg.h.")
