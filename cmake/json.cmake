# nlohmann/json (Debian's nlohmann-json3-dev), header-only. Its headers are
# copied into the build tree and only that copy is put on the include path of
# the units that link palvex_json: the cross build must not see the rest of
# the build machine's /usr/include.
find_path(PALVEX_NLOHMANN_JSON_DIR nlohmann/json.hpp
  PATHS /usr/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT PALVEX_NLOHMANN_JSON_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/setup.sh)")
endif()
if(NOT TARGET palvex_json)
  file(COPY ${PALVEX_NLOHMANN_JSON_DIR}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/third_party/include)
  add_library(palvex_json INTERFACE)
  target_include_directories(palvex_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party/include)
endif()
