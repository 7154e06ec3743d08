# Distribution: the manual page and the shell completion scripts, written
# from kiv's own command tree at build time; where `cmake --install` puts
# everything; and the Debian package (CPack, `scripts/package`).
include(GNUInstallDirs)

# ── Written from the command tree ────────────────────────────────────────

add_executable(kiv_gen_docs tools/gen_docs/main.cpp)
target_link_libraries(kiv_gen_docs PRIVATE kiv_cli)
set_target_properties(kiv_gen_docs PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(KIV_MANPAGE ${CMAKE_BINARY_DIR}/kiv.1)
set(KIV_COMPLETION_DIR ${CMAKE_BINARY_DIR}/completion)
set(KIV_COMPLETION_SCRIPTS
  ${KIV_COMPLETION_DIR}/kiv        # bash
  ${KIV_COMPLETION_DIR}/_kiv       # zsh
  ${KIV_COMPLETION_DIR}/kiv.fish)  # fish

add_custom_command(OUTPUT ${KIV_MANPAGE}
  COMMAND kiv_gen_docs man ${KIV_MANPAGE}
  DEPENDS kiv_gen_docs
  COMMENT "Writing the manual page kiv.1 from the command tree"
  VERBATIM)
add_custom_command(OUTPUT ${KIV_COMPLETION_SCRIPTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KIV_COMPLETION_DIR}
  COMMAND kiv_gen_docs bash ${KIV_COMPLETION_DIR}/kiv
  COMMAND kiv_gen_docs zsh ${KIV_COMPLETION_DIR}/_kiv
  COMMAND kiv_gen_docs fish ${KIV_COMPLETION_DIR}/kiv.fish
  DEPENDS kiv_gen_docs
  COMMENT "Writing the shell completion scripts"
  VERBATIM)

# Debian ships manual pages compressed (gzip -n: no name or time stamp, so
# the same page gives the same bytes).
find_program(KIV_GZIP gzip)
set(KIV_INSTALLED_MANPAGE ${KIV_MANPAGE})
if(KIV_GZIP)
  set(KIV_INSTALLED_MANPAGE ${CMAKE_BINARY_DIR}/kiv.1.gz)
  add_custom_command(OUTPUT ${KIV_INSTALLED_MANPAGE}
    COMMAND ${KIV_GZIP} -9 -n -f -k ${KIV_MANPAGE}
    DEPENDS ${KIV_MANPAGE}
    VERBATIM)
endif()

add_custom_target(kiv_docs ALL DEPENDS ${KIV_MANPAGE} ${KIV_INSTALLED_MANPAGE} ${KIV_COMPLETION_SCRIPTS})

# ── Installed ────────────────────────────────────────────────────────────

# kiv itself is installed by the top-level CMakeLists.txt, and the migration
# transformer beside it (where `kiv migrate-agents` looks for it) by
# migrate/CMakeLists.txt.
install(FILES ${KIV_INSTALLED_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KIV_COMPLETION_DIR}/kiv DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${KIV_COMPLETION_DIR}/_kiv DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${KIV_COMPLETION_DIR}/kiv.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# ── The Debian package ───────────────────────────────────────────────────

set(KIV_PACKAGE_MAINTAINER "Kiv maintainers <maintainers@kiv.dev>" CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kiv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KIV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Kiv agentic workload platform")
set(CPACK_PACKAGE_DESCRIPTION
  "kiv connects to Kiv platforms, lists, describes, creates and deletes their resources, runs task agents and follows their event streams, chats with sessions, streams logs and opens shells in agent containers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # kiv_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://docs.kiv.dev)
# The libraries the programs link (libc6, libcurl4, libssl3, ...) are read
# from the binaries by dpkg-shlibdeps, with the versions they need, so the
# list follows the build. Named here: the trust store, a file
# rather than a library, and the two libraries kiv opens on first use instead
# of linking: libarchive 3 (src/util/lazy_archive.cpp), under the package name
# it has before and after Debian's 64-bit time transition, and libedit
# (src/util/line_edit.cpp).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(KIV_PACKAGE_DEPENDS "ca-certificates, libarchive13 | libarchive13t64, libedit2")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${KIV_PACKAGE_DEPENDS}")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
# The build folder's other programs (tests, generators) are not installed.
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
