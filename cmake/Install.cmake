# What `cmake --install` puts where, and the Debian package that CPack builds from it.
include(GNUInstallDirs)

install(TARGETS drovask-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(DROVASK_BUILD_GUI)
    install(TARGETS drovask RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(DROVASK_DATA_DIR ${CMAKE_INSTALL_DATADIR}/drovask)
if(EXISTS ${CMAKE_SOURCE_DIR}/drovask.lng)
    install(FILES ${CMAKE_SOURCE_DIR}/drovask.lng DESTINATION ${DROVASK_DATA_DIR})
endif()
install(FILES data/org.drovask.Drovask.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/org.drovask.Drovask.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/drovask.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME org.drovask.Drovask.svg)

# Debian wants its man pages and changelog compressed with gzip -9n (no name, no time).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(DROVASK_GZIPPED_DIR ${CMAKE_BINARY_DIR}/gzipped)
set(DROVASK_GZIPPED_FILES)
foreach(source man/drovask.1 man/drovask-cli.1 data/changelog)
    get_filename_component(name ${source} NAME)
    set(output ${DROVASK_GZIPPED_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${DROVASK_GZIPPED_DIR}
        COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/${source} > ${output}
        DEPENDS ${CMAKE_SOURCE_DIR}/${source} VERBATIM)
    list(APPEND DROVASK_GZIPPED_FILES ${output})
endforeach()
add_custom_target(drovask_gzipped_docs ALL DEPENDS ${DROVASK_GZIPPED_FILES})
install(FILES ${DROVASK_GZIPPED_DIR}/drovask-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(DROVASK_BUILD_GUI)
    install(FILES ${DROVASK_GZIPPED_DIR}/drovask.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${DROVASK_GZIPPED_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES data/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The run report's format, for the scripts that read it.
install(FILES docs/guide.md docs/report.md docs/report.schema.json DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME drovask)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Drovask developers <developers@drovask.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test flash drives, memory cards and disks")
set(CPACK_PACKAGE_DESCRIPTION "Drovask tests USB flash drives, memory cards and other disks for\nareas that cannot be read or written and for areas that return other\ndata than was written. It saves and loads raw or compressed images of a\nvolume or disk, erases them, finds the real capacity of a counterfeit\nstick and writes a new partition table. It has a window and a console\nprogram.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The disk service opens devices that the user may not open directly.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "udisks2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
