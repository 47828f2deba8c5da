# quillbox_gtk_desktop: the tray icon and the system-wide keys of the GTK backend.
# Included from src/shell/CMakeLists.txt so the GTK backend's own CMakeLists.txt stays separate.
if(QUILLBOX_GTK)
  pkg_check_modules(QB_DESKTOP REQUIRED IMPORTED_TARGET gtk+-3.0 gio-2.0 x11)
  add_library(quillbox_gtk_desktop STATIC
    ${CMAKE_CURRENT_LIST_DIR}/tray.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tray_status_notifier.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tray_xembed.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hotkeys.cpp)
  target_link_libraries(quillbox_gtk_desktop
    PUBLIC quillbox_shell_api
    PRIVATE quillbox_warnings PkgConfig::QB_DESKTOP)
endif()
