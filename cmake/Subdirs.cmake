# Adds every child directory that has a CMakeLists.txt, so that a new
# library needs no edit of its parent. The glob is checked again at each
# build, so a new child's CMakeLists.txt re-runs CMake by itself.
include_guard(GLOBAL)
function(sorvane_add_children)
  file(GLOB lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list_file ${lists})
    get_filename_component(child ${list_file} DIRECTORY)
    add_subdirectory(${child})
  endforeach()
endfunction()
