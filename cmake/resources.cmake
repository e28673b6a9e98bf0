# The product's Windows resources and the shape of the file it ships.
#
# palvex_program_resources(TARGET VERSION): gives TARGET the version resource
#   (file and product version VERSION, company, product, description, original
#   file name) and the message table of its event log entries.
# palvex_split_debug(TARGET): after each link, moves TARGET's debug information
#   into TARGET.debug beside it and leaves the executable stripped, with a
#   debug link naming that file, so that a crash address can still be read
#   (addr2line -e PalvexProManager.exe.debug ...).

set(PALVEX_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/../src/app/resources)

# The message table is the same for every program that carries it: built once.
set(_palvex_mc_out ${CMAKE_BINARY_DIR}/resources/messages)
add_custom_command(
  OUTPUT ${_palvex_mc_out}/event_messages.rc ${_palvex_mc_out}/event_messages.h
         ${_palvex_mc_out}/MSG00409.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_palvex_mc_out}
  COMMAND ${PALVEX_WINDMC} -h ${_palvex_mc_out} -r ${_palvex_mc_out}
          ${PALVEX_RESOURCES_DIR}/event_messages.mc
  DEPENDS ${PALVEX_RESOURCES_DIR}/event_messages.mc
  COMMENT "Message table of the event log entries"
  VERBATIM)
add_custom_target(palvex_event_messages DEPENDS ${_palvex_mc_out}/MSG00409.bin)

function(palvex_program_resources target version)
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    list(LENGTH parts count)
  endwhile()
  list(GET parts 0 PALVEX_VERSION_MAJOR)
  list(GET parts 1 PALVEX_VERSION_MINOR)
  list(GET parts 2 PALVEX_VERSION_PATCH)
  list(GET parts 3 PALVEX_VERSION_TWEAK)
  set(PALVEX_VERSION_TEXT "${version}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  configure_file(${PALVEX_RESOURCES_DIR}/version.h.in ${dir}/palvex_version.h @ONLY)
  target_sources(${target} PRIVATE ${PALVEX_RESOURCES_DIR}/PalvexProManager.rc)
  target_include_directories(${target} PRIVATE ${dir} ${_palvex_mc_out})
  set_source_files_properties(${PALVEX_RESOURCES_DIR}/PalvexProManager.rc TARGET_DIRECTORY
    ${target} PROPERTIES OBJECT_DEPENDS "${_palvex_mc_out}/MSG00409.bin;${dir}/palvex_version.h")
  add_dependencies(${target} palvex_event_messages)
endfunction()

function(palvex_split_debug target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}>
            $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE_NAME:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Debug information of ${target} into $<TARGET_FILE_NAME:${target}>.debug"
    VERBATIM)
endfunction()
