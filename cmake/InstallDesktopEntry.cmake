# Installs the desktop entry "tarnwick.desktop" into <datadir>/applications,
# starting the installed program by its full path. Made at install time, so
# the prefix and DESTDIR given to cmake --install count. Run by cmake --install
# with TARNWICK_DESKTOP_TEMPLATE, TARNWICK_INSTALL_BINDIR and
# TARNWICK_INSTALL_DATADIR set (app/CMakeLists.txt).
set(program "${TARNWICK_INSTALL_BINDIR}/tarnwick")
if(NOT IS_ABSOLUTE "${program}")
  set(program "${CMAKE_INSTALL_PREFIX}/${program}")
endif()
# A path with a blank or a reserved character is quoted as the desktop entry
# format asks, its backslashes doubled once more for the file's own escapes.
if(NOT program MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REPLACE "\\" "\\\\\\\\" program "${program}")
  string(REPLACE "\"" "\\\\\"" program "${program}")
  string(REPLACE "`" "\\\\`" program "${program}")
  string(REPLACE "$" "\\\\$" program "${program}")
  string(REPLACE "%" "%%" program "${program}")
  set(program "\"${program}\"")
endif()
file(READ "${TARNWICK_DESKTOP_TEMPLATE}" entry)
string(REPLACE "@EXEC@" "${program}" entry "${entry}")
set(folder "${TARNWICK_INSTALL_DATADIR}/applications")
if(NOT IS_ABSOLUTE "${folder}")
  set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
endif()
set(folder "$ENV{DESTDIR}${folder}")
message(STATUS "Installing: ${folder}/tarnwick.desktop")
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${folder}/tarnwick.desktop" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${folder}/tarnwick.desktop")
