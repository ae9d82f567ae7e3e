# `cpack` in a Release build makes the Debian package of everything `cmake --install` installs
# (scripts/package). The runtime libraries come from dpkg-shlibdeps; what Qt loads at run time
# instead of linking is named here.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tesmor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vorlake <tesmor@vorlake.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypted clipboard history, screenshot upload and file browser")
set(CPACK_PACKAGE_DESCRIPTION "A tray utility for the Linux desktop: an encrypted clipboard history with a
keyboard-driven search overlay, region screenshot upload, and a two-pane
file browser for FTP, SFTP, Amazon S3, Wasabi and Azure Blob Storage.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Appended to by dpkg-shlibdeps: the X11 and Wayland platform plugins, the SVG icon engine of the
# tray icon, and the system PAM stack that /etc/pam.d/tesmor includes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland, libqt6svg6, libpam-runtime, libpam-modules")
# The vault key lives in a Secret Service; the region tool where no desktop portal offers one.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc | kwalletmanager, maim")

# Debian's package documents: the changelog (made from the version) and the copyright notice.
set(tesmor_docdir ${CMAKE_INSTALL_DATADIR}/doc/tesmor)
# A native package (no Debian revision): its changelog is changelog.gz.
set(tesmor_changelog ${CMAKE_BINARY_DIR}/package/changelog)
string(TIMESTAMP tesmor_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${tesmor_changelog}
  "tesmor (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- ${CPACK_PACKAGE_CONTACT}  ${tesmor_changelog_date}\n")
add_custom_command(OUTPUT ${tesmor_changelog}.gz
  COMMAND gzip -9nkf ${tesmor_changelog}
  DEPENDS ${tesmor_changelog} VERBATIM)
add_custom_target(tesmor_changelog ALL DEPENDS ${tesmor_changelog}.gz)
install(FILES ${tesmor_changelog}.gz DESTINATION ${tesmor_docdir})
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright DESTINATION ${tesmor_docdir})

# dpkg keeps an edited PAM file across upgrades and asks before replacing it.
file(WRITE ${CMAKE_BINARY_DIR}/package/conffiles "/etc/pam.d/tesmor\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
