# Installation, the exported CMake package, the pkg-config file and CPack (the
# Windows .zip).
#
# Under the prefix (CMake's default; /usr for the Debian packages):
#   lib/hueframe/       the program folder: hueframe, Kestojpg.so and the work
#                       folder Temp/ (in the Debian package a link to
#                       /var/lib/hueframe/Temp, which its scripts make)
#   bin/hueframe        a link to ../lib/hueframe/hueframe
#   share/man/man1/hueframe.1.gz
#   include/hueframe/{winapi,runtime,surfaces,effects,encoder}/
#   LIBDIR/             the static libraries, cmake/Hueframe/ and pkgconfig/hueframe.pc
# On Windows the program folder is the prefix itself, with README.txt,
# LICENSE.txt and THIRD-PARTY-NOTICES.txt (packaging/windows/) beside the
# program.
#
# Components: `program` (the program folder and what goes with it) and
# `development` (headers, libraries, the CMake and pkg-config packages).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(HUEFRAME_DEBIAN_PACKAGE
       "Install as the Debian packages lay it out (debian/rules): the work folder in /var/lib" OFF)

if(WIN32)
    set(HUEFRAME_PROGRAM_DIR .)
else()
    set(HUEFRAME_PROGRAM_DIR lib/hueframe)
endif()
set(HUEFRAME_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/hueframe)
set(HUEFRAME_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Hueframe)
set(HUEFRAME_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
# The packaged program's work folder, which outlives the package's files.
set(HUEFRAME_DEBIAN_WORK_FOLDER /var/lib/hueframe/Temp)

# A link made at install time under the prefix, also where a staging DESTDIR
# is used (CPack does).
function(hueframe_install_link target name component)
    install(CODE "
        set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${name}\")
        get_filename_component(folder \"\${link}\" DIRECTORY)
        file(MAKE_DIRECTORY \"\${folder}\")
        file(CREATE_LINK \"${target}\" \"\${link}\" SYMBOLIC)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
        message(STATUS \"Installing: \${link} -> ${target}\")"
        COMPONENT ${component})
endfunction()

# A stripped install (CPack's) also takes out the sections that nothing uses
# at run or link time, as Debian's tools do; `options` go to strip as well.
function(hueframe_install_strip component options)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            foreach(file ${ARGN})
                execute_process(COMMAND \"${CMAKE_STRIP}\" ${options} --remove-section=.comment
                                        --remove-section=.note
                                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\"
                                COMMAND_ERROR_IS_FATAL ANY)
            endforeach()
        endif()"
        COMPONENT ${component})
endfunction()

# ---------------------------------------------------------------------------
# The program

install(TARGETS hueframe RUNTIME DESTINATION ${HUEFRAME_PROGRAM_DIR} COMPONENT program)
# A shared library is read, not run: no execute bits.
install(TARGETS Kestojpg RUNTIME DESTINATION ${HUEFRAME_PROGRAM_DIR} COMPONENT program
        LIBRARY DESTINATION ${HUEFRAME_PROGRAM_DIR} COMPONENT program
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(WIN32)
    install(DIRECTORY DESTINATION Temp COMPONENT program)
    # Text for Windows users, with Windows line ends: the readme of the
    # program folder, the licence, and the notices of what the static link
    # puts into both files (the GCC runtime, the mingw-w64 runtime,
    # winpthreads).
    foreach(text windows/README.txt ../LICENSE windows/THIRD-PARTY-NOTICES.txt)
        get_filename_component(name ${text} NAME_WE)
        configure_file(${CMAKE_CURRENT_LIST_DIR}/${text} ${HUEFRAME_PACKAGING_DIR}/${name}.txt
                       @ONLY NEWLINE_STYLE CRLF)
        install(FILES ${HUEFRAME_PACKAGING_DIR}/${name}.txt DESTINATION . COMPONENT program)
    endforeach()
else()
    hueframe_install_strip(program "" ${HUEFRAME_PROGRAM_DIR}/$<TARGET_FILE_NAME:hueframe>
                           ${HUEFRAME_PROGRAM_DIR}/$<TARGET_FILE_NAME:Kestojpg>)
    file(RELATIVE_PATH program_from_bin /${CMAKE_INSTALL_BINDIR}
         /${HUEFRAME_PROGRAM_DIR}/hueframe)
    hueframe_install_link(${program_from_bin} ${CMAKE_INSTALL_BINDIR}/hueframe program)
    if(HUEFRAME_DEBIAN_PACKAGE)
        hueframe_install_link(${HUEFRAME_DEBIAN_WORK_FOLDER} ${HUEFRAME_PROGRAM_DIR}/Temp program)
        set(HUEFRAME_MAN_WORK_FOLDER ${HUEFRAME_DEBIAN_WORK_FOLDER})
        set(HUEFRAME_MAN_WORK_FOLDER_NOTE
            "The program folder's Temp is a link to it. It belongs to the group hueframe, whose members may write there; the package's purge removes it.")
        set(HUEFRAME_MAN_ACCESS_EXAMPLE
            ".PP\nLet the user\n.I alice\ndrop pictures and run conversions (from her next login on):\n.PP\n.RS\n.B adduser alice hueframe\n.RE\n.PP\n")
    else()
        install(DIRECTORY DESTINATION ${HUEFRAME_PROGRAM_DIR}/Temp COMPONENT program)
        set(HUEFRAME_MAN_WORK_FOLDER ${CMAKE_INSTALL_PREFIX}/${HUEFRAME_PROGRAM_DIR}/Temp)
        set(HUEFRAME_MAN_WORK_FOLDER_NOTE
            "It is made by the installation: give the calling program's user write access to it.")
        set(HUEFRAME_MAN_ACCESS_EXAMPLE "")
    endif()

    # The manual page, compressed as Debian's tools do it (no name, no time).
    set(HUEFRAME_MAN_PROGRAM_FOLDER ${CMAKE_INSTALL_PREFIX}/${HUEFRAME_PROGRAM_DIR})
    configure_file(${CMAKE_CURRENT_LIST_DIR}/hueframe.1.in ${HUEFRAME_PACKAGING_DIR}/hueframe.1
                   @ONLY)
    execute_process(COMMAND gzip -9n -c ${HUEFRAME_PACKAGING_DIR}/hueframe.1
                    OUTPUT_FILE ${HUEFRAME_PACKAGING_DIR}/hueframe.1.gz COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${HUEFRAME_PACKAGING_DIR}/hueframe.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT program)
endif()

# ---------------------------------------------------------------------------
# The library

# The libraries, under names that say whose they are.
foreach(library base winapi runtime surfaces effects)
    set_target_properties(${library} PROPERTIES OUTPUT_NAME hueframe_${library}
                          EXPORT_NAME ${library})
endforeach()
install(TARGETS base winapi runtime surfaces effects EXPORT HueframeTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The static libraries keep their symbols, for linking, and lose their debug
# information.
set(HUEFRAME_STATIC_LIBRARIES base winapi runtime surfaces effects)
set(HUEFRAME_STATIC_LIBRARY_FILES)
foreach(library IN LISTS HUEFRAME_STATIC_LIBRARIES)
    list(APPEND HUEFRAME_STATIC_LIBRARY_FILES
         ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${library}>)
endforeach()
hueframe_install_strip(development "--strip-debug;--enable-deterministic-archives"
                       ${HUEFRAME_STATIC_LIBRARY_FILES})

# The headers, included as <hueframe/...>: the same tree as in the build.
# Only the library's interface: the classes, the Win32 subset they speak and
# the runtime services they raise errors through; no back end, kernel or
# internal header.
install(FILES ${PROJECT_SOURCE_DIR}/winapi/types.h ${PROJECT_SOURCE_DIR}/winapi/gdi.h
        ${PROJECT_SOURCE_DIR}/winapi/user.h ${PROJECT_SOURCE_DIR}/winapi/vfw.h
        ${PROJECT_SOURCE_DIR}/winapi/kernel.h DESTINATION ${HUEFRAME_INCLUDE_DIR}/winapi
        COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/runtime/errors.h ${PROJECT_SOURCE_DIR}/runtime/picture.h
        DESTINATION ${HUEFRAME_INCLUDE_DIR}/runtime COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/surfaces/cDIBSection.h ${PROJECT_SOURCE_DIR}/surfaces/cMemDC.h
        DESTINATION ${HUEFRAME_INCLUDE_DIR}/surfaces COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/effects/mDIBSectEffects.h
        ${PROJECT_SOURCE_DIR}/effects/cImageProcessDIB.h DESTINATION ${HUEFRAME_INCLUDE_DIR}/effects
        COMPONENT development)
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

if(NOT WIN32)
    # hueframe.pc finds the prefix from its own place (${pcfiledir}), so that
    # the tree works wherever it is installed or unpacked.
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
        set(HUEFRAME_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
    else()
        file(RELATIVE_PATH prefix_from_pc_dir /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
        string(REGEX REPLACE "/$" "" prefix_from_pc_dir "${prefix_from_pc_dir}")
        set(HUEFRAME_PC_PREFIX "\${pcfiledir}/${prefix_from_pc_dir}")
    endif()
    list(TRANSFORM CMAKE_DL_LIBS PREPEND -l OUTPUT_VARIABLE HUEFRAME_PC_SYSTEM_LIBS)
    list(JOIN HUEFRAME_PC_SYSTEM_LIBS " " HUEFRAME_PC_SYSTEM_LIBS)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/hueframe.pc.in ${HUEFRAME_PACKAGING_DIR}/hueframe.pc
                   @ONLY)
    install(FILES ${HUEFRAME_PACKAGING_DIR}/hueframe.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endif()

# ---------------------------------------------------------------------------
# Packages: the Debian packages are made from debian/ (dpkg-buildpackage); a
# .zip of the program folder on Windows comes from CPack.

set(CPACK_PACKAGE_NAME hueframe)
set(CPACK_PACKAGE_VENDOR "The Hueframe developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "One-shot greyscale picture converter and bitmap library")
set(CPACK_PACKAGE_CONTACT "The Hueframe developers <developers@hueframe.example>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
    # One top folder, hueframe-1.0.0/, that is the program folder; the file
    # name says the platform.
    set(CPACK_GENERATOR ZIP)
    set(CPACK_COMPONENTS_ALL program)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_PACKAGE_FILE_NAME hueframe-${PROJECT_VERSION})
    set(CPACK_ARCHIVE_FILE_NAME hueframe-${PROJECT_VERSION}-windows-x86_64)
else()
    set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
