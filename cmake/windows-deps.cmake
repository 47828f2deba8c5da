# Dependencies of the Windows cross build. Boost and nlohmann-json are header-only and come
# from the host through a folder that exposes only them (never the host's whole include
# folder); GoogleTest is built from Debian's source package. There is no ICU: see unicode.hpp.
set(_host_include ${PROJECT_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${_host_include})
foreach(_dir boost nlohmann)
  if(NOT EXISTS ${_host_include}/${_dir})
    file(CREATE_LINK /usr/include/${_dir} ${_host_include}/${_dir} SYMBOLIC)
  endif()
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_host_include})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_host_include})

# Windows 10 APIs; every generic Win32 name is its wide (-W) form.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)

if(QUILLBOX_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# The tests run under Wine, which shows the host's "/" as drive Z:; paths baked into them
# for the host's files are given in that form.
set(QUILLBOX_HOST_PATH_PREFIX "Z:" CACHE STRING "How the Windows tests see the host's /")
