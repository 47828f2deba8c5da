# The Microsoft Edge WebView2 SDK (headers and the loader DLL) for the Windows build, restored
# with `dotnet restore` from its NuGet package into the build tree at configure time. Nothing
# of it is kept in the source tree; a tree already restored is used as it is (no network).
#
# Gives WebView2::headers (include folder, and the browser version the SDK targets) and
# QUILLBOX_WEBVIEW2_LOADER (the x64 loader DLL).
set(QUILLBOX_WEBVIEW2_VERSION "1.0.2903.40" CACHE STRING "Version of the Microsoft.Web.WebView2 package")

set(_wv2_dir ${PROJECT_BINARY_DIR}/webview2)
set(_wv2_root ${_wv2_dir}/packages/microsoft.web.webview2/${QUILLBOX_WEBVIEW2_VERSION}/build/native)
if(NOT EXISTS ${_wv2_root}/include/WebView2.h OR NOT EXISTS ${_wv2_root}/x64/WebView2Loader.dll)
  find_program(DOTNET dotnet REQUIRED)
  file(MAKE_DIRECTORY ${_wv2_dir})
  # A project that only names the package: restoring it fetches the package and nothing else.
  file(WRITE ${_wv2_dir}/webview2.csproj
    "<Project Sdk=\"Microsoft.NET.Sdk\">\n"
    "  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>\n"
    "  <ItemGroup><PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"${QUILLBOX_WEBVIEW2_VERSION}\"/></ItemGroup>\n"
    "</Project>\n")
  message(STATUS "Restoring Microsoft.Web.WebView2 ${QUILLBOX_WEBVIEW2_VERSION}")
  execute_process(
    COMMAND ${DOTNET} restore ${_wv2_dir}/webview2.csproj --packages ${_wv2_dir}/packages
    WORKING_DIRECTORY ${_wv2_dir}
    RESULT_VARIABLE _wv2_result OUTPUT_VARIABLE _wv2_output ERROR_VARIABLE _wv2_output)
  if(NOT _wv2_result EQUAL 0 OR NOT EXISTS ${_wv2_root}/include/WebView2.h)
    message(FATAL_ERROR "cannot restore Microsoft.Web.WebView2 ${QUILLBOX_WEBVIEW2_VERSION}:\n${_wv2_output}")
  endif()
endif()

# WebView2.h includes "EventToken.h", which MinGW-w64 ships as <eventtoken.h>; on a
# case-sensitive file system the header needs a file of that spelling.
set(_wv2_compat ${_wv2_dir}/compat)
file(MAKE_DIRECTORY ${_wv2_compat})
file(WRITE ${_wv2_compat}/EventToken.h.new "#include <eventtoken.h>\n")
file(COPY_FILE ${_wv2_compat}/EventToken.h.new ${_wv2_compat}/EventToken.h ONLY_IF_DIFFERENT)

add_library(WebView2::headers INTERFACE IMPORTED)
# SYSTEM: the generated header is not held to our warnings.
set_target_properties(WebView2::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_wv2_root}/include;${_wv2_compat}"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_wv2_root}/include;${_wv2_compat}")
set(QUILLBOX_WEBVIEW2_LOADER ${_wv2_root}/x64/WebView2Loader.dll)

# The browser version the SDK was made for: the loader refuses an older runtime than this.
file(STRINGS ${_wv2_root}/include/WebView2EnvironmentOptions.h _wv2_target
     REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
string(REGEX MATCH "[0-9][0-9.]+" QUILLBOX_WEBVIEW2_TARGET_VERSION "${_wv2_target}")
if(NOT QUILLBOX_WEBVIEW2_TARGET_VERSION)
  message(FATAL_ERROR "WebView2EnvironmentOptions.h names no target browser version")
endif()
set_property(TARGET WebView2::headers PROPERTY INTERFACE_COMPILE_DEFINITIONS
             "QUILLBOX_WEBVIEW2_TARGET_VERSION=L\"${QUILLBOX_WEBVIEW2_TARGET_VERSION}\"")
