# `make package` (cpack -G DEB in the release build): duet_<version>_amd64.deb.
# Library dependencies come from dpkg-shlibdeps and, for the libraries opened
# on first use, the list below; the outside programs duet
# calls when they are there are recommended or suggested.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME duet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "duet developers <duet@packages.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dual-pane file manager for the terminal")
set(CPACK_PACKAGE_DESCRIPTION
"duet shows two directories side by side in the terminal. Copy, move, trash
and delete run as background jobs with progress; zip, tar and tar.gz
archives open as read-only folders and are made from a selection; SSH hosts
are browsed over SFTP in either pane. Previews cover highlighted text,
folders, PDF text, audio and video facts and pictures. Nineteen colour
themes, mouse support and a session that comes back.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened on first use rather than linked, or named before the program calls
# into them, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive13 (>= 3.6.0), libssh-4 (>= 0.10.0), libssl3 (>= 3.0.0), libhyperscan5, libxxhash0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "poppler-utils, ffmpeg, xdg-utils, wl-clipboard | xclip | xsel")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ueberzug, fontconfig, openssh-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian's own files: the copyright, the changelog, compressed documentation.
set(CPACK_DUET_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)  # CPACK_ names reach the script
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianFiles.cmake)
include(CPack)
