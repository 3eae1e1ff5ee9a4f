# Fails when a source of the window's parts (app/settings, app/grid, app/dialogs) includes
# the main window's or the filter dialog's header, in either form of #include: those parts
# are handed what they work on and know neither window. Run by the app_layers target:
# cmake -DAPP_DIR=... -P
set(faults "")
foreach(part settings grid dialogs)
  file(GLOB_RECURSE sources RELATIVE ${APP_DIR} ${APP_DIR}/${part}/*.h ${APP_DIR}/${part}/*.cpp)
  foreach(src IN LISTS sources)
    file(STRINGS ${APP_DIR}/${src} lines
         REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*/)?Unit(1|10)\\.h[\">]")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "[\"<]([^\">]+)[\">]" _ "${line}")
      string(APPEND faults "\n  app/${src}: includes ${CMAKE_MATCH_1}")
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "The window's parts include the windows themselves:${faults}")
endif()
