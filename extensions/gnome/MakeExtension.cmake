# Writes Tesmor's GNOME Shell extension for one shell version into OUTPUT: GNOME Shell 45 and later
# load extensions as ES modules, 43 and 44 as legacy scripts, so the one service source gets the
# imports and the entry point of the form the version reads.
#   cmake -DSHELL_VERSION=43 -DOUTPUT=DIR -P MakeExtension.cmake
cmake_minimum_required(VERSION 3.20)
set(source ${CMAKE_CURRENT_LIST_DIR})
if(SHELL_VERSION LESS 45)
  set(form legacy)
  set(versions "\"43\", \"44\"")
else()
  set(form module)
  set(versions "\"45\", \"46\", \"47\", \"48\"")
endif()
file(READ ${source}/${form}-head.js head)
file(READ ${source}/service.js service)
file(READ ${source}/${form}-tail.js tail)
file(MAKE_DIRECTORY ${OUTPUT}/schemas)
file(WRITE ${OUTPUT}/extension.js "${head}\n${service}\n${tail}")
configure_file(${source}/metadata.json.in ${OUTPUT}/metadata.json @ONLY)
configure_file(${source}/org.gnome.shell.extensions.tesmor.gschema.xml
               ${OUTPUT}/schemas/org.gnome.shell.extensions.tesmor.gschema.xml COPYONLY)
if(NOT GLIB_COMPILE_SCHEMAS)
  set(GLIB_COMPILE_SCHEMAS glib-compile-schemas)
endif()
execute_process(COMMAND ${GLIB_COMPILE_SCHEMAS} ${OUTPUT}/schemas RESULT_VARIABLE compiled)
if(NOT compiled EQUAL 0)
  message(FATAL_ERROR "glib-compile-schemas failed for ${OUTPUT}/schemas")
endif()
