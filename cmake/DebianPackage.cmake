# `cpack -G DEB` (scripts/package): kvshell_<version>_<arch>.deb installing under /usr, with the
# run-time dependencies computed by dpkg-shlibdeps from the programs and the web extension.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE KV_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(NOT KV_DEB_ARCH)
  set(KV_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvshell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME kvshell_${PROJECT_VERSION}_${KV_DEB_ARCH}.deb)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KV_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop shell for web applications")
# The extended description; CPack indents it and marks the empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "KV Shell fetches its configuration from a list of endpoints, downloads the
web bundles the configuration names, serves them from a local HTTPS server
and shows them in an embedded web view. Pages use the shell through a
JavaScript bridge.

The package holds the kvshell desktop application and the kvctl support tool.")
include(CPack)
