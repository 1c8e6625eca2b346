# A Debian package from the build tree: cpack -G DEB (run in the build directory).
# The directories an install or the package makes are writable by their owner alone, whatever the umask of whoever
# builds: a user's usual 002, or 000, would leave /usr/libexec/orvane open to his group or to everyone.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR "The Orvane developers")
set(CPACK_PACKAGE_CONTACT "The Orvane developers <orvane@orvane.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sign, encrypt and decrypt files or the clipboard with PGP")
set(CPACK_PACKAGE_DESCRIPTION
    "Orvane is a small desktop front end for OpenPGP. In one window you sign,
encrypt or decrypt a file, or the text in the clipboard, with one of your own
keys and for one recipient. Every step is one run of PGP's classic command-line
program in Orvane's own console window; that program is orvane-pgp, which
speaks PGP's command interface over GnuPG, so existing GnuPG keys appear at
once.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY orvane)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
# The libraries (Qt 6, QtKeychain, libvterm, GpgME) come from dpkg-shlibdeps; what is loaded or run at
# run time is named here: GnuPG itself, libsecret (QtKeychain loads it without linking it), the fonts, the icon
# theme our icons join.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gnupg, libsecret-1-0, fonts-liberation, hicolor-icon-theme")
# On a Wayland desktop: Qt's Wayland platform, and wl-copy to keep a result pastable after Orvane ends.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, qt6-wayland, wl-clipboard")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What Debian asks of every package: the copyright and a changelog in the package's doc directory.
set(ORVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/orvane)
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${CMAKE_BINARY_DIR}/package/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
    COMMAND gzip -9nf --keep ${CMAKE_BINARY_DIR}/package/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/package/changelog
    VERBATIM)
add_custom_target(orvane_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz
    DESTINATION ${ORVANE_DOC_DIR})

include(CPack)
