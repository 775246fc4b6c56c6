# Writes the desktop entry into the installation, at install time: its Exec and TryExec name the
# installed program by its full path, so that the menu starts it whether or not the installation's
# bin folder is on the session's PATH. Expects FILDOR_ENTRY_TEMPLATE and FILDOR_ENTRY_PROGRAM (the
# program's path below the prefix).
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(FILDOR_TRY_EXEC "${prefix}/${FILDOR_ENTRY_PROGRAM}")
# Exec is quoted: inside the quotes \, ", ` and $ are escaped with a backslash, and the backslash
# itself once more by the file's string escaping; a literal % is written twice.
set(quoted "${FILDOR_TRY_EXEC}")
string(REPLACE "\\" "\\\\\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\\\"" quoted "${quoted}")
string(REPLACE "`" "\\\\`" quoted "${quoted}")
string(REPLACE "$" "\\\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(FILDOR_EXEC "\"${quoted}\"")
string(REPLACE "\\" "\\\\" FILDOR_TRY_EXEC "${FILDOR_TRY_EXEC}")

set(entry "$ENV{DESTDIR}${prefix}/${FILDOR_ENTRY_FOLDER}/de.korvanteum.fildor.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${FILDOR_ENTRY_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
