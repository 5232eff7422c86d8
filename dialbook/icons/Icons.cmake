# Dialbook's images, rendered at build time from the Adwaita icon theme's symbolic SVGs into the
# staged bundle under the names the application looks them up by, with the theme's licence
# beside them; and the application icon (dialbook.svg, dialbook.png at 48 and 128) for the
# desktop entry.
find_program(RSVG_CONVERT rsvg-convert)
find_program(MAGICK_CONVERT convert)
find_path(ADWAITA_ICONS index.theme PATHS /usr/share/icons/Adwaita NO_DEFAULT_PATH)
if(NOT RSVG_CONVERT OR NOT MAGICK_CONVERT OR NOT ADWAITA_ICONS)
  message(FATAL_ERROR "Dialbook's icons need rsvg-convert, ImageMagick and the Adwaita icon theme: run scripts/deps")
endif()
set(ADWAITA_LICENCE "/usr/share/doc/adwaita-icon-theme/copyright")

set(A "${ADWAITA_ICONS}/scalable")
set(ICON_BOOK "${A}/mimetypes/x-office-address-book-symbolic.svg")
set(ICON_PRINTER "${A}/devices/printer-symbolic.svg")
set(ICON_SERVER "${A}/places/network-server-symbolic.svg")
set(ICON_COMPUTER "${A}/devices/computer-symbolic.svg")
set(ICON_USER "${A}/status/avatar-default-symbolic.svg")
set(ICON_GROUP "${A}/legacy/system-users-symbolic.svg")
set(ICON_FAX "${A}/devices/phone-old-symbolic.svg")
set(ICON_MAIL "${A}/status/mail-unread-symbolic.svg")
set(ICON_ADD "${A}/actions/list-add-symbolic.svg")
set(ICON_EDIT "${A}/actions/document-edit-symbolic.svg")
set(ICON_SAVE "${A}/actions/document-save-symbolic.svg")
set(ICON_COPY "${A}/actions/edit-copy-symbolic.svg")
set(ICON_PASTE "${A}/actions/edit-paste-symbolic.svg")
set(ICON_DELETE "${A}/actions/edit-delete-symbolic.svg")
set(ICON_UNDO "${A}/actions/edit-undo-symbolic.svg")
set(ICON_REDO "${A}/actions/edit-redo-symbolic.svg")
set(ICON_FIND "${A}/actions/edit-find-symbolic.svg")
set(ICON_LIST "${A}/actions/view-list-symbolic.svg")

set(BLUE "#1c71d8")
set(DARK "#3d3846")
set(SLATE "#5e5c64")
set(GREEN "#26a269")
set(ORANGE "#e66100")
set(RED "#c01c28")
set(PURPLE "#813d9c")

set(DIALBOOK_ICON_OUTPUTS)
# dialbook_icon(<output file> <size> <layer>... [GREY] [SVG <file>])
# A layer is "svg|colour|x|y|scale" on a 16 x 16 canvas; a colour "BADGE#rrggbb" puts a white
# disc behind the layer.
function(dialbook_icon out size)
  cmake_parse_arguments(ARG "GREY" "SVG" "" ${ARGN})
  set(svgs)
  foreach(layer IN LISTS ARG_UNPARSED_ARGUMENTS)
    string(REPLACE "|" ";" parts "${layer}")
    list(GET parts 0 svg)
    list(APPEND svgs "${svg}")
  endforeach()
  string(REPLACE ";" "," layers "${ARG_UNPARSED_ARGUMENTS}")
  set(outputs "${out}")
  set(svgArg)
  if(ARG_SVG)
    list(APPEND outputs "${ARG_SVG}")
    set(svgArg "-DSVG_OUT=${ARG_SVG}")
  endif()
  get_filename_component(dir "${out}" DIRECTORY)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DSIZE=${size}" "-DLAYERS=${layers}" "-DGREY=${ARG_GREY}"
            ${svgArg} "-DRSVG=${RSVG_CONVERT}" "-DMAGICK=${MAGICK_CONVERT}"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/icons/RenderIcon.cmake"
    DEPENDS ${svgs} "${CMAKE_CURRENT_SOURCE_DIR}/icons/RenderIcon.cmake" VERBATIM)
  set(DIALBOOK_ICON_OUTPUTS ${DIALBOOK_ICON_OUTPUTS} ${outputs} PARENT_SCOPE)
endfunction()

set(R "${VELMORA_STAGE_ROOT}/${DIALBOOK_CONTENTS}/Resources")
# Catalog tree nodes (drawn 32 x 32); the device nodes have a disabled form for offline work.
dialbook_icon("${R}/AllBooks.png" 32 "${ICON_BOOK}|${BLUE}|0|0|1")
dialbook_icon("${R}/Device.png" 32 "${ICON_PRINTER}|${BLUE}|0|0|1")
dialbook_icon("${R}/Device-disable.png" 32 "${ICON_PRINTER}|${BLUE}|0|0|1" GREY)
set(FAX_AND_MAIL "${ICON_FAX}|${GREEN}|0|0|0.8" "${ICON_MAIL}|BADGE${ORANGE}|6.5|6.5|0.6")
dialbook_icon("${R}/FaxEmail.png" 32 ${FAX_AND_MAIL})
dialbook_icon("${R}/FaxEmail-disable.png" 32 ${FAX_AND_MAIL} GREY)
dialbook_icon("${R}/Server.png" 32 "${ICON_SERVER}|${SLATE}|0|0|1")
dialbook_icon("${R}/Server-disable.png" 32 "${ICON_SERVER}|${SLATE}|0|0|1" GREY)
dialbook_icon("${R}/PCBook.png" 32 "${ICON_COMPUTER}|${PURPLE}|0|0|1" "${ICON_BOOK}|BADGE${BLUE}|7|7|0.56")
# Toolbar items (32 x 32).
dialbook_icon("${R}/NewDevice.png" 32 "${ICON_PRINTER}|${BLUE}|0|0|1" "${ICON_ADD}|BADGE${GREEN}|8|8|0.5")
dialbook_icon("${R}/NewPC.png" 32 "${ICON_COMPUTER}|${PURPLE}|0|0|1" "${ICON_ADD}|BADGE${GREEN}|8|8|0.5")
dialbook_icon("${R}/Edit.png" 32 "${ICON_EDIT}|${BLUE}|0|0|1")
dialbook_icon("${R}/Save.png" 32 "${ICON_SAVE}|${BLUE}|0|0|1")
dialbook_icon("${R}/Copy.png" 32 "${ICON_COPY}|${DARK}|0|0|1")
dialbook_icon("${R}/Paste.png" 32 "${ICON_PASTE}|${DARK}|0|0|1")
dialbook_icon("${R}/Delete.png" 32 "${ICON_DELETE}|${RED}|0|0|1")
dialbook_icon("${R}/Undo.png" 32 "${ICON_UNDO}|${DARK}|0|0|1")
dialbook_icon("${R}/Redo.png" 32 "${ICON_REDO}|${DARK}|0|0|1")
dialbook_icon("${R}/Search.png" 32 "${ICON_FIND}|${DARK}|0|0|1")
# Entry types in the tables (16 x 16 icon files) and the "Type" column's header image.
dialbook_icon("${R}/usercard16x16.ico" 16 "${ICON_USER}|${BLUE}|0|0|1")
dialbook_icon("${R}/Faxgroup.ico" 16 "${ICON_GROUP}|${GREEN}|0|0|0.85" "${ICON_FAX}|BADGE${GREEN}|8|8|0.5")
dialbook_icon("${R}/Mailgroup.ico" 16 "${ICON_GROUP}|${ORANGE}|0|0|0.85" "${ICON_MAIL}|BADGE${ORANGE}|8|8|0.5")
dialbook_icon("${R}/server16x16.ico" 16 "${ICON_SERVER}|${SLATE}|0|0|1")
dialbook_icon("${R}/Myfax16x16.ico" 16 "${ICON_USER}|${PURPLE}|0|0|1")
dialbook_icon("${R}/Myfaxgroup.ico" 16 "${ICON_GROUP}|${PURPLE}|0|0|1")
dialbook_icon("${R}/TypeHeader.tiff" 16 "${ICON_LIST}|${SLATE}|0|0|1")
# The toolkit reads no TIFF here: the same image as PNG is what the window shows.
dialbook_icon("${R}/TypeHeader.png" 16 "${ICON_LIST}|${SLATE}|0|0|1")

# The application icon.
set(APP_ICON "${ICON_BOOK}|${BLUE}|0|0|1" "${ICON_PRINTER}|BADGE${DARK}|7.5|7.5|0.53")
set(ICONS_OUT "${CMAKE_CURRENT_BINARY_DIR}/icons")
dialbook_icon("${ICONS_OUT}/48x48/dialbook.png" 48 ${APP_ICON} SVG "${ICONS_OUT}/dialbook.svg")
dialbook_icon("${ICONS_OUT}/128x128/dialbook.png" 128 ${APP_ICON})

# The theme's licence travels with the images made from it.
add_custom_command(OUTPUT "${R}/Adwaita-icon-theme.copyright"
  COMMAND ${CMAKE_COMMAND} -E copy "${ADWAITA_LICENCE}" "${R}/Adwaita-icon-theme.copyright"
  DEPENDS "${ADWAITA_LICENCE}" VERBATIM)
list(APPEND DIALBOOK_ICON_OUTPUTS "${R}/Adwaita-icon-theme.copyright")

add_custom_target(dialbook_icons ALL DEPENDS ${DIALBOOK_ICON_OUTPUTS})
foreach(file IN LISTS DIALBOOK_ICON_OUTPUTS)
  if(file MATCHES "^${R}/")
    install(FILES "${file}" DESTINATION "${VELMORA_INSTALL_ROOT}/${DIALBOOK_CONTENTS}/Resources")
  endif()
endforeach()
