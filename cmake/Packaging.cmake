# The Debian package: `cpack` in the build folder makes vellastra_<version>_<arch>.deb
# from everything the install rules install, whichever folder adds them.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellastra)
set(CPACK_PACKAGE_VENDOR Vellastra)
set(CPACK_PACKAGE_CONTACT "Vellastra <support@${VELLASTRA_SITE_HOST}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Hands the sessions of a MyChron kart logger to ${VELLASTRA_SITE_HOST}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vellastra reads recorded sessions from an AiM MyChron 5 or 5S over the
logger's own Wi-Fi (it only ever reads), serves them to the website's page
through a local bridge on 127.0.0.1, saves new sessions into
~/Downloads/MyChron and runs a step-by-step connection check. It runs as a
tray application or headless (vellastra --headless, also as a systemd user
unit). kartsync does the same from a terminal: the connection check, the
session list, downloads, and a watch that saves every new session (also as a
systemd user unit). The package also holds vellastra-sim, a simulated logger
to build against without a kart.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(VELLASTRA_DESKTOP)
  # Qt finds its display plugins at run time, so the libraries do not name them.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Install with DESTDIR into the package's tree, so that what the install
# rules write (the unit's ExecStart) names /usr and not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)

include(CPack)
