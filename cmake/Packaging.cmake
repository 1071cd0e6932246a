# A Debian package of the receiver: `cpack -G DEB` in a release build tree.
set(CPACK_PACKAGE_NAME "korvane-receiver")
set(CPACK_PACKAGE_VENDOR "Larkspan")
set(CPACK_PACKAGE_CONTACT "Korvane developers <korvane@larkspan.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Phone fader controller receiver for Pro Tools (two HUI surfaces)")
set(CPACK_PACKAGE_DESCRIPTION
    "Presents two Mackie HUI control surfaces to Pro Tools on virtual MIDI ports and drives them from the Korvane phone app over UDP, advertised with DNS-SD.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
# The shared libraries the binary links decide the dependencies; a JACK server or the ALSA sequencer
# and an Avahi daemon are what it talks to at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jackd2, avahi-daemon")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
include(CPack)
