# Packages: cpack --preset package (Debian) or windows-release and
# windows32-release (the setup program and the portable zip).
set(CPACK_PACKAGE_NAME "q7341-demo")
set(CPACK_PACKAGE_VENDOR "The Q7341 panel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The setup program (our own NSIS script) and the zip that runs from
  # anywhere: the panel at the top, the stand-in in a folder of its own.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(arch win64)
    set(CPACK_Q7341_BITS 64-bit)
    set(CPACK_Q7341_NSIS_TARGET amd64-unicode)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  else()
    set(arch win32)
    set(CPACK_Q7341_BITS 32-bit)
    set(CPACK_Q7341_NSIS_TARGET x86-unicode)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
  endif()
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control panel for the Q7341 DMX512 light controller")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${arch}")
  set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
  set(CPACK_NSIS_PACKAGE_NAME "Q7341 Light Controller Demo")
  set(CPACK_Q7341_STAND_IN_MARKER ${Q7341_STAND_IN_MARKER})
  set(CPACK_Q7341_EVENT_SOURCE ${Q7341_EVENT_SOURCE})
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/ui/resources/icons/q7341-demo.ico)
  set(CPACK_NSIS_MUI_UNIICON ${CPACK_NSIS_MUI_ICON})
  set(CPACK_COMPONENTS_ALL panel standin)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_GENERATOR NSIS ZIP)
else()
  # Two Debian packages (each description's first line is its synopsis): the panel, and the stand-in driver that a plain
  # install pulls in; a vendor's driver package that Provides q7341-driver
  # can take the stand-in's place. They share no file: the stand-in lives
  # in the panel's private folder, the vendor's library where the system
  # finds libraries.
  set(CPACK_PACKAGE_CONTACT "The Q7341 panel developers <q7341-demo@users.noreply.github.com>")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL panel standin)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
  # dpkg-shlibdeps works out the Qt and OLA runtime libraries from the files.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(CPACK_DEBIAN_PANEL_PACKAGE_NAME "q7341-demo")
  set(CPACK_DEBIAN_PANEL_PACKAGE_DEPENDS "q7341-standin | q7341-driver")
  string(CONCAT CPACK_COMPONENT_PANEL_DESCRIPTION
    "Control panel for the Q7341 DMX512 light controller\n"
    "Four faders set the levels of four consecutive DMX512 lighting channels;\n"
    "a start address chooses which four. Every change goes out at once\n"
    "through the interface's driver library, libq7341d.so.")

  set(CPACK_DEBIAN_STANDIN_PACKAGE_NAME "q7341-standin")
  set(CPACK_DEBIAN_STANDIN_PACKAGE_PROVIDES "q7341-driver")
  set(CPACK_DEBIAN_STANDIN_PACKAGE_RECOMMENDS "ola")
  string(CONCAT CPACK_COMPONENT_STANDIN_DESCRIPTION
    "Stand-in driver for the Q7341 light controller, to OLA\n"
    "Takes the place of the Q7341 interface's driver library where the\n"
    "vendor's is not installed, and sends the panel's levels to OLA (the Open\n"
    "Lighting Architecture), which drives USB DMX interfaces and Art-Net or\n"
    "sACN networks. It lives in the panel's own folder, so a vendor's driver\n"
    "installed where the system finds libraries always comes first.")
endif()
include(CPack)
