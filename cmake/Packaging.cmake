# The Debian package: `cpack -G DEB` in a Release build folder packs what the
# install rules put under /usr. The dependencies come from the executable's
# shared libraries (dpkg-shlibdeps), never from a hand-kept list; whisper.cpp
# is linked in statically and needs none.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmere)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Quillmere developers")
set(CPACK_PACKAGE_CONTACT "The Quillmere developers <packages@quillmere.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "meeting recorder that transcribes on this computer")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME quillmere)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillmere.com")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Recording needs a sound server that speaks the PulseAudio protocol; the
# English word list tells names from common words where a transcription
# window starts mid-sentence (without it such capitals are lowered).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio, wamerican")
set(CPACK_PACKAGE_DESCRIPTION
  "Quillmere lives in the system tray and records meetings: the microphone and
the sound of the call. While it records, it transcribes with whisper.cpp on
this computer, tells the user's words from the others', and writes one
Markdown file per meeting into a chosen folder. Audio and transcripts never
leave the computer.
.
It detects meeting applications and offers to record, has global shortcuts,
runs the user's automations after a meeting, and offers a local HTTP
interface and a command line.")

include(CPack)
