# palvex_add_package(TARGET VERSION EXECUTABLE OUTPUT [CONSOLE FILE] [DEPENDS targets...]):
# builds the Windows Installer package OUTPUT with wixl from packaging/PalvexProManager.wxs,
# holding EXECUTABLE as PalvexProManager.exe (and FILE as palvexctl.exe), with the product
# version VERSION. The product code follows from the version, so that a package of the version
# already installed is refused as the same product, and any other version is a different one.
find_program(PALVEX_WIXL wixl)
if(NOT PALVEX_WIXL)
  message(FATAL_ERROR "wixl not found: the installer package needs it (bash scripts/setup.sh)")
endif()

set(PALVEX_UPGRADE_CODE 6852ea2d-99c9-4ed3-819c-078909c4afa0)
set(PALVEX_WXS ${CMAKE_CURRENT_LIST_DIR}/../packaging/PalvexProManager.wxs)

function(palvex_add_package target version executable output)
  cmake_parse_arguments(ARG "" "CONSOLE" "DEPENDS" ${ARGN})
  string(UUID code NAMESPACE ${PALVEX_UPGRADE_CODE} NAME "PalvexProManager ${version}"
         TYPE SHA1 UPPER)
  # wixl takes the files from the folder of the source.
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/${target}_stage)
  set(copy_console)
  set(define_console)
  if(ARG_CONSOLE)
    set(copy_console COMMAND ${CMAKE_COMMAND} -E copy ${ARG_CONSOLE} ${stage}/palvexctl.exe)
    set(define_console -D Console=palvexctl.exe)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy ${PALVEX_WXS} ${stage}/PalvexProManager.wxs
    COMMAND ${CMAKE_COMMAND} -E copy ${executable} ${stage}/PalvexProManager.exe
    ${copy_console}
    COMMAND ${PALVEX_WIXL} -a x86 -D Version=${version} -D ProductCode=${code}
            -D Executable=PalvexProManager.exe
            "-D" "Description=${PALVEX_SERVICE_DESCRIPTION}" ${define_console}
            -o ${output} ${stage}/PalvexProManager.wxs
    DEPENDS ${PALVEX_WXS} ${executable} ${ARG_CONSOLE} ${ARG_DEPENDS}
    COMMENT "Installer package ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
endfunction()
