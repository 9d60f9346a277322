# A Debian package: cpack --preset package (after building that preset).
set(CPACK_PACKAGE_NAME "q7341-demo")
set(CPACK_PACKAGE_VENDOR "The Q7341 panel developers")
set(CPACK_PACKAGE_CONTACT "The Q7341 panel developers <q7341-demo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control panel for the Q7341 DMX512 light controller")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Four faders set the levels of four consecutive DMX512 lighting channels; "
  "a start address chooses which four. Every change goes out at once through "
  "the interface's driver library. A stand-in driver library forwards the "
  "levels to OLA where the vendor's driver is not installed.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
# dpkg-shlibdeps works out the Qt and OLA runtime libraries from the files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ola")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
