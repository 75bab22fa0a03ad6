# Debian packages with CPack: `cpack -G DEB` in a build folder (scripts/package.sh builds,
# installs and checks them in a fresh Debian root).
#
#   libkvsh-user1     the library and the udev rule for USB controllers   (component KVSH_User)
#   libkvsh-user-dev  headers, the .so link, CMake package, pkg-config     (KVSH_User_Development)
#   korvessa-tools    kvsh and kvs-devsim with their man pages, the        (Tools)
#                     Wireshark plugin for the library's captures
#   korvessa          the program, its help, expression catalogue, desktop
#                     entry, icons, AppStream metadata and man page        (Program)
#
# Dependencies on Debian's libraries come from dpkg-shlibdeps; those between the packages are
# exact versions.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvessa)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvessa")
set(CPACK_PACKAGE_CONTACT "Korvessa developers <korvessa@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Engineering tool for the Korvessa controller")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/linklib)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)

set(CPACK_COMPONENTS_ALL KVSH_User KVSH_User_Development Tools)
if(KVS_BUILD_APP)
  list(APPEND CPACK_COMPONENTS_ALL Program)
endif()

set(CPACK_DEBIAN_KVSH_USER_PACKAGE_NAME libkvsh-user1)
set(CPACK_DEBIAN_KVSH_USER_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_KVSH_USER_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_COMPONENT_KVSH_USER_DESCRIPTION
  "Link library of the Korvessa controller\n KVSH_User speaks the controller's protocol over UDP, serial ports and USB\n through a C API (kvsh_user.h).")

set(CPACK_DEBIAN_KVSH_USER_DEVELOPMENT_PACKAGE_NAME libkvsh-user-dev)
set(CPACK_DEBIAN_KVSH_USER_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_KVSH_USER_DEVELOPMENT_DEPENDS KVSH_User)
set(CPACK_COMPONENT_KVSH_USER_DEVELOPMENT_DESCRIPTION
  "Link library of the Korvessa controller - development files\n Headers, pkg-config file and CMake package of KVSH_User.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME korvessa-tools)
set(CPACK_COMPONENT_TOOLS_DEPENDS KVSH_User)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "Command-line client and simulated controller for Korvessa\n kvsh drives a controller from the shell; kvs-devsim is a simulated controller\n on UDP, a pseudo terminal and a simulated USB bus; a Wireshark plugin for\n the link library's capture files.")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME korvessa)
set(CPACK_COMPONENT_PROGRAM_DEPENDS KVSH_User)
# Loaded by Qt at run time, so dpkg-shlibdeps cannot see them: the platform plugins, and for
# the Chinese interface Qt's own translations and CJK glyphs.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-wqy-microhei, korvessa-tools")
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
  "Engineering tool for the Korvessa controller\n Configures, runs and monitors a controller over a serial port, USB or UDP:\n its components as a diagram, attributes, events, the logic analyzer,\n scripts, flash slots and firmware.")

include(CPack)
