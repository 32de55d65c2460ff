# Installation into the usual places of a Linux desktop, and the Debian
# package built from it by CPack. CPack must come after every install rule,
# so both live in this one file.
option(KEPO_INSTALL "Install rules and the Debian package" ON)
if(NOT KEPO_INSTALL)
  return()
endif()
include(GNUInstallDirs)

set(KEPO_APP_ID it.kepoviewer.kepo)
set(KEPO_SCREENSHOT_URL "https://kepoviewer.it/kepo/raw/branch/main/docs/screenshot.png"
    CACHE STRING "Web address of docs/screenshot.png, for the AppStream metadata")
set(KEPO_PACKAGE_MAINTAINER "KEPO maintainers <kepo@kepoviewer.it>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

set(KEPO_DATA ${CMAKE_CURRENT_SOURCE_DIR}/data)
configure_file(${KEPO_DATA}/${KEPO_APP_ID}.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/${KEPO_APP_ID}.metainfo.xml @ONLY)

install(TARGETS kepo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The web page window's plugin, where the program looks for it (relative to
# its own folder, see WebWindowPlugin).
install(TARGETS kepo_browser LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kepo)
install(FILES ${KEPO_DATA}/${KEPO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KEPO_DATA}/icons/${KEPO_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${KEPO_DATA}/icons/${KEPO_APP_ID}-256.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME ${KEPO_APP_ID}.png)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${KEPO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${KEPO_DATA}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kepo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Look quickly through the images of a folder")
set(CPACK_PACKAGE_CONTACT "${KEPO_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KEPO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above becomes the first line; CPack indents the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "KEPO lists the JPG, JPEG and PNG images of a folder and previews each
name you move to; chosen images are copied into a collection folder,
KEPO_Temp, on the Desktop. Its texts are in Italian.")
# The libraries the executable and the web page window's plugin link (those of
# the chosen Qt, QtWebEngine among them) become Depends: the web page window is
# part of the program, and without the plugin's libraries its button only
# says so.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own buttons and dialogs in the user's language.
if(KEPO_QT_MAJOR STREQUAL "6")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
else()
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qttranslations5-l10n)
endif()
include(CPack)
