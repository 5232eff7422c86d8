# Renders one of Dialbook's images from the icon theme's symbolic SVGs (cmake -P).
#   -DOUT=<file>          the image to write; ".ico" and ".tiff" are converted from PNG
#   -DSIZE=<pixels>       square size
#   -DLAYERS=<list>       "svg|colour|x|y|scale" per layer (comma-separated), drawn in order on a
#                         16 x 16 canvas; a colour written "BADGE#rrggbb" puts a white disc
#                         behind its layer
#   -DGREY=ON             the disabled form: every layer grey and faded
#   -DSVG_OUT=<file>      also keep the composed SVG
#   -DRSVG=<rsvg-convert> -DMAGICK=<convert>
cmake_minimum_required(VERSION 3.20)

foreach(var OUT SIZE LAYERS RSVG)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RenderIcon: ${var} is required")
  endif()
endforeach()

string(REPLACE "," ";" layers "${LAYERS}")
set(body "")
foreach(layer IN LISTS layers)
  string(REPLACE "|" ";" parts "${layer}")
  list(GET parts 0 svg)
  list(GET parts 1 colour)
  list(GET parts 2 x)
  list(GET parts 3 y)
  list(GET parts 4 scale)
  file(READ "${svg}" text)
  # The drawing between the root element's start tag and its end.
  string(FIND "${text}" "<svg" open)
  if(open LESS 0)
    message(FATAL_ERROR "RenderIcon: ${svg} has no svg element")
  endif()
  string(SUBSTRING "${text}" ${open} -1 text)
  string(FIND "${text}" ">" close)
  math(EXPR close "${close} + 1")
  string(SUBSTRING "${text}" ${close} -1 text)
  string(FIND "${text}" "</svg>" end REVERSE)
  string(SUBSTRING "${text}" 0 ${end} text)
  set(badge OFF)
  if(colour MATCHES "^BADGE")
    set(badge ON)
    string(REGEX REPLACE "^BADGE#?" "#" colour "${colour}")
  endif()
  if(GREY)
    set(colour "#77767b")
  endif()
  if(badge)
    # A white disc a little wider than the badge, in the badge's own 16-unit frame, keeps it
    # apart from what it sits on.
    string(APPEND body "<circle cx=\"8\" cy=\"8\" r=\"9.5\" fill=\"#ffffff\" "
                       "transform=\"translate(${x} ${y}) scale(${scale})\"/>\n")
  endif()
  # The colour is written into the drawing itself (no style sheet), so that every SVG reader
  # shows it; "none" stays none.
  string(REGEX REPLACE "fill=\"#[0-9a-fA-F]+\"" "fill=\"${colour}\"" text "${text}")
  string(REGEX REPLACE "fill:#[0-9a-fA-F]+" "fill:${colour}" text "${text}")
  string(APPEND body "<g fill=\"${colour}\" transform=\"translate(${x} ${y}) scale(${scale})\">${text}</g>\n")
endforeach()
set(opacity "")
if(GREY)
  set(opacity " opacity=\"0.55\"")
endif()
set(composed "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">
<g${opacity}>
${body}</g>
</svg>
")

get_filename_component(ext "${OUT}" LAST_EXT)
string(TOLOWER "${ext}" ext)
set(work "${OUT}.work")
file(WRITE "${work}.svg" "${composed}")
if(SVG_OUT)
  file(WRITE "${SVG_OUT}" "${composed}")
endif()
set(png "${OUT}")
if(NOT ext STREQUAL ".png")
  set(png "${work}.png")
endif()
execute_process(COMMAND "${RSVG}" -w ${SIZE} -h ${SIZE} -f png -o "${png}" "${work}.svg"
                RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "RenderIcon: rsvg-convert failed for ${OUT}: ${error}")
endif()
if(NOT ext STREQUAL ".png")
  if(NOT MAGICK)
    message(FATAL_ERROR "RenderIcon: ${OUT} needs ImageMagick's convert")
  endif()
  set(format ICO)
  if(ext STREQUAL ".tiff" OR ext STREQUAL ".tif")
    set(format TIFF)
  endif()
  execute_process(COMMAND "${MAGICK}" "${png}" "${format}:${OUT}" RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "RenderIcon: convert failed for ${OUT}: ${error}")
  endif()
  file(REMOVE "${png}")
endif()
file(REMOVE "${work}.svg")
