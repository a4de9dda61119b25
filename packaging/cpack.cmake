# The Debian package: `cpack -G DEB` in a build tree. Its dependencies are
# computed from the binaries by dpkg-shlibdeps, with the libraries loaded
# at run time added by name; it installs under /usr
# whatever prefix the tree was configured with.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaly-audio)
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvel <packages@quorvel.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "change the speed and pitch of audio recordings")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Tessaly Audio plays an audio recording while you turn speed and pitch
dials, through its own time-stretching library. It loops a section,
estimates or taps the tempo, saves the processed section to 24-bit WAV or
Ogg Opus and batch-processes folders.
.
The package holds the program tessaly-audio, the command-line tool
tessaly-stretch, and the library libtessaly with its header and
pkg-config file.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.quorvel.com/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# FFmpeg's libraries are loaded when first needed, not linked, so
# dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${TESSALY_FFMPEG_PACKAGES}")
# A shlibs file for libtessaly, and ldconfig run on install and removal.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Whatever prefix the build tree was configured with, the package is /usr.
set(CPACK_INSTALL_PREFIX /usr)
# Install with DESTDIR and the real prefix, so that what is written at
# install time (the pkg-config file) names /usr, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/")

include(CPack)
